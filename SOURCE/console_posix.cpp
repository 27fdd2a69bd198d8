// console_posix.cpp -- clearing the screen, waiting for a key and running the
// player on POSIX terminals (Linux, macOS).
//
// There is no command interpreter to ask here, so each operation does itself
// what the Windows one asks of "cls", "pause > NUL" and "play.exe": a few
// VT100 escapes, a short spell of raw mode, and a player started directly:
// SoX's play, or another that is there. Each clip is looked for in the
// working folder, the user's data folder and among the installed clips.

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
#include <vector>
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

static struct termios savedSettings, rawSettings;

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

// Ctrl-Z during the wait: the shell gets its terminal back as it was, and
// after `fg` the wait goes on with single keys again.
static void restoreAndStop(int signalNumber) {
    int savedErrno = errno;
    restoreTerminal();
    struct sigaction stop = {}, ours;
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(signalNumber, &stop, &ours);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signalNumber); // stopped here until continued
    sigaction(signalNumber, &ours, nullptr);
    tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings);
    errno = savedErrno;
}

// Sets `handler` for the signal, unless the program was started ignoring it
// (under nohup, say): then it stays ignored. Returns whether it was set;
// `previous` gets what to put back.
static bool takeSignal(int signalNumber, void (*handler)(int), struct sigaction &previous) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN)
        return false;
    sigaction(signalNumber, &action, nullptr);
    return true;
}

static void putBackSignals(const int *signals, int count, const struct sigaction *previous) {
    for (int i = 0; i < count; i++)
        sigaction(signals[i], &previous[i], nullptr);
}

static const int waitSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
static const int waitSignalCount = sizeof waitSignals / sizeof waitSignals[0];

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
    int ready;
    while ((ready = poll(&input, 1, 50)) < 0 && errno == EINTR) {
    }
    return ready == 1 ? readByte() : -1;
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

    struct sigaction previous[waitSignalCount];
    for (int i = 0; i < waitSignalCount; i++)
        takeSignal(waitSignals[i], waitSignals[i] == SIGTSTP ? restoreAndStop : restoreAndDie,
                   previous[i]);

    // No line editing and no echo; Ctrl-C still ends the program. TCSANOW,
    // not TCSAFLUSH: keys typed ahead stay for the reads that follow.
    rawSettings = savedSettings;
    rawSettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    rawSettings.c_cc[VMIN] = 1;
    rawSettings.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings);
    readOneKey();
    restoreTerminal();
    putBackSignals(waitSignals, waitSignalCount, previous);
}

