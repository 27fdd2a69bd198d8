// console_windows.cpp -- the console on Windows: its title, clearing it,
// waiting for a key, Ctrl-C, and running commands where Ctrl-C can stop
// them. Finding and playing the clips is in player_windows.cpp.

#include "console.h"
#include "windows_platform.h"

#include <cstdint>
#include <cstdlib>
#include <io.h>
#include <string>

/* ---------------------------- Reading ---------------------------------- */

static void lineAnswered();

// On a console the program reads the lines the console edits with
// ReadConsoleW itself: a Ctrl-C that the program lets pass (see handleCtrlC)
// still cuts the console's read short, which the runtime would take for the
// end of input for good; here the read is simply made again. Ctrl-Z at the
// start of a line is the end of input, as the runtime has it; each line end
// comes as a line feed, as in text mode.
static char consoleLine[1024];
static size_t consoleLength, consoleAt;

static bool readsFromConsole(FILE *in) {
    static const bool console = [] {
        DWORD mode;
        return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    }();
    return in == stdin && console;
}

static int nextConsoleByte() {
    while (consoleAt == consoleLength) {
        wchar_t typed[sizeof consoleLine / 2];
        DWORD count = 0;
        if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), typed, ARRAYSIZE(typed), &count, nullptr))
            return EOF;
        ConsoleRead read = consoleReadMeans(reinterpret_cast<const char16_t *>(typed), count);
        if (read == ConsoleRead::EndOfInput)
            return EOF;
        if (read == ConsoleRead::Nothing)
            continue;
        consoleLength = consoleAt = 0;
        bool blank = true;
        for (DWORD at = 0; at < count; at++) {
            if (typed[at] == L'\r')
                continue;
            // Letters outside ASCII are no part of a number.
            consoleLine[consoleLength++] = typed[at] < 0x80 ? static_cast<char>(typed[at]) : '?';
            blank = blank && (typed[at] == L' ' || typed[at] == L'\t' || typed[at] == L'\n');
        }
        if (!blank)
            lineAnswered();
    }
    return static_cast<unsigned char>(consoleLine[consoleAt++]);
}

int nextByte(FILE *in) {
    return readsFromConsole(in) ? nextConsoleByte() : _getc_nolock(in);
}

void putBack(int c, FILE *in) {
    if (!readsFromConsole(in))
        ungetc(c, in);
    else if (consoleAt > 0)
        consoleAt--;
}

// The console edits its lines itself.
void promptBegins() {}

void sendText(const char *text, size_t length) {
    fwrite(text, 1, length, stdout);
}

void showWritten() {
    fflush(stdout);
}

bool isTerminal(FILE *stream) {
    return _isatty(_fileno(stream)) != 0;
}

/* ---------------------------- The console window ----------------------- */

// The console's title while the soundboard runs; the one it had is put back
// on every way out.
static wchar_t titleBefore[1024];
static bool titleChanged;

static void putTitleBack() {
    if (titleChanged)
        SetConsoleTitleW(titleBefore);
    titleChanged = false;
}

static void nameTheConsole() {
    if (!isTerminal(stdout))
        return;
    // A console's title may be empty: then the call reads nothing, and fails
    // with no error.
    SetLastError(0);
    if (GetConsoleTitleW(titleBefore, ARRAYSIZE(titleBefore)) == 0 && GetLastError() != 0)
        return;
    titleChanged = SetConsoleTitleW(L"Wirbulak Zidaduziz") != 0;
    atexit(putTitleBack);
}

void closeConsole() {
    if (isTerminal(stdout))
        endLine();
    putTitleBack();
}

/* ---------------------------- Ctrl-C ----------------------------------- */

// Every process on the console gets its own copy of a Ctrl-C, each on a
// thread of its own and in no fixed order; a process that is just starting
// may not survive it. So every command runs where the console's Ctrl-C does
// not reach it, in a process group of its own, and in a job that the
// program ends itself. Only the program's copy counts, and what it means
// depends on what the program is doing when it comes:
//
//   at a prompt                  it ends the program, as it always has;
//                                but where the prompt's line has come in
//                                already, the console passed the Ctrl-C on
//                                before the Enter typed ahead of it: it is
//                                kept, as below;
//   at a key wait                it ends the program;
//   while a clip plays           it stops the clip, and only the clip;
//   while a screen is drawn      it is kept: it stops the next clip before
//                                that starts, or, where no clip comes, ends
//                                the program at the next prompt.
enum class Moment { Drawing, Reading, KeyWait, Playing };

