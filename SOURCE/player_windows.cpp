// player_windows.cpp -- finding the clips and the player on Windows, and
// playing a clip.
//
// Started in its own folder, the program runs "play.exe aud/<file> > NUL" as
// it always has. Started from anywhere else, it finds play.exe and the clips
// in the user's folder or beside wirbulak.exe instead, by wide-character
// paths, so that a folder whose name has spaces or letters outside the
// console's code page works.

#include "console.h"
#include "generator.h"
#include "outputs.h"
#include "windows_platform.h"

#include <string>
#include <vector>

/* ---------------------------- Finding a clip --------------------------- */

const char whereHelp[] =
    "Each clip, such as aud\\dolary.mp3, is played from the first of these that has\n"
    "it: aud\\ in the current folder (your own recordings, unless it is the folder\n"
    "of wirbulak.exe), then %APPDATA%\\wirbulak\\aud\\ (your own recordings, for\n"
    "every folder), then aud\\ beside wirbulak.exe (the demo clips).\n"
    "The player is play.exe, from the current folder or PATH, or else the one\n"
    "beside wirbulak.exe.\n"
    "\n"
    "Full documentation: README.txt beside wirbulak.exe\n";

const char *const platformHelpSwitch = "/?";
const char platformHelpLine[] = "  /?                 the same as --help\n";

const char playerHelp[] = "      --player=play.exe\n"
                          "                     the player, play.exe, the one that comes with it;\n"
                          "                     WIRBULAK_PLAYER=play.exe too\n";

