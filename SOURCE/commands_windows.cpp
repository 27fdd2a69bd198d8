// commands_windows.cpp -- running commands on Windows: each in a job of its
// own, where the console's Ctrl-C does not reach it and the program stops
// it (ctrlc_windows.cpp), and the command interpreter, as system() runs it.

#include "console.h"
#include "windows_platform.h"

#include <string>

/* ---------------------------- In a job --------------------------------- */

// Starts the command line suspended, where the console's Ctrl-C does not
// reach it, in a job of its own; false where it could not be started.
static bool startSuspended(std::wstring commandLine, HANDLE output, HANDLE error,
                           PROCESS_INFORMATION &process, HANDLE &job) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = error;
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &process))
        return false;
    // No command outlives its step, nor the program.
    job = jobEndingWithIt(process.hProcess);
    return true;
}

HANDLE jobEndingWithIt(HANDLE process) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr &&
        !(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
          AssignProcessToJobObject(job, process))) {
        CloseHandle(job);
        job = nullptr;
    }
    return job;
}

// Runs the command line, registered where a Ctrl-C can stop it, and waits
// for its end: its status, or false where it could not be started. It goes
// on only once a Ctrl-C can stop it, with all it starts in turn.
static bool runIn(Slot slot, std::wstring commandLine, HANDLE output, HANDLE error, DWORD &status) {
    PROCESS_INFORMATION process;
    HANDLE job;
    if (!startSuspended(commandLine, output, error, process, job))
        return false;
    if (commandStarts(slot, {job, process.hProcess}))
        ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    commandEnded(slot);
    if (job != nullptr)
        CloseHandle(job);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool runStoppable(std::wstring commandLine, HANDLE output, DWORD &status) {
    return runIn(Slot::Menu, commandLine, output, GetStdHandle(STD_ERROR_HANDLE), status);
}

bool runCalled(std::wstring commandLine, HANDLE output, HANDLE error, DWORD &status) {
    return runIn(Slot::Called, commandLine, output, error, status);
}

/* ---------------------------- The interpreter, paths ------------------- */

std::wstring executablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring environmentVariable(const wchar_t *name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return L"";
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, &value[0], size));
    return value;
}

// The command interpreter, as system() finds it.
static std::wstring commandInterpreter() {
    std::wstring path = environmentVariable(L"COMSPEC");
    return path.empty() ? L"cmd.exe" : path;
}

// Hands one command line to the command interpreter, as system() does, and
// waits for it; returns its exit status. What was written before must be
// on the console before the command writes to it.
DWORD runCommand(const std::wstring &command) {
    fflush(stdout);
    DWORD status = 1;
    if (!runStoppable(L"\"" + commandInterpreter() + L"\" /c " + command,
                      GetStdHandle(STD_OUTPUT_HANDLE), status))
        fputs("wirbulak: cannot start the command interpreter\n", stderr);
    return status;
}

// The catalogue's paths and the commands are ASCII; Windows takes their
// forward slashes.
std::wstring widened(const char *text) {
    std::wstring wide;
    for (const char *c = text; *c != '\0'; c++)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}