// A command that runs: its job and its first process, which a Ctrl-C ends.
struct Running {
    HANDLE job = nullptr, process = nullptr;
};

static CRITICAL_SECTION ctrlCLock;
static Moment moment = Moment::Drawing;
static bool ctrlCKept;        // a Ctrl-C came while a screen was drawn
static bool clipStopped;      // a Ctrl-C came while the clip played
static Running menuCommand;   // the command the menus run, if one does
static Running calledCommand; // the player of a clip asked for from outside
static HANDLE mainThread;     // the thread that reads the prompts

// The status of a process that Ctrl-C or Ctrl-Break ended.
static const DWORD endedByCtrlC = 0xC000013A;

// Ends a command that runs, with everything it started.
static void stop(const Running &command) {
    if (command.job != nullptr)
        TerminateJobObject(command.job, endedByCtrlC);
    if (command.process != nullptr)
        TerminateProcess(command.process, endedByCtrlC);
}

static void stopCommand() {
    stop(menuCommand);
    stop(calledCommand);
}

// Ends the program as Ctrl-C does, with the console left to the shell.
// Called with the lock held, and never gives it back: the main thread must
// not draw anything more meanwhile.
[[noreturn]] static void endByCtrlC() {
    stopCommand();
    closeConsole();
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), endedByCtrlC);
    for (;;)
        Sleep(INFINITE);
}

// Whether the main thread still waits for its line: then nothing more can
// reach it, and it is stopped.
static bool stillReading() {
    return CancelSynchronousIo(mainThread) || GetLastError() != ERROR_NOT_FOUND;
}

// Users press Ctrl-C twice to be sure: one that comes within half a second
// of the one that stopped a clip, before a line is typed at a prompt, is
// part of the same stop.
static const ULONGLONG sameStopWithin = 500;
static ULONGLONG clipStoppedAt;

static BOOL WINAPI handleCtrlC(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    EnterCriticalSection(&ctrlCLock);
    // A clip asked for from outside is on the screen: the Ctrl-C is its.
    if (calledCommand.process != nullptr) {
        stop(calledCommand);
        LeaveCriticalSection(&ctrlCLock);
        return TRUE;
    }
    bool sameStop = clipStoppedAt != 0 && GetTickCount64() - clipStoppedAt < sameStopWithin;
    if (sameStop && moment != Moment::Playing) {
        LeaveCriticalSection(&ctrlCLock);
        return TRUE;
    }
    switch (moment) {
    case Moment::Reading:
        if (stillReading())
            endByCtrlC();
        ctrlCKept = true;
        break;
    case Moment::KeyWait:
        endByCtrlC();
    case Moment::Playing:
        clipStopped = true;
        stop(menuCommand);
        if (!sameStop)
            clipStoppedAt = GetTickCount64();
        break;
    case Moment::Drawing:
        ctrlCKept = true;
        stop(menuCommand);
        break;
    }
    LeaveCriticalSection(&ctrlCLock);
    return TRUE;
}

static void waitBeginsAt(Moment wait) {
    EnterCriticalSection(&ctrlCLock);
    if (ctrlCKept)
        endByCtrlC();
    moment = wait;
    LeaveCriticalSection(&ctrlCLock);
}

void waitBegins() {
    waitBeginsAt(Moment::Reading);
}

// A line typed at a prompt, not one a Ctrl-C cut short: a Ctrl-C now is part
// of no earlier stop.
static void lineAnswered() {
    EnterCriticalSection(&ctrlCLock);
    clipStoppedAt = 0;
    LeaveCriticalSection(&ctrlCLock);
}

void waitEnds() {
    EnterCriticalSection(&ctrlCLock);
    moment = Moment::Drawing;
    LeaveCriticalSection(&ctrlCLock);
}

