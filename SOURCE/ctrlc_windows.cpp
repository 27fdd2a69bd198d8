// ctrlc_windows.cpp -- Ctrl-C on Windows: what it means at each moment of
// the program, the relay that passes it on where the console is a Unix
// terminal (under Wine), and the commands it stops.

#include "console.h"
#include "windows_platform.h"

#include <cstdint>
#include <cstdlib>
#include <string>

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

void keyWaitBegins() {
    waitBeginsAt(Moment::KeyWait);
}

void lineAnswered() {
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

/* ---------------------------- The commands it stops ------------------- */

static Running &slotOf(Slot slot) {
    return slot == Slot::Menu ? menuCommand : calledCommand;
}

bool commandStarts(Slot slot, const Running &command) {
    EnterCriticalSection(&ctrlCLock);
    slotOf(slot) = command;
    // A clip stopped before its player could start does not start at all.
    bool go = slot == Slot::Called || !(moment == Moment::Playing && clipStopped);
    if (!go)
        stop(command);
    LeaveCriticalSection(&ctrlCLock);
    return go;
}

void commandEnded(Slot slot) {
    EnterCriticalSection(&ctrlCLock);
    slotOf(slot) = Running();
    LeaveCriticalSection(&ctrlCLock);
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
