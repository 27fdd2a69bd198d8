// console_windows.cpp -- clearing the screen, waiting for a key, Ctrl-C and
// running the player on Windows, through the command interpreter's own
// "cls", "pause" and redirection.
//
// Started in its own folder, the program runs "play.exe aud/<file> > NUL" as
// it always has. Started from anywhere else, it finds play.exe and the clips
// in the user's folder or beside wirbulak.exe instead, by wide-character
// paths, so that a folder whose name has spaces or letters outside the
// console's code page works.

#include "console.h"

#include <windows.h>

#include <cstdlib>
#include <io.h>
#include <string>

int nextByte(FILE *in) {
    return _getc_nolock(in);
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

static CRITICAL_SECTION ctrlCLock;
static Moment moment = Moment::Drawing;
static bool ctrlCKept;        // a Ctrl-C came while a screen was drawn
static bool clipStopped;      // a Ctrl-C came while the clip played
static HANDLE commandJob;     // the job of the command that runs, if one does
static HANDLE commandProcess; // and its first process
static HANDLE mainThread;     // the thread that reads the prompts

// The status of a process that Ctrl-C or Ctrl-Break ended.
static const DWORD endedByCtrlC = 0xC000013A;

// Ends the command that runs, with everything it started.
static void stopCommand() {
    if (commandJob != nullptr)
        TerminateJobObject(commandJob, endedByCtrlC);
    if (commandProcess != nullptr)
        TerminateProcess(commandProcess, endedByCtrlC);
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

static BOOL WINAPI handleCtrlC(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    EnterCriticalSection(&ctrlCLock);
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
        stopCommand();
        break;
    case Moment::Drawing:
        ctrlCKept = true;
        stopCommand();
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

void waitEnds() {
    EnterCriticalSection(&ctrlCLock);
    moment = Moment::Drawing;
    LeaveCriticalSection(&ctrlCLock);
}

void startPlatform() {
    InitializeCriticalSection(&ctrlCLock);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(handleCtrlC, TRUE);
    nameTheConsole();
}

// The clip begins: false when a Ctrl-C since the Enter that picked it has
// stopped it already.
static bool clipBegins() {
    EnterCriticalSection(&ctrlCLock);
    bool stoppedAlready = ctrlCKept;
    ctrlCKept = clipStopped = false;
    if (!stoppedAlready)
        moment = Moment::Playing;
    LeaveCriticalSection(&ctrlCLock);
    return !stoppedAlready;
}

// The clip has ended; true when a Ctrl-C stopped it.
static bool clipEnds() {
    EnterCriticalSection(&ctrlCLock);
    moment = Moment::Drawing;
    bool stopped = clipStopped;
    LeaveCriticalSection(&ctrlCLock);
    return stopped;
}

/* ---------------------------- Commands --------------------------------- */

// Runs the command line where the console's Ctrl-C does not reach it, with
// the program's standard handles but for standard output, and waits for it;
// false where it could not be started. It starts suspended and goes on only
// once a Ctrl-C can stop it, with all it starts in turn; a clip stopped
// meanwhile does not start at all.
static bool runStoppable(std::wstring commandLine, HANDLE output, DWORD &status) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &process))
        return false;
    // Closing the job ends whatever is left in it: no command outlives its
    // step, nor the program.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr &&
        !(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
          AssignProcessToJobObject(job, process.hProcess))) {
        CloseHandle(job);
        job = nullptr;
    }

    EnterCriticalSection(&ctrlCLock);
    commandJob = job;
    commandProcess = process.hProcess;
    if (moment == Moment::Playing && clipStopped)
        stopCommand();
    else
        ResumeThread(process.hThread);
    LeaveCriticalSection(&ctrlCLock);

    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);

    EnterCriticalSection(&ctrlCLock);
    commandJob = commandProcess = nullptr;
    LeaveCriticalSection(&ctrlCLock);
    if (job != nullptr)
        CloseHandle(job);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The command interpreter, as system() finds it.
static std::wstring commandInterpreter() {
    DWORD size = GetEnvironmentVariableW(L"COMSPEC", nullptr, 0);
    if (size == 0)
        return L"cmd.exe";
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"COMSPEC", &path[0], size));
    return path;
}