/* ---------------------------- The relay -------------------------------- */

// Where the console is a Unix terminal (under Wine), its Ctrl-C is a signal
// to every process of the terminal's job, and one that comes while the
// program is starting a player can hang the program for good. So, on a
// console, the program starts itself again in a process group of its own,
// out of the terminal's job, and this first copy stays behind only to pass
// each Ctrl-C on to it, through an event whose handle it finds in the
// environment, with a handle of the first copy itself: whatever ends the
// first copy (a kill, the console closing, a logoff) ends the soundboard
// too, and with it the command that runs. Ctrl-Break and the console's
// closing reach both copies.
static const wchar_t relayVariable[] = L"WIRBULAK_CTRL_C_EVENT";
static HANDLE relayedCtrlC;

static BOOL WINAPI relayCtrlC(DWORD event) {
    if (event == CTRL_C_EVENT)
        SetEvent(relayedCtrlC);
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

static bool onConsole() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// Runs the soundboard behind the relay and ends with its status; returns
// only where it cannot be started, to run it here.
static void runBehindRelay() {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    relayedCtrlC = CreateEventW(&inherited, FALSE, FALSE, nullptr);
    if (relayedCtrlC == nullptr)
        return;
    HANDLE firstCopy = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &firstCopy,
                    SYNCHRONIZE, TRUE, 0);
    std::wstring self = executablePath();
    std::wstring commandLine = GetCommandLineW();
    SetEnvironmentVariableW(relayVariable,
                            (std::to_wstring(reinterpret_cast<uintptr_t>(relayedCtrlC)) + L" " +
                             std::to_wstring(reinterpret_cast<uintptr_t>(firstCopy)))
                                .c_str());
    SetConsoleCtrlHandler(relayCtrlC, TRUE);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION soundboard;
    if (CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &soundboard)) {
        DWORD status = 1;
        WaitForSingleObject(soundboard.hProcess, INFINITE);
        GetExitCodeProcess(soundboard.hProcess, &status);
        ExitProcess(status);
    }
    SetConsoleCtrlHandler(relayCtrlC, FALSE);
    SetEnvironmentVariableW(relayVariable, nullptr);
    CloseHandle(relayedCtrlC);
    if (firstCopy != nullptr)
        CloseHandle(firstCopy);
}

// Behind the relay: its event, which each Ctrl-C sets, and the first copy.
static HANDLE relay[2];

// Each Ctrl-C comes as the event; the first copy's end ends the soundboard
// at once, with the command that runs.
static DWORD WINAPI awaitTheRelay(void *) {
    for (;;) {
        DWORD which = WaitForMultipleObjects(relay[1] != nullptr ? 2 : 1, relay, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) {
            handleCtrlC(CTRL_C_EVENT);
            continue;
        }
        EnterCriticalSection(&ctrlCLock);
        stopCommand();
        putTitleBack();
        TerminateProcess(GetCurrentProcess(), 1);
    }
}

// The relay's handles, where this is the soundboard behind it; the players
// neither see nor inherit them.
static bool behindTheRelay() {
    std::wstring value = environmentVariable(relayVariable);
    if (value.empty())
        return false;
    SetEnvironmentVariableW(relayVariable, nullptr);
    wchar_t *end = nullptr;
    relay[0] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wcstoull(value.c_str(), &end, 10)));
    relay[1] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wcstoull(end, nullptr, 10)));
    for (HANDLE handle : relay)
        if (handle != nullptr)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    return relay[0] != nullptr;
}

void startPlatform() {
    bool relayed = behindTheRelay();
    if (!relayed && onConsole())
        runBehindRelay();
    InitializeCriticalSection(&ctrlCLock);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(handleCtrlC, TRUE);
    if (relayed)
        CloseHandle(CreateThread(nullptr, 0, awaitTheRelay, nullptr, 0, nullptr));
    nameTheConsole();
}

// The clip begins: false when a Ctrl-C since the Enter that picked it has
// stopped it already.
bool clipBegins() {
    EnterCriticalSection(&ctrlCLock);
    bool stoppedAlready = ctrlCKept;
    ctrlCKept = clipStopped = false;
    if (!stoppedAlready)
        moment = Moment::Playing;
    LeaveCriticalSection(&ctrlCLock);
    return !stoppedAlready;
}