bool isTerminal(FILE *stream) {
    return isatty(fileno(stream));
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

// The user's own data folder for the program, as the XDG base directories
// put it; "" without a home.
static std::string userClipsFolder() {
    const char *data = getenv("XDG_DATA_HOME");
    if (data != nullptr && *data != '\0')
        return std::string(data) + "/wirbulak";
    const char *home = getenv("HOME");
    if (home == nullptr || *home == '\0')
        return "";
    return std::string(home) + "/.local/share/wirbulak";
}

static bool isFile(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// Each clip on its own: one's own recording in `aud` of the working folder,
// then one in the user's data folder, then the one installed with the
// program. Where none is there, the path as it is, so that the player's
// message names the file that is missing.
static std::string clipFile(const char *path) {
    static const std::string folders[] = {userClipsFolder(), installedClipsFolder()};
    if (isFile(path))
        return path;
    for (const std::string &folder : folders)
        if (!folder.empty() && isFile(folder + "/" + path))
            return folder + "/" + path;
    return path;
}

const char whereHelp[] =
    "Each clip, such as aud/dolary.mp3, is played from the first of these that\n"
    "has it: aud/ in the current folder (your own recordings), then\n"
    "$XDG_DATA_HOME/wirbulak/aud/ (~/.local/share/wirbulak/aud/), then the demo\n"
    "clips installed with the program.\n"
    "The player is SoX's play, or else mpg123, ffplay, mpv or afplay, on PATH.\n"
    "\n"
    "Full documentation: man 6 wirbulak\n";

const char *const platformHelpSwitch = nullptr;

/* ---------------------------- Choosing a player ------------------------ */

// The players that can play an MP3 file from the command line, in the order
// of choice, each with what keeps it quiet but for its error messages and
// away from the keyboard.
struct Player {
    const char *name;
    const char *options[5];
};

static const Player players[] = {
    {"play", {"-q"}},
    {"mpg123", {"-q"}},
    {"ffplay", {"-nodisp", "-autoexit", "-loglevel", "error"}},
    {"mpv", {"--no-video", "--no-input-terminal", "--msg-level=all=error"}},
    {"afplay", {}},
};

// The full path of the program `name` as PATH finds it, or "".
static std::string findOnPath(const char *name) {
    const char *path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end - start);
        std::string file = (folder.empty() ? "." : folder) + "/" + name;
        if (isFile(file) && access(file.c_str(), X_OK) == 0)
            return file;
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

struct FoundPlayer {
    const Player *player; // nullptr when there is none
    std::string file;
};

// The first player there is, chosen once.
static const FoundPlayer &chosenPlayer() {
    static const FoundPlayer chosen = [] {
        for (const Player &player : players) {
            std::string file = findOnPath(player.name);
            if (!file.empty())
                return FoundPlayer{&player, file};
        }
        return FoundPlayer{nullptr, ""};
    }();
    return chosen;
}

// The environment for the player. SoX's warnings, such as one about a sample
// format that its ALSA driver cannot use, would stand under the title of
// every clip; its errors still show.
static char **playerEnvironment() {
    static std::vector<std::string> variables;
    static std::vector<char *> pointers;
    if (pointers.empty()) {
        std::string soxOptions = "SOX_OPTS=-V1";
        for (char **variable = environ; *variable != nullptr; variable++) {
            if (strncmp(*variable, "SOX_OPTS=", 9) == 0)
                soxOptions += std::string(" ") + (*variable + 9);
            else
                variables.push_back(*variable);
        }
        variables.push_back(soxOptions);
        for (std::string &variable : variables)
            pointers.push_back(&variable[0]);
        pointers.push_back(nullptr);
    }
    return pointers.data();
}

/* ---------------------------- Play clip -------------------------------- */

// The player's process while it runs, for the signal handlers below.
static volatile pid_t playerProcess;
static volatile sig_atomic_t stoppedByUser;

// Ctrl-C and Ctrl-\ reach the player and the program alike: the player
// stops, and the program only notes that the user stopped the clip.
static void noteStop(int) {
    stoppedByUser = 1;
}

// Ended from outside while a clip plays: the player must not play on alone.
static void stopPlayerAndDie(int signalNumber) {
    if (playerProcess > 0)
        kill(playerProcess, SIGTERM);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

static const int clipSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
static const int clipSignalCount = sizeof clipSignals / sizeof clipSignals[0];

// Sets the handlers for the time of a clip, and tells the player which
// signals to take back to their defaults: those the program was not started
// ignoring, which stay ignored for both.
static void handleClipSignals(struct sigaction (&previous)[clipSignalCount], sigset_t &defaults) {
    sigemptyset(&defaults);
    for (int i = 0; i < clipSignalCount; i++) {
        bool stop = clipSignals[i] == SIGINT || clipSignals[i] == SIGQUIT;
        if (takeSignal(clipSignals[i], stop ? noteStop : stopPlayerAndDie, previous[i]))
            sigaddset(&defaults, clipSignals[i]);
    }
}

static void reportMissingPlayer() {
    fputs("wirbulak: cannot run play: No such file or directory\n"
          "wirbulak: no MP3 player on PATH (play, mpg123, ffplay, mpv or afplay);\n"
          "to install SoX's play: sudo apt install sox libsox-fmt-mp3 (Debian, Ubuntu)\n"
          "or brew install sox (macOS)\n",
          stderr);
}

// The player's command line: its name, its quiet options and the clip.
static std::vector<char *> playerArguments(const Player &player, std::string &file) {
    std::vector<char *> arguments = {const_cast<char *>(player.name)};
    for (const char *option : player.options)
        if (option != nullptr)
            arguments.push_back(const_cast<char *>(option));
    arguments.push_back(&file[0]);
    arguments.push_back(nullptr);
    return arguments;
}

// Starts the program with its standard output sent to /dev/null (its error
// messages still reach the console), the signals in `defaults` back at their
// defaults, and waits for it. Returns 0 and the wait status, or the error
// that kept it from starting.
static int spawnAndWait(const std::string &program, std::vector<char *> &arguments,
                        const sigset_t &defaults, int &status) {
    // SIGTERM and SIGHUP wait until the player's process is known, so that
    // their handler cannot miss it; the player starts with them unblocked.
    sigset_t ending, unblocked;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, &unblocked);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &unblocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t child;
    int error = posix_spawn(&child, program.c_str(), &actions, &attributes, arguments.data(),
                            playerEnvironment());
    if (error == 0)
        playerProcess = child;
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    if (error == 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        playerProcess = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

// Runs the player on the clip, without a shell, and waits for it. Like
// system(), the program itself takes no Ctrl-C or Ctrl-\ while the player
// runs, so that they stop the clip and not the soundboard.
bool runPlayer(const char *path) {
    const FoundPlayer &chosen = chosenPlayer();
    if (chosen.player == nullptr) {
        reportMissingPlayer();
        return false;
    }
    std::string file = clipFile(path);
    std::vector<char *> arguments = playerArguments(*chosen.player, file);

    struct sigaction previous[clipSignalCount];
    sigset_t defaults;
    stoppedByUser = 0;
    handleClipSignals(previous, defaults);
    int status = 0;
    int error = spawnAndWait(chosen.file, arguments, defaults, status);
    putBackSignals(clipSignals, clipSignalCount, previous);

    if (error != 0) {
        fprintf(stderr, "wirbulak: cannot run %s: %s\n", chosen.player->name, strerror(error));
        return false;
    }
    bool stoppedByKey =
        stoppedByUser ||
        (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT));
    return stoppedByKey || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