static bool isFile(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder of wirbulak.exe, with a backslash at its end.
static std::wstring executableFolder() {
    std::wstring path = executablePath();
    return path.substr(0, path.rfind(L'\\') + 1);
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

// Writes a line of UTF-8 text where a called clip's messages go.
static void writeTo(HANDLE messages, const std::string &line) {
    std::string text = line + "\r\n";
    DWORD written;
    WriteFile(messages, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Runs the player directly, without the command interpreter, its standard
// output sent to NUL: for the menus, or, given `messages`, for a clip asked
// for from outside, with its messages there. Returns its exit status.
static DWORD runDirectly(const std::wstring &player, const std::wstring &clip,
                         HANDLE messages = nullptr) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr);
    // Windows' file names cannot hold a double quote, so quoting is enough.
    std::wstring commandLine = L"\"" + player + L"\" \"" + clip + L"\"";
    DWORD status = 1;
    bool started = messages == nullptr ? runStoppable(commandLine, nul, status)
                                       : runCalled(commandLine, nul, messages, status);
    static const char cannotRun[] =
        "wirbulak: cannot run play.exe: it is not in the current folder, on PATH "
        "or beside wirbulak.exe";
    if (!started && messages == nullptr)
        writeLine(stderr, cannotRun);
    else if (!started)
        writeTo(messages, cannotRun);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    return status;
}

// The user's own folder for clips in every working folder,
// %APPDATA%\wirbulak\, or "" without one.
static std::wstring userClipsFolder() {
    std::wstring folder = environmentVariable(L"APPDATA");
    return folder.empty() ? L"" : folder + L"\\wirbulak\\";
}

// Whether the working folder is wirbulak.exe's own: its aud\ then holds
// the demo clips, not one's own recordings.
static bool inProgramsFolder() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring working(size, L'\0');
    working.resize(GetCurrentDirectoryW(size, &working[0]));
    if (working.empty() || working.back() != L'\\')
        working += L'\\';
    return _wcsicmp(working.c_str(), executableFolder().c_str()) == 0;
}

// Whether the program runs in a console, where it says itself that a clip
// is nowhere; through pipes the player alone says so, as it always has.
static bool onConsole() {
    return isTerminal(stdin) && isTerminal(stdout);
}

// Where a clip is looked for, in turn. One's own recordings first: aud\ of
// the working folder, unless that is the program's own, then the user's
// folder; then the clip beside wirbulak.exe, by the path as it is where the
// program runs in its folder.
static std::vector<std::wstring> clipPlaces(const char *path) {
    static const std::wstring user = userClipsFolder(), program = executableFolder();
    static const bool inOwnFolder = inProgramsFolder();
    std::wstring relative = widened(path);
    std::vector<std::wstring> places;
    if (!inOwnFolder)
        places.push_back(relative);
    if (!user.empty())
        places.push_back(backslashed(user + relative));
    places.push_back(inOwnFolder ? relative : backslashed(program + relative));
    return places;
}

// The first place that has the clip, or "".
static std::wstring firstPlaceOf(const std::vector<std::wstring> &places) {
    for (const std::wstring &place : places)
        if (isFile(place))
            return place;
    return L"";
}

static std::string notFound(const char *path, const std::vector<std::wstring> &places) {
    std::wstring list;
    for (const std::wstring &place : places)
        list += L"\n  " + backslashed(place);
    return toUtf8(L"wirbulak: cannot find " + backslashed(widened(path)) + L"; looked for:" + list);
}

// The first place that has the clip. Where none has it, the relative path,
// so that the player's message names the clip; on a console the program
// says where it looked instead.
static std::wstring clipFile(const char *path, bool &found) {
    std::vector<std::wstring> places = clipPlaces(path);
    std::wstring place = firstPlaceOf(places);
    found = !place.empty();
    if (found)
        return place;
    if (onConsole()) {
        fflush(stdout);
        writeLine(stderr, notFound(path, places));
    }
    return widened(path);
}

// Whether "play.exe" alone names a program, as the program found it first.
static bool playerOnPath() {
    static const bool onPath = playerOnCommandPath();
    return onPath;
}

// The play.exe beside wirbulak.exe where there is one, else the one the
// command interpreter would find.
static std::wstring directPlayer() {
    static const std::wstring beside = executableFolder() + L"play.exe";
    return !isFile(beside) && playerOnPath() ? L"play.exe" : beside;
}

// A clip played from the working folder goes through the command the
// program has always run, where the command interpreter finds a play.exe.
// Any other is played directly, by wide-character paths.
static DWORD playFromWherever(const std::wstring &clip, const char *path) {
    if (playerOnPath() && clip == widened(path))
        return runCommand(L"play.exe " + clip + L" > NUL");
    return runDirectly(directPlayer(), clip);
}

// The one player there is on Windows: play.exe.
int choosePlayer(const char *name, const char *from) {
    if (_stricmp(name, "play") == 0 || _stricmp(name, "play.exe") == 0)
        return 0;
    writeLine(stderr, std::string("wirbulak: unknown player '") + name + "'" + from +
                          "; installed: play.exe");
    return 2;
}

// Sets the variable for play.exe, or takes it away where `value` is "".
static void passOn(const wchar_t *variable, const std::string &value) {
    SetEnvironmentVariableW(variable, value.empty() ? nullptr : fromUtf8(value).c_str());
}

/* ---------------------------- Levelling ------------------------------- */

// Our play.exe levels each clip from the loudness it keeps measured; where
// a clip has no measure yet, it plays as recorded that once.

static bool asRecorded = false;

void playClipsAsRecorded() {
    asRecorded = true;
    passOn(L"WIRBULAK_AS_RECORDED", "1");
}

// Has the play.exe beside wirbulak.exe measure the soundboard's clips
// ahead, at a low priority and with nothing of the program's, in a job that
// ends with the program. Another play.exe plays as it does.
void measureClipsAhead() {
    std::wstring player = executableFolder() + L"play.exe";
    if (asRecorded || !isFile(player))
        return;
    std::wstring commandLine = L"\"" + player + L"\" --measure";
    std::vector<const char *> paths = {"aud/intro.mp3"};
    for (int32_t number = 1; number <= clipCount; number++)
        paths.push_back(findClip(number)->file);
    for (const char *path : paths) {
        std::wstring clip = firstPlaceOf(clipPlaces(path));
        if (!clip.empty())
            commandLine += L" \"" + clip + L"\"";
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | DETACHED_PROCESS | BELOW_NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &process))
        return;
    // The job is kept open until the program ends.
    jobEndingWithIt(process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Windows lets no program make a microphone of its own: a virtual cable
// stands in for one.
static int refuseMicrophone() {
    writeLine(stderr, "wirbulak: Windows lets no program make a microphone: install a virtual "
                      "audio cable, play into it with --device \"CABLE Input\" and choose "
                      "\"CABLE Output\" in the call (README.txt tells how)");
    return 2;
}

int printMicrophones(FILE *) {
    return refuseMicrophone();
}

// play.exe learns the outputs and the volumes from the environment, which
// it inherits: the command stays as it was. The outputs' own names are
// passed on, so that play.exe finds the ones the soundboard found; what
// the soundboard chose replaces whatever the user had set.
int chooseSoundOutputs(const OutputChoice &choice) {
    if (choice.microphone)
        return refuseMicrophone();
    std::vector<Playback> playbacks;
    int status = choosePlaybacks("wirbulak", choice, playbacks);
    if (status != 0)
        return status;
    const Playback none = {"", -1, 100};
    const Playback &monitor = playbacks.size() > 1 ? playbacks[1] : none;
    passOn(L"WIRBULAK_DEVICE", playbacks[0].output);
    passOn(L"WIRBULAK_MONITOR", monitor.output);
    passOn(L"WIRBULAK_VOLUME",
           playbacks[0].volume != 100 ? std::to_string(playbacks[0].volume) : "");
    passOn(L"WIRBULAK_MONITOR_VOLUME", monitor.volume != 100 ? std::to_string(monitor.volume) : "");
    return 0;
}

// A clip found nowhere fails, whatever the player says of it.
bool runPlayer(const char *path) {
    if (!clipBegins())
        return true;
    bool found;
    std::wstring clip = clipFile(path, found);
    // Once the program has said where it looked, the player would only
    // say the same again.
    DWORD status = found || !onConsole() ? playFromWherever(clip, path) : 1;
    return clipEnds() || (status == 0 && found);
}

int playClipAlone(const char *path) {
    return runPlayer(path) ? 0 : 1;
}

DWORD playCalledClip(const char *path, HANDLE messages) {
    std::vector<std::wstring> places = clipPlaces(path);
    std::wstring clip = firstPlaceOf(places);
    if (clip.empty()) {
        writeTo(messages, notFound(path, places));
        return 1;
    }
    return runDirectly(directPlayer(), clip, messages);
}