// Hands one command line to the command interpreter, as system() does, and
// waits for it; returns its exit status. What was written before must be
// on the console before the command writes to it.
static DWORD runCommand(const std::wstring &command) {
    fflush(stdout);
    DWORD status = 1;
    if (!runStoppable(L"\"" + commandInterpreter() + L"\" /c " + command,
                      GetStdHandle(STD_OUTPUT_HANDLE), status))
        fputs("wirbulak: cannot start the command interpreter\n", stderr);
    return status;
}

// The catalogue's paths and the commands are ASCII; Windows takes their
// forward slashes.
static std::wstring widened(const char *text) {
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

/* ---------------------------- Finding a clip --------------------------- */

const char whereHelp[] =
    "Each clip, such as aud\\dolary.mp3, is played from the first of these that has\n"
    "it: aud\\ in the current folder (your own recordings), then\n"
    "%APPDATA%\\wirbulak\\aud\\ (your own recordings, for every folder), then aud\\\n"
    "beside wirbulak.exe (the demo clips).\n"
    "The player is play.exe, from the current folder or PATH, or else the one\n"
    "beside wirbulak.exe.\n"
    "\n"
    "Full documentation: README.txt beside wirbulak.exe\n";

const char *const platformHelpSwitch = "/?";
const char platformHelpLine[] = "  /?             the same as --help\n";

static bool isFile(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder of wirbulak.exe, with a backslash at its end.
static std::wstring executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
            return L"";
        if (length < path.size()) {
            path.resize(length);
            return path.substr(0, path.rfind(L'\\') + 1);
        }
        path.resize(path.size() * 2);
    }
}

// Whether "play.exe" alone names a program to the command interpreter: one
// in the working folder or in a folder of PATH.
static bool playerOnCommandPath() {
    if (isFile(L"play.exe"))
        return true;
    DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring folders(size, L'\0');
    folders.resize(GetEnvironmentVariableW(L"PATH", &folders[0], size));
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(L';', start);
        if (end == std::wstring::npos)
            end = folders.size();
        std::wstring folder = folders.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (!folder.empty() && isFile(folder + L"\\play.exe"))
            return true;
        start = end + 1;
    }
    return false;
}

// The same path as Windows writes it, for a full path that is shown.
static std::wstring backslashed(std::wstring path) {
    for (wchar_t &c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

/* ---------------------------- Play clip -------------------------------- */

// Runs the player directly, without the command interpreter, its standard
// output sent to NUL; returns its exit status.
static DWORD runDirectly(const std::wstring &player, const std::wstring &clip) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr);
    // Windows' file names cannot hold a double quote, so quoting is enough.
    DWORD status = 1;
    if (!runStoppable(L"\"" + player + L"\" \"" + clip + L"\"", nul, status))
        fputs("wirbulak: cannot run play.exe: it is not in the current folder, on PATH or "
              "beside wirbulak.exe\n",
              stderr);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    return status;
}

// The user's own folder for clips in every working folder,
// %APPDATA%\wirbulak\, or "" without one.
static std::wstring userClipsFolder() {
    DWORD size = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (size == 0)
        return L"";
    std::wstring folder(size, L'\0');
    folder.resize(GetEnvironmentVariableW(L"APPDATA", &folder[0], size));
    return folder + L"\\wirbulak\\";
}

// Each clip is one's own in the working folder's aud\, or else one's own in
// the user's folder, or else the one beside wirbulak.exe; where none is
// there, the relative path, so that the player's message names the clip.
static std::wstring clipFile(const char *path) {
    static const std::wstring folders[] = {userClipsFolder(), executableFolder()};
    std::wstring relative = widened(path);
    if (isFile(relative))
        return relative;
    for (const std::wstring &folder : folders)
        if (!folder.empty() && isFile(folder + relative))
            return backslashed(folder + relative);
    return relative;
}

// A clip played from the working folder goes through the command the
// program has always run, where the command interpreter finds a play.exe.
// Any other is played by the play.exe beside wirbulak.exe where there is
// one, by wide-character paths.
static DWORD playFromWherever(const char *path) {
    static const std::wstring folder = executableFolder();
    static const bool playerOnPath = playerOnCommandPath();
    std::wstring clip = clipFile(path);
    if (playerOnPath && clip == widened(path))
        return runCommand(L"play.exe " + clip + L" > NUL");
    std::wstring player = folder + L"play.exe";
    if (!isFile(player) && playerOnPath)
        player = L"play.exe";
    return runDirectly(player, clip);
}

bool runPlayer(const char *path) {
    if (!clipBegins())
        return true;
    DWORD status = playFromWherever(path);
    return clipEnds() || status == 0;
}
