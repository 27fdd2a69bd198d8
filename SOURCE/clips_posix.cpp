// clips_posix.cpp -- where each clip is played from on POSIX systems: one's
// own recording in aud/ of the working folder, then one in the user's data
// folder, then the demo clip installed with the program.

#include "console.h"
#include "posix.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

// The folder of this executable, resolved, or "" where it cannot be told.
static std::string executableFolder() {
    char path[PATH_MAX];
#ifdef __APPLE__
    uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0)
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

// The folder that holds the installed clip folder `aud`, found from the
// executable (INSTALLED_CLIPS is the path from its folder there), so that an
// install under any prefix works; "" where nothing is installed.
static std::string installedClipsFolder() {
    char resolved[PATH_MAX];
    std::string folder = executableFolder() + "/" + INSTALLED_CLIPS;
    if (realpath(folder.c_str(), resolved) == nullptr)
        return "";
    return resolved;
}

// The user's own data folder for the program, as the XDG base directories
// put it: a relative XDG_DATA_HOME counts as unset, since it would name a
// different folder from every working folder. "" without a home.
static std::string userClipsFolder() {
    const char *data = getenv("XDG_DATA_HOME");
    if (data != nullptr && *data == '/')
        return std::string(data) + "/wirbulak";
    const char *home = getenv("HOME");
    if (home == nullptr || *home == '\0')
        return "";
    return std::string(home) + "/.local/share/wirbulak";
}

bool isFile(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// Where none has the clip, the path as it is, so that the player's message
// names the file that is missing; on a terminal the program first says
// where it looked, in one line.
std::string clipFile(const char *path, bool &found) {
    static const std::string folders[] = {userClipsFolder(), installedClipsFolder()};
    found = true;
    if (isFile(path))
        return path;
    for (const std::string &folder : folders)
        if (!folder.empty() && isFile(folder + "/" + path))
            return folder + "/" + path;
    found = false;
    if (isTerminal(stdin) && isTerminal(stdout)) {
        std::string places = path;
        for (const std::string &folder : folders)
            if (!folder.empty())
                places += ", " + folder + "/" + path;
        complain("wirbulak: cannot find %s: looked for %s\n", path, places.c_str());
    }
    return path;
}

const char whereHelp[] =
    "Each clip, such as aud/dolary.mp3, is played from the first of these that\n"
    "has it: aud/ in the current folder (your own recordings), then\n"
    "$XDG_DATA_HOME/wirbulak/aud/ (~/.local/share/wirbulak/aud/ where that is\n"
    "unset or not an absolute path), then the demo clips installed with the\n"
    "program.\n"
    "The player is SoX's play, or else mpg123, ffplay, mpv or afplay, on PATH.\n"
    "\n"
    "Full documentation: man 6 wirbulak\n";

const char *const platformHelpSwitch = nullptr;
const char platformHelpLine[] = "";