// The clip has ended; true when a Ctrl-C stopped it.
bool clipEnds() {
    EnterCriticalSection(&ctrlCLock);
    moment = Moment::Drawing;
    bool stopped = clipStopped;
    LeaveCriticalSection(&ctrlCLock);
    return stopped;
}

/* ---------------------------- Commands --------------------------------- */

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
    // Closing the job ends whatever is left in it: no command outlives its
    // step, nor the program.
    job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr &&
        !(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
          AssignProcessToJobObject(job, process.hProcess))) {
        CloseHandle(job);
        job = nullptr;
    }
    return true;
}

// Waits for the command's end, for its status, and forgets it.
static void awaitEnd(PROCESS_INFORMATION &process, HANDLE job, Running &slot, DWORD &status) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    EnterCriticalSection(&ctrlCLock);
    slot = Running();
    LeaveCriticalSection(&ctrlCLock);
    if (job != nullptr)
        CloseHandle(job);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Runs the command line with the program's standard handles but for
// standard output, and waits for it. It goes on only once a Ctrl-C can stop
// it, with all it starts in turn; a clip stopped meanwhile does not start
// at all.
bool runStoppable(std::wstring commandLine, HANDLE output, DWORD &status) {
    PROCESS_INFORMATION process;
    HANDLE job;
    if (!startSuspended(commandLine, output, GetStdHandle(STD_ERROR_HANDLE), process, job))
        return false;
    EnterCriticalSection(&ctrlCLock);
    menuCommand = {job, process.hProcess};
    if (moment == Moment::Playing && clipStopped)
        stop(menuCommand);
    else
        ResumeThread(process.hThread);
    LeaveCriticalSection(&ctrlCLock);
    awaitEnd(process, job, menuCommand, status);
    return true;
}

bool runCalled(std::wstring commandLine, HANDLE output, HANDLE error, DWORD &status) {
    PROCESS_INFORMATION process;
    HANDLE job;
    if (!startSuspended(commandLine, output, error, process, job))
        return false;
    EnterCriticalSection(&ctrlCLock);
    calledCommand = {job, process.hProcess};
    ResumeThread(process.hThread);
    LeaveCriticalSection(&ctrlCLock);
    awaitEnd(process, job, calledCommand, status);
    return true;
}

void stopEveryClip() {
    EnterCriticalSection(&ctrlCLock);
    if (moment == Moment::Playing) {
        clipStopped = true;
        stop(menuCommand);
    }
    stop(calledCommand);
    LeaveCriticalSection(&ctrlCLock);
}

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

// A console is blanked and its key awaited through the console itself, as
// the interpreter's "cls" and "pause" do: no process starts for them, so
// that none is starting when a Ctrl-C comes. Elsewhere (a pipe, a file)
// the interpreter does it, as ever.
static bool blankConsole(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(console, &screen))
        return false;
    DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
    DWORD done;
    COORD home = {0, 0};
    FillConsoleOutputCharacterW(console, L' ', cells, home, &done);
    FillConsoleOutputAttribute(console, screen.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(console, home);
    return true;
}

void blankScreen(const char *command) {
    fflush(stdout);
    if (!blankConsole(GetStdHandle(STD_OUTPUT_HANDLE)))
        runCommand(widened(command));
}

// One key pressed, as "pause" takes it: Shift, Ctrl or Alt alone is none.
static bool awaitKey(HANDLE console) {
    DWORD mode;
    if (!GetConsoleMode(console, &mode))
        return false;
    for (;;) {
        INPUT_RECORD record;
        DWORD count;
        if (!ReadConsoleInputW(console, &record, 1, &count))
            return true;
        if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            WORD key = record.Event.KeyEvent.wVirtualKeyCode;
            if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU)
                return true;
        }
    }
}

void waitForKey() {
    fflush(stdout);
    waitBeginsAt(Moment::KeyWait);
    if (!awaitKey(GetStdHandle(STD_INPUT_HANDLE)))
        runCommand(L"pause > NUL");
    waitEnds();
}
