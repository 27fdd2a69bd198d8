// player_posix.cpp -- playing a clip on POSIX systems: SoX's play, or the
// first other command-line player there is, started directly (no shell) and
// waited for.

#include "console.h"
#include "outputs.h"
#include "posix.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

/* ---------------------------- Choosing a player ------------------------ */

// The players that can play an MP3 file from the command line, in the order
// of choice, each with what keeps it quiet but for its error messages and
// away from the keyboard.
struct Player {
    const char *name;
    const char *options[5];
    // How it is sent to the sound output the user chose: options before the
    // clip, and variables of its environment; "%s" stands for the sink.
    const char *outputOptions[4];
    const char *outputVariables[2];
    // How it plays at a volume: options before the clip; "%g" stands for the
    // amplitude's factor, "%k" for the same out of 32768.
    const char *volumeOptions[2];
    // Its error messages go to standard output, which otherwise goes to
    // the null device.
    bool errorsOnStandardOutput;
    // Some of its error messages do not name the clip.
    bool errorsWithoutTheFile;
};

static const Player players[] = {
    {"play", {"-q"}, {}, {"AUDIODRIVER=pulseaudio", "AUDIODEV=%s"}, {"-v", "%g"}, false, false},
    {"mpg123", {"-q", "--no-control"}, {"-o", "pulse", "-a", "%s"}, {}, {"-f", "%k"}, false, false},
    {"ffplay",
     {"-nodisp", "-autoexit", "-loglevel", "error"},
     {},
     {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SINK=%s"},
     {"-af", "volume=%g"},
     false,
     false},
    // Its own --volume is cubic: a filter scales the amplitude instead.
    // Through the sound server's PulseAudio side first, as a named output
    // is: PipeWire's own way to the default output would play a mono clip
    // at 1.41 times the amplitude on both channels of a stereo one. A named
    // output through that side alone: where it fails, mpv would go on to
    // the next way out, and play on the default output.
    {"mpv",
     {"--no-video", "--no-input-terminal", "--msg-level=all=error", "--no-msg-color",
      "--ao=pulse,"},
     {"--ao=pulse", "--audio-device=pulse/%s"},
     {},
     {"--af=lavfi=[volume=%g]"},
     true,
     true},
    // It plays on the system's output alone.
    {"afplay", {}, {}, {}, {"-v", "%g"}, false, false},
};

// Where every clip plays: the default output, or the sink chosen, and a
// second sink where the user listens in too.
static std::vector<Playback> playbacks = {{"", -1, 100}};

// The text with its "%s" replaced by the playback's sink, and "%g" and
// "%k" by its volume, with the gain (in dB) that levels the clip.
static std::string filledIn(const char *text, const Playback &playback, double gain = 0) {
    char factor[16], scale[16];
    double amplitude = playback.volume / 100.0 * std::pow(10.0, gain / 20.0);
    snprintf(factor, sizeof factor, "%g", amplitude);
    snprintf(scale, sizeof scale, "%ld", std::lround(amplitude * 32768));
    const struct {
        const char *mark;
        std::string value;
    } marks[] = {{"%s", playback.output}, {"%g", factor}, {"%k", scale}};
    std::string result = text;
    for (const auto &mark : marks) {
        size_t at = result.find(mark.mark);
        if (at != std::string::npos)
            result.replace(at, 2, mark.value);
    }
    return result;
}

std::string findOnPath(const char *name) {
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

// The player named with --player, or else the first there is, chosen once.
static FoundPlayer named = {nullptr, ""};

static const FoundPlayer &chosenPlayer() {
    static const FoundPlayer chosen = [] {
        if (named.player != nullptr)
            return named;
        for (const Player &player : players) {
            std::string file = findOnPath(player.name);
            if (!file.empty())
                return FoundPlayer{&player, file};
        }
        return FoundPlayer{nullptr, ""};
    }();
    return chosen;
}

int choosePlayer(const char *name, const char *from) {
    std::string installed;
    bool known = false;
    for (const Player &player : players) {
        std::string file = findOnPath(player.name);
        bool isIt = strcmp(player.name, name) == 0;
        if (isIt && !file.empty()) {
            named = {&player, file};
            return 0;
        }
        known = known || isIt;
        if (!file.empty())
            installed += std::string(installed.empty() ? "" : ", ") + player.name;
    }
    writeLine(stderr, std::string("wirbulak: ") + (known ? "" : "unknown ") + "player '" + name +
                          "'" + from + (known ? " is not installed" : "") +
                          "; installed: " + (installed.empty() ? "none" : installed));
    return 2;
}

// A stream to a named output that is not there any more fails, on PipeWire
// as on PulseAudio: PipeWire's session manager would otherwise move it to
// the default output, and the clip meant for a call would play into the
// room. A property of the client, which PipeWire gives each of its streams.
static const char noOtherOutput[] = "node.dont-reconnect=true";

// The environment for the player on one output. SoX's warnings, such as
// one about a sample format that its ALSA driver cannot use, would stand
// under the title of every clip; its errors still show. The variables that
// send it to the chosen output take the place of any the user had.
static char **playerEnvironment(const Player &player, size_t output) {
    static std::vector<std::string> variablesOf[2];
    static std::vector<char *> pointersOf[2];
    std::vector<std::string> &variables = variablesOf[output];
    std::vector<char *> &pointers = pointersOf[output];
    const Playback &playback = playbacks[output];
    if (pointers.empty()) {
        std::vector<std::string> outputVariables;
        for (const char *variable : player.outputVariables)
            if (variable != nullptr && !playback.output.empty())
                outputVariables.push_back(filledIn(variable, playback));
        std::string soxOptions = "SOX_OPTS=-V1", properties = "PULSE_PROP=";
        for (char **variable = environ; *variable != nullptr; variable++) {
            std::string name(*variable, strcspn(*variable, "="));
            bool replaced = false;
            for (const std::string &output : outputVariables)
                replaced = replaced || output.compare(0, name.size() + 1, name + "=") == 0;
            if (name == "SOX_OPTS")
                soxOptions += std::string(" ") + (*variable + 9);
            else if (name == "PULSE_PROP")
                properties += std::string(*variable + 11) + " ";
            else if (!replaced)
                variables.push_back(*variable);
        }
        variables.push_back(soxOptions);
        if (!playback.output.empty())
            properties += noOtherOutput;
        if (properties.size() > 11)
            variables.push_back(properties);
        variables.insert(variables.end(), outputVariables.begin(), outputVariables.end());
        for (std::string &variable : variables)
            pointers.push_back(&variable[0]);
        pointers.push_back(nullptr);
    }
    return pointers.data();
}

int chooseSoundOutputs(const OutputChoice &wanted) {
    OutputChoice choice = wanted;
    const Player *player = chosenPlayer().player;
    bool anOutputNamed =
        choice.device != nullptr || choice.monitorName != nullptr || choice.microphone;
    if (anOutputNamed && player != nullptr && player->outputOptions[0] == nullptr &&
        player->outputVariables[0] == nullptr) {
        fprintf(stderr,
                "wirbulak: %s plays on the system's sound output only; --%s needs play, "
                "mpg123, ffplay or mpv\n",
                player->name,
                choice.microphone          ? "microphone"
                : choice.device != nullptr ? "device"
                                           : "monitor");
        return 2;
    }
    if (choice.microphone) {
        int status = makeMicrophone(choice.microphoneName, choice.microphoneFrom, choice.device);
        if (status != 0)
            return status;
    }
    return choosePlaybacks("wirbulak", choice, playbacks);
}

std::vector<std::string> playingOptions() {
    std::vector<std::string> options;
    if (chosenPlayer().player != nullptr)
        options.push_back(std::string("--player=") + chosenPlayer().player->name);
    if (!playbacks[0].output.empty())
        options.push_back("--device=" + playbacks[0].output);
    options.push_back("--volume=" + std::to_string(playbacks[0].volume));
    if (playbacks.size() > 1) {
        const Playback &monitor = playbacks[1];
        options.push_back("--monitor" + (monitor.output.empty() ? "" : "=" + monitor.output));
        options.push_back("--monitor-volume=" + std::to_string(monitor.volume));
    }
    return options;
}

/* ---------------------------- Running it ------------------------------- */

static void reportMissingPlayer(const ClipRun &run) {
    sayTo(run.say, "wirbulak: cannot run play: No such file or directory\n"
                   "wirbulak: no MP3 player on PATH (play, mpg123, ffplay, mpv or afplay);\n"
                   "to install SoX's play: sudo apt install sox libsox-fmt-mp3 (Debian, Ubuntu)\n"
                   "or brew install sox (macOS)\n");
}

// The player's command line for one output: its name, its quiet options,
// those for the output and its volume (with the clip's gain), and the clip.
static std::vector<std::string> playerArguments(const Player &player, const Playback &playback,
                                                const std::string &file, double gain) {
    std::vector<std::string> arguments = {player.name};
    for (const char *option : player.options)
        if (option != nullptr)
            arguments.push_back(option);
    for (const char *option : player.outputOptions)
        if (option != nullptr && !playback.output.empty())
            arguments.push_back(filledIn(option, playback));
    for (const char *option : player.volumeOptions)
        if (option != nullptr && (playback.volume != 100 || gain != 0))
            arguments.push_back(filledIn(option, playback, gain));
    arguments.push_back(file);
    return arguments;
}

// Starts the player with its standard output sent to /dev/null (or, for a
// player that writes its errors there, to standard error). Returns 0, or
// the error that kept it from starting.
//
// fork, not posix_spawn: a Ctrl-Z may stop the child before it has become
// the player, and posix_spawn's caller would then wait for it, unable to
// stop with it, until someone continued it by hand.
static int startPlayer(const FoundPlayer &chosen, size_t output, pid_t &child, int messages,
                       const std::string &file, double gain) {
    std::vector<std::string> arguments =
        playerArguments(*chosen.player, playbacks[output], file, gain);
    char **environment = playerEnvironment(*chosen.player, output);
    std::vector<char *> argumentPointers;
    for (std::string &argument : arguments)
        argumentPointers.push_back(&argument[0]);
    argumentPointers.push_back(nullptr);
    int report[2]; // the error of a player that could not start
    if (pipe(report) != 0)
        return errno;
    fcntl(report[1], F_SETFD, FD_CLOEXEC);
    // Nothing reaches the program's handlers in the child, and SIGTERM and
    // SIGHUP wait until the player's process is known to the parent.
    sigset_t all, clipMask;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &clipMask);
    child = fork();
    if (child == 0) {
        // A process group of its own, which the program signals whole: a
        // player that plays in a child of its own (a wrapper script) stops
        // with all it started. Away from the terminal's keyboard, which the
        // program reads, and which a background group may not touch.
        setpgid(0, 0);
        close(report[0]);
        signalsAsAtStart();
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        if (messages != STDERR_FILENO)
            dup2(messages, STDERR_FILENO);
        int output =
            chosen.player->errorsOnStandardOutput ? STDERR_FILENO : open("/dev/null", O_WRONLY);
        dup2(output, STDOUT_FILENO);
        execve(chosen.file.c_str(), argumentPointers.data(), environment);
        int error = errno;
        if (write(report[1], &error, sizeof error) != sizeof error)
            _exit(126);
        _exit(127);
    }
    int error = child < 0 ? errno : 0;
    if (child > 0) {
        setpgid(child, child); // before anything signals it, whichever of the two runs first
        clipBegunBy(child);
    }
    sigprocmask(SIG_SETMASK, &clipMask, nullptr);
    close(report[1]);
    ssize_t count = 0;
    while (child > 0 && (count = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (child > 0 && count != sizeof error)
        error = 0;
    return error;
}

bool clipRunEnded(ClipRun &run) {
    bool all = true;
    for (size_t i = 0; i < run.players.size(); i++) {
        pid_t player = run.players[i];
        if (player > 0 && waitpid(player, &run.statuses[i], WNOHANG) == player) {
            playerEnded(player);
            run.players[i] = -1;
        }
        all = all && run.players[i] <= 0;
    }
    return all;
}

void takeClipMessages(ClipRun &run) {
    char chunk[512];
    ssize_t count = read(run.messages, chunk, sizeof chunk);
    if (count > 0) {
        run.say(chunk, static_cast<size_t>(count));
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(run.messages);
        run.messages = -1; // closed: only the players' end is left to wait for
    }
}

bool startClip(const char *path, ClipRun &run) {
    const FoundPlayer &chosen = chosenPlayer();
    if (chosen.player == nullptr) {
        reportMissingPlayer(run);
        return false;
    }
    run.file = clipFile(path, run.found);
    double gain = run.found ? clipGain(run.file) : 0;
    run.stopsAtStart = stopsSoFar();
    run.players.assign(playbacks.size(), -1);
    run.statuses.assign(playbacks.size(), 0);
    int messages[2] = {-1, -1};
    if (run.relayed && pipe(messages) == 0)
        fcntl(messages[0], F_SETFD, FD_CLOEXEC);
    for (size_t output = 0; output < playbacks.size() && run.error == 0; output++)
        run.error = startPlayer(chosen, output, run.players[output],
                                messages[1] >= 0 ? messages[1] : STDERR_FILENO, run.file, gain);
    if (messages[1] >= 0)
        close(messages[1]);
    run.messages = messages[0];
    return true;
}

static bool stoppedByKey(int status) {
    return WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT);
}

// Whether each output named at the start is still there, after a line for
// each that is not: the reason a clip did not play there, whatever its
// player made of it. Where nobody answers, the player has said why.
static bool namedOutputsThere(const ClipRun &run) {
    bool named = false;
    for (const Playback &playback : playbacks)
        named = named || !playback.output.empty();
    std::vector<SoundOutput> outputs;
    std::string reason;
    if (!named || !listSoundOutputs(outputs, reason))
        return true;
    bool all = true;
    for (const Playback &playback : playbacks) {
        bool there = playback.output.empty();
        for (const SoundOutput &output : outputs)
            there = there || output.name == playback.output;
        if (!there)
            sayTo(run.say, "wirbulak: no sound output named '%s' any more\n",
                  playback.output.c_str());
        all = all && there;
    }
    return all;
}

bool clipRunResult(ClipRun &run) {
    // What they said last, without waiting for a child of a player's that
    // may still hold its messages open.
    if (run.messages >= 0) {
        fcntl(run.messages, F_SETFL, O_NONBLOCK);
        char chunk[512];
        ssize_t count;
        while ((count = read(run.messages, chunk, sizeof chunk)) > 0)
            run.say(chunk, static_cast<size_t>(count));
        close(run.messages);
        run.messages = -1;
    }
    const Player &player = *chosenPlayer().player;
    bool stopped = stopsSoFar() != run.stopsAtStart;
    bool played = true;
    for (int status : run.statuses) {
        stopped = stopped || stoppedByKey(status);
        played = played && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (run.error != 0) {
        sayTo(run.say, "wirbulak: cannot run %s: %s\n", player.name, strerror(run.error));
        return false;
    }
    if (stopped)
        return true;
    if (!played && player.errorsWithoutTheFile)
        sayTo(run.say, "wirbulak: %s could not play %s\n", player.name, run.file.c_str());
    // Some players end well where their output could not be opened, or
    // went away as they played (ffplay, mpv): the outputs are asked.
    played = namedOutputsThere(run) && played;
    // A clip found nowhere fails, whatever a player that hides it says.
    return played && run.found;
}

// Like system(), the program itself takes no Ctrl-C or Ctrl-\ while the
// player runs, so that they stop the clip and not the soundboard. With a
// second output, a second player plays the clip there, started right after
// the first so that the two sound together. On a terminal their messages
// come through the program, which keeps them with the screen: after Ctrl-Z
// and fg they are drawn again.
bool runPlayer(const char *path) {
    ClipRun run;
    run.say = showMessage;
    run.relayed = isatty(STDERR_FILENO);
    clipStarts();
    enterPlace(Place::Clip);
    bool started = startClip(path, run);
    while (started && !clipRunEnded(run))
        if (awaitInput(run.messages))
            takeClipMessages(run);
    bool result = started && clipRunResult(run);
    clipEnds();
    enterPlace(Place::Drawing);
    return result;
}

static void toStandardError(const char *text, size_t length) {
    fwrite(text, 1, length, stderr);
}

// No screen and no keyboard of its own: the terminal's Ctrl-C reaches the
// program, which stops the player with it, and then ends of it too.
int playClipAlone(const char *path) {
    ClipRun run;
    run.say = toStandardError;
    run.relayed = isatty(STDERR_FILENO);
    clipStarts();
    bool started = startClip(path, run);
    while (started && !clipRunEnded(run))
        awaitInput(-1);
    bool played = started && clipRunResult(run);
    clipEnds();
    if (started && stopsSoFar() != run.stopsAtStart) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
    }
    return played ? 0 : 1;
}
