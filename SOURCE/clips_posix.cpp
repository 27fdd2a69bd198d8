// clips_posix.cpp -- where each clip is played from on POSIX systems: one's
// own recording in aud/ of the working folder, then one in the user's data
// folder, then the demo clip that came with the program.

#include "console.h"
#include "posix.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif
#if defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#include <sys/sysctl.h>
#endif

// The folder of this executable, resolved, or "" where it cannot be told:
// each system has its own way to ask, Linux's through /proc, which a
// minimal system (a chroot) may lack.
static std::string executableFolder() {
    char path[PATH_MAX];
#if defined(__APPLE__)
    uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0)
        return "";
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#if defined(__NetBSD__)
    int question[] = {CTL_KERN, KERN_PROC_ARGS, -1, KERN_PROC_PATHNAME};
#else
    int question[] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
#endif
    size_t size = sizeof path;
    if (sysctl(question, 4, path, &size, nullptr, 0) != 0 || size == 0)
        return "";
#else
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    path[length] = '\0';
#endif
    std::string file = path;
    return file.substr(0, file.rfind('/'));
}

// The folder whose aud/ holds the demo clips that came with the program:
// those installed with it, found from the executable (INSTALLED_CLIPS is
// the path from its folder there), so that an install under any prefix
// works; or else, for a program built and not installed, its build folder,
// where the build makes them beside it. Where the executable's path cannot
// be had, the folder of the prefix the build was made for. "" where there
// are none.
static std::string programClipsFolder() {
    std::string own = executableFolder();
    char resolved[PATH_MAX];
    struct stat status;
    if (own.empty())
        return stat(INSTALLED_CLIPS_FOLDER "/aud", &status) == 0 ? INSTALLED_CLIPS_FOLDER : "";
    if (realpath((own + "/" + INSTALLED_CLIPS).c_str(), resolved) != nullptr)
        return resolved;
    if (stat((own + "/aud").c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return own;
    return "";
}

// Whether the working folder is the program's own clips folder: its aud/
// then holds the demo clips, not one's own recordings.
static bool inProgramsFolder(const std::string &programFolder) {
    char working[PATH_MAX];
    return !programFolder.empty() && realpath(".", working) != nullptr && programFolder == working;
}

std::string userFolder(const char *variable, const char *inHome) {
    const char *folder = getenv(variable);
    if (folder != nullptr && *folder == '/')
        return std::string(folder) + "/wirbulak";
    const char *home = getenv("HOME");
    if (home == nullptr || *home == '\0')
        return "";
    return std::string(home) + "/" + inHome + "/wirbulak";
}

// The user's own data folder for the program.
static std::string userClipsFolder() {
    return userFolder("XDG_DATA_HOME", ".local/share");
}

bool isFile(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// One's own recordings first: aud/ of the working folder, unless that is
// the program's own, then the user's folder; then the clip that came with
// the program, by the path as it is where the program runs in its folder.
// Where none has the clip, the path as it is, so that the player's message
// names the file that is missing; on a terminal the program first says
// where it looked.
std::string clipFile(const char *path, bool &found, bool tell) {
    static const std::string user = userClipsFolder(), program = programClipsFolder();
    static const bool inOwnFolder = inProgramsFolder(program);
    std::vector<std::string> places;
    if (!inOwnFolder)
        places.push_back(path);
    if (!user.empty())
        places.push_back(user + "/" + path);
    if (!program.empty())
        places.push_back(inOwnFolder ? path : program + "/" + path);
    found = true;
    for (const std::string &place : places)
        if (isFile(place))
            return place;
    found = false;
    if (tell && isTerminal(stdin) && isTerminal(stdout)) {
        std::string list;
        for (const std::string &place : places)
            list += "\n  " + place;
        complain("wirbulak: cannot find %s; looked for:%s\n", path, list.c_str());
    }
    return path;
}

const char whereHelp[] =
    "Each clip, such as aud/dolary.mp3, is played from the first of these that\n"
    "has it: aud/ in the current folder (your own recordings, unless it is the\n"
    "program's own folder), then $XDG_DATA_HOME/wirbulak/aud/\n"
    "(~/.local/share/wirbulak/aud/ where that is unset or not an absolute path),\n"
    "then the demo clips installed with the program (or made beside it by its\n"
    "build).\n"
    "The player is SoX's play, or else mpg123, ffplay, mpv or afplay, on PATH.\n"
    "\n"
    "Full documentation: man 6 wirbulak\n";

const char playerHelp[] =
    "      --player=NAME  play with NAME (play, mpg123, ffplay, mpv, afplay) where\n"
    "                     more than one is installed; WIRBULAK_PLAYER=NAME too\n";

const char *const platformHelpSwitch = nullptr;
const char platformHelpLine[] = "";
