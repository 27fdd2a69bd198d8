// commands_windows.cpp -- running commands on Windows: each in a job of its
// own, where the console's Ctrl-C does not reach it and the program stops
// it (ctrlc_windows.cpp), and the command interpreter, as system() runs it.

#include "console.h"
#include "outputs.h"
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

// The system's own cmd.exe, never one a working folder holds.
static std::wstring systemInterpreter() {
    wchar_t folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length < MAX_PATH ? length : 0) + L"\\cmd.exe";
}

// Whether the error says that no program is there to start, or none that
// may be run: system() then tries cmd.exe in place of %COMSPEC%.
static bool noProgramThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_ACCESS_DENIED;
}

// Windows' own words for why the program could not be started, on one
// line, naming the program where they have a place for it, else after them.
static std::string whyNotStarted(DWORD error, const std::wstring &program) {
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, ARRAYSIZE(text), nullptr);
    while (length > 0 &&
           (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' '))
        length--;
    std::string reason =
        length > 0 ? toUtf8(std::wstring(text, length)) : "error " + std::to_string(error);
    size_t insert = reason.find("%1");
    if (insert != std::string::npos)
        return reason.replace(insert, 2, toUtf8(program));
    return reason + " (" + toUtf8(program) + ")";
}

// Hands one command line to the command interpreter as system() does:
// %COMSPEC%, or cmd.exe where that is unset or names no program to run.
// Waits for it and returns its exit status. What was written before must
// be on the console before the command writes to it. Where no interpreter
// starts, the program says why and goes on, as after a failed command.
DWORD runCommand(const std::wstring &command) {
    fflush(stdout);
    DWORD status = 1;
    auto runWith = [&](const std::wstring &interpreter) {
        return runStoppable(L"\"" + interpreter + L"\" /c " + command,
                            GetStdHandle(STD_OUTPUT_HANDLE), status);
    };
    std::wstring interpreter = environmentVariable(L"COMSPEC");
    bool started = !interpreter.empty() && runWith(interpreter);
    if (!started && (interpreter.empty() || noProgramThere(GetLastError()))) {
        interpreter = systemInterpreter();
        started = runWith(interpreter);
    }
    if (!started)
        writeLine(stderr, "wirbulak: cannot start the command interpreter: " +
                              whyNotStarted(GetLastError(), interpreter));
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
