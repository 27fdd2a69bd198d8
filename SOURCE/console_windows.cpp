// console_windows.cpp -- clearing the screen, waiting for a key and running
// the player on Windows, through the runtime's system() and the command
// interpreter's own "cls", "pause" and redirection.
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

/* ---------------------------- Commands --------------------------------- */

// Hands one command line to the command interpreter and waits for it;
// returns its exit status. What was written before must be on the console
// before the command writes to it.
static int runCommand(const char *commandLine) {
    fflush(stdout);
    return std::system(commandLine);
}

void blankScreen(const char *command) {
    runCommand(command);
}

void waitForKey() {
    runCommand("pause > NUL");
}

// The console keeps its screen when the program is away; nothing to draw
// again, and nothing to hold back meanwhile.
void waitBegins() {}
void waitEnds() {}

void closeConsole() {
    if (isTerminal(stdout))
        endLine();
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

// The catalogue's paths are ASCII; Windows takes their forward slashes.
static std::wstring widened(const char *path) {
    std::wstring wide;
    for (const char *c = path; *c != '\0'; c++)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}

/* ---------------------------- Ctrl-C ----------------------------------- */

// Every process on the console gets its own copy of a Ctrl-C, each on a
// thread of its own and in no fixed order: the player's may end the clip
// before the program's copy has arrived, or after. So the program's handler
// stays in place for the whole run, and a copy that belongs to a clip is
// taken for that clip whenever it arrives, even at the next prompt.
static CRITICAL_SECTION ctrlCLock;
static bool clipPlaying;   // a clip's player is running
static bool stoppedByUser; // a Ctrl-C came while it ran
static bool copyStillOwed; // the player died of a Ctrl-C whose copy has not come yet

// The status of a process that Ctrl-C or Ctrl-Break ended.
static const DWORD endedByCtrlC = 0xC000013A;

static BOOL WINAPI handleCtrlC(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    EnterCriticalSection(&ctrlCLock);
    bool forAClip = true;
    if (copyStillOwed)
        copyStillOwed = false;
    else if (clipPlaying)
        stoppedByUser = true;
    else
        forAClip = false;
    LeaveCriticalSection(&ctrlCLock);
    if (forAClip)
        return TRUE;
    // At a prompt or a key wait it ends the program, as it always has; the
    // shell's prompt then starts on a line of its own.
    closeConsole();
    return FALSE;
}

void startPlatform() {
    InitializeCriticalSection(&ctrlCLock);
    SetConsoleCtrlHandler(handleCtrlC, TRUE);
}

static void clipStarts() {
    EnterCriticalSection(&ctrlCLock);
    clipPlaying = true;
    stoppedByUser = false;
    LeaveCriticalSection(&ctrlCLock);
}

// Whether the user stopped the clip that has ended with `status`.
static bool clipEnded(DWORD status) {
    EnterCriticalSection(&ctrlCLock);
    clipPlaying = false;
    bool stopped = stoppedByUser || status == endedByCtrlC;
    if (status == endedByCtrlC && !stoppedByUser)
        copyStillOwed = true;
    LeaveCriticalSection(&ctrlCLock);
    return stopped;
}

/* ---------------------------- Play clip -------------------------------- */

// Runs the player directly, without the command interpreter, its standard
// output sent to NUL; returns its exit status.
static DWORD runDirectly(const std::wstring &player, const std::wstring &clip) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = nul;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Windows' file names cannot hold a double quote, so quoting is enough.
    std::wstring commandLine = L"\"" + player + L"\" \"" + clip + L"\"";
    PROCESS_INFORMATION process;
    DWORD status = 1;
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    } else {
        fputs("wirbulak: cannot run play.exe: it is not in the current folder, on PATH or "
              "beside wirbulak.exe\n",
              stderr);
    }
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
            return folder + relative;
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
    if (playerOnPath && clip == widened(path)) {
        char commandLine[128];
        snprintf(commandLine, sizeof commandLine, "play.exe %s > NUL", path);
        return static_cast<DWORD>(runCommand(commandLine));
    }
    std::wstring player = folder + L"play.exe";
    if (!isFile(player) && playerOnPath)
        player = L"play.exe";
    return runDirectly(player, clip);
}

bool runPlayer(const char *path) {
    clipStarts();
    DWORD status = playFromWherever(path);
    return clipEnded(status) || status == 0;
}
