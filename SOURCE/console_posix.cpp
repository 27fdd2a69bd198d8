// console_posix.cpp -- clearing the screen, waiting for a key and running the
// player on POSIX terminals (Linux, macOS).
//
// There is no command interpreter to ask here, so each operation does itself
// what the Windows one asks of "cls", "pause > NUL" and "play.exe": a few
// VT100 escapes, a short spell of raw mode, and SoX's play started directly.
// An installed program also finds the clips installed with it.

#include "console.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

extern char **environ;

/* ---------------------------- Reading ---------------------------------- */

int nextByte(FILE *in) {
    return getc_unlocked(in);
}

/* ---------------------------- Clear screen ----------------------------- */

void clearScreen(const char *) {
    // Asked once: the answer cannot change, and every pass clears the screen.
    static const bool terminal = isatty(STDOUT_FILENO);
    // Cursor home, erase the screen, erase the scroll-back. Into a pipe or a
    // file, a form feed marks where the next screen starts instead.
    writeText(terminal ? "\x1b[H\x1b[2J\x1b[3J" : "\f");
}

/* ---------------------------- Wait for key ----------------------------- */

static struct termios savedSettings;

static void restoreTerminal() {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
}

// A signal that ends the program during the wait must not leave the terminal
// in raw mode: put it back, then die of the same signal as before.
static void restoreAndDie(int signalNumber) {
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

static const int fatalSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
static const int fatalSignalCount = sizeof fatalSignals / sizeof fatalSignals[0];

static int readByte() {
    unsigned char byte;
    ssize_t count;
    do {
        count = read(STDIN_FILENO, &byte, 1);
    } while (count < 0 && errno == EINTR);
    return count == 1 ? byte : -1;
}

// The bytes of one key arrive together; a byte that is not there within a
// moment belongs to the next key, and is left for it.
static int readFollowingByte() {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 50) == 1 ? readByte() : -1;
}

// Reads the bytes of one key press: a plain byte, a UTF-8 character, or an
// escape sequence such as an arrow or a function key.
static void readOneKey() {
    int byte = readByte();
    if (byte == 0x1b) {
        int next = readFollowingByte();
        if (next == '[') {
            do { // parameters, then one final byte from '@' to '~'
                next = readFollowingByte();
            } while (next != -1 && (next < 0x40 || next > 0x7e));
        } else if (next == 'O') {
            readFollowingByte();
        }
        return;
    }
    int continuationBytes = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : byte >= 0xc0 ? 1 : 0;
    while (continuationBytes-- > 0 && readFollowingByte() != -1) {
    }
}

void waitForKey() {
    fflush(stdout);
    // Without a keyboard there is nothing to wait for.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedSettings) != 0)
        return;

    struct sigaction dying = {}, previous[fatalSignalCount];
    dying.sa_handler = restoreAndDie;
    sigemptyset(&dying.sa_mask);
    for (int i = 0; i < fatalSignalCount; i++) {
        sigaction(fatalSignals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN)
            sigaction(fatalSignals[i], &dying, nullptr);
    }

    // No line editing and no echo; Ctrl-C still ends the program. TCSANOW,
    // not TCSAFLUSH: keys typed ahead stay for the reads that follow.
    struct termios raw = savedSettings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    readOneKey();
    restoreTerminal();

    for (int i = 0; i < fatalSignalCount; i++)
        sigaction(fatalSignals[i], &previous[i], nullptr);
}

/* ---------------------------- Finding a clip --------------------------- */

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

static bool isFolder(const char *path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// One's own recordings in `aud` of the working folder come first; without
// that folder, the installed clips; without those, the path as it is, and
// the player says what is missing.
static std::string clipFile(const char *path) {
    static const std::string installed = installedClipsFolder();
    if (isFolder("aud") || installed.empty())
        return path;
    return installed + "/" + path;
}

/* ---------------------------- Play clip -------------------------------- */

// Runs SoX's play on the clip, without a shell, and waits for it. Like
// system(), the program ignores Ctrl-C and Ctrl-\ while the player runs, so
// that they stop the clip and not the soundboard.
void playClip(const char *path) {
    fflush(stdout);
    std::string file = clipFile(path);

    struct sigaction ignore = {}, previousInterrupt, previousQuit;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &previousInterrupt);
    sigaction(SIGQUIT, &ignore, &previousQuit);

    // The player gets the program's own dispositions back.
    sigset_t defaults;
    sigemptyset(&defaults);
    if (previousInterrupt.sa_handler != SIG_IGN)
        sigaddset(&defaults, SIGINT);
    if (previousQuit.sa_handler != SIG_IGN)
        sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    // -q and standard output to /dev/null keep the player's own display off
    // the title; its error messages still reach the console.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    char player[] = "play", quiet[] = "-q";
    char *arguments[] = {player, quiet, &file[0], nullptr};
    pid_t child;
    int error = posix_spawnp(&child, player, &actions, &attributes, arguments, environ);
    if (error == 0) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        fprintf(stderr, "wirbulak: cannot run play: %s\n", strerror(error));
    }

    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGQUIT, &previousQuit, nullptr);
}
