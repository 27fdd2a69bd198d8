// outputs_posix.cpp -- the sound server of a POSIX system, PulseAudio or
// PipeWire's PulseAudio server, through pactl: its sinks (the sound outputs)
// and sources (the microphones), and the call's microphone that the
// soundboard makes there while it runs, and takes away again.

#include "outputs.h"
#include "posix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* ---------------------------- Asking pactl ----------------------------- */

static const std::string &pactlPath() {
    static const std::string path = findOnPath("pactl");
    return path;
}

static const char noPactl[] = "pactl is not installed (Debian, Ubuntu: sudo apt install "
                              "pulseaudio-utils)";
static const char noServer[] = "no PulseAudio or PipeWire server answered";

// Runs pactl with `arguments` and takes what it writes, or returns false
// where it could not run or the server did not answer or refused. Its texts
// in English, so that the labels below are found.
static bool askPactl(const std::vector<std::string> &arguments, std::string &answer) {
    int pipeEnds[2];
    if (pactlPath().empty() || pipe(pipeEnds) != 0)
        return false;
    std::vector<char *> pointers = {const_cast<char *>("pactl")};
    for (const std::string &argument : arguments)
        pointers.push_back(const_cast<char *>(argument.c_str()));
    pointers.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        setenv("LC_ALL", "C", 1);
        execv(pactlPath().c_str(), pointers.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    char chunk[4096];
    ssize_t count;
    while ((count = read(pipeEnds[0], chunk, sizeof chunk)) != 0) {
        if (count > 0)
            answer.append(chunk, static_cast<size_t>(count));
        else if (errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    int status = 1;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static bool tellPactl(const std::vector<std::string> &arguments) {
    std::string answer;
    return askPactl(arguments, answer);
}

// The lines of a text, one by one.
static std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text after `label` on a line of pactl's that has it (indented or not),
// or "".
static std::string valueOf(const std::string &line, const std::string &label) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, label.size(), label) != 0)
        return "";
    return line.substr(first + label.size());
}

// The server's default sink and source, from `pactl info`.
struct Defaults {
    std::string sink, source;
};

static bool askDefaults(Defaults &defaults) {
    std::string info;
    if (!askPactl({"info"}, info))
        return false;
    for (const std::string &line : linesOf(info)) {
        if (line.compare(0, 14, "Default Sink: ") == 0)
            defaults.sink = line.substr(14);
        if (line.compare(0, 16, "Default Source: ") == 0)
            defaults.source = line.substr(16);
    }
    return true;
}

/* ---------------------------- Sinks and sources ----------------------- */

// The devices of `pactl list sinks` or `sources`: each begins at a line
// "<header>#<number>" ("Sink #0"), and has its name and description on
// lines of their own.
static std::vector<SoundOutput> devicesIn(const std::string &text, const std::string &header,
                                          const std::string &defaultName) {
    std::vector<SoundOutput> devices;
    for (const std::string &line : linesOf(text)) {
        if (line.compare(0, header.size(), header) == 0)
            devices.push_back({"", "", false});
        if (devices.empty())
            continue;
        SoundOutput &device = devices.back();
        std::string name = valueOf(line, "Name: "), description = valueOf(line, "Description: ");
        if (device.name.empty() && !name.empty()) {
            device.name = name;
            device.isDefault = name == defaultName;
        }
        if (device.description.empty() && !description.empty())
            device.description = description;
    }
    for (SoundOutput &device : devices)
        if (device.description.empty())
            device.description = device.name;
    return devices;
}

// A kind of device: how pactl lists it, and how a message speaks of it.
struct DeviceKind {
    const char *list, *header;
    const char *plural, *singular;
    std::string Defaults::*defaultName;
};
static const DeviceKind sinks = {"sinks", "Sink #", "outputs", "sound output", &Defaults::sink};
static const DeviceKind sources = {"sources", "Source #", "microphones", "microphone",
                                   &Defaults::source};

// The devices of the kind there are; false with the reason, where nobody
// answers.
static bool listDevices(const DeviceKind &kind, std::vector<SoundOutput> &devices,
                        std::string &reason) {
    if (pactlPath().empty()) {
        reason = std::string("cannot ask the sound server for its ") + kind.plural + ": " + noPactl;
        return false;
    }
    Defaults defaults;
    std::string list;
    if (!askDefaults(defaults) || !askPactl({"list", kind.list}, list)) {
        reason = std::string(noServer) + ": no " + kind.singular + " to choose";
        return false;
    }
    devices = devicesIn(list, kind.header, defaults.*kind.defaultName);
    return true;
}

bool listSoundOutputs(std::vector<SoundOutput> &outputs, std::string &reason) {
    return listDevices(sinks, outputs, reason);
}

bool listSoundSources(std::vector<SoundOutput> &sourcesThere, std::string &reason) {
    return listDevices(sources, sourcesThere, reason);
}

/* ---------------------------- The call's microphone ------------------- */

// The microphone is three modules: a null sink that the clips play into and
// the user's microphone is looped into, and a source remapped from that
// sink's monitor, which the call records (a source of its own: call programs
// leave monitors out). Each module's arguments carry a mark with the process
// of the soundboard that made it, where `pactl list short modules` shows
// them on both servers: what a soundboard left that runs no more is found by
// its mark, never by its kind, so nothing of the user's is taken.
static const char mixName[] = "wirbulak_microphone_mix";
static const char microphoneName[] = "wirbulak_microphone";
static const char markKey[] = "wirbulak.process=";

struct MarkedModule {
    unsigned long index;
    pid_t owner;
};

// The modules that carry the mark, the last loaded first; false where the
// server did not answer.
static bool askMarked(std::vector<MarkedModule> &marked) {
    std::string list;
    if (!askPactl({"list", "short", "modules"}, list))
        return false;
    for (const std::string &line : linesOf(list)) {
        size_t at = line.find(markKey);
        if (at == std::string::npos || line.empty() ||
            !isdigit(static_cast<unsigned char>(line[0])))
            continue;
        marked.push_back({strtoul(line.c_str(), nullptr, 10),
                          static_cast<pid_t>(atol(line.c_str() + at + strlen(markKey)))});
    }
    std::sort(marked.begin(), marked.end(),
              [](const MarkedModule &a, const MarkedModule &b) { return a.index > b.index; });
    return true;
}

// Whether the soundboard `process` still runs (this one does not count:
// one that ran under its number before has left what it made).
static bool anotherRunning(pid_t process) {
    return process > 0 && process != getpid() && (kill(process, 0) == 0 || errno == EPERM);
}

static void unload(const MarkedModule &module) {
    tellPactl({"unload-module", std::to_string(module.index)});
}

// Unloads the marked modules of the soundboard `owner`.
static void unloadMarked(pid_t owner) {
    std::vector<MarkedModule> marked;
    askMarked(marked);
    for (const MarkedModule &module : marked)
        if (module.owner == owner)
            unload(module);
}

// A value of a module's argument in double quotes, as the servers read it.
static std::string quoted(const std::string &value) {
    std::string result = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

// An argument of properties: the name a user sees, and the mark.
static std::string properties(const char *argument, const char *key, const char *value) {
    return std::string(argument) + "='" + key + "=\"" + value + "\" " + markKey +
           std::to_string(getpid()) + "'";
}

static bool loadModule(const std::vector<std::string> &arguments) {
    std::vector<std::string> command = {"load-module"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return tellPactl(command);
}

// The modules, the mix first. The loopback's latency keeps the voice's delay
// near 20 ms on both servers, and it stays with the microphone named, where
// a loopback of the default source would follow the default as it changes.
static bool loadMicrophone(const std::string &source) {
    std::string voice =
        properties("sink_input_properties", "media.name", "Wirbulak microphone: your voice");
    std::string voiceIn =
        properties("source_output_properties", "media.name", "Wirbulak microphone: your voice");
    return loadModule(
               {"module-null-sink", std::string("sink_name=") + mixName,
                properties("sink_properties", "device.description", "Wirbulak microphone mix")}) &&
           loadModule({"module-loopback", "source=" + quoted(source),
                       std::string("sink=") + mixName, "latency_msec=20", "source_dont_move=true",
                       "sink_dont_move=true", voice, voiceIn}) &&
           loadModule(
               {"module-remap-source", std::string("master=") + mixName + ".monitor",
                std::string("source_name=") + microphoneName,
                properties("source_properties", "device.description", "Wirbulak microphone")});
}

// The end of the pipe that the keeper of the microphone reads: closed, it
// takes the microphone away, and then closes its end of `keeperDone`.
static int keeperOrder = -1, keeperDone = -1;

// A process of its own takes the microphone away when the soundboard ends,
// in whatever way: it reads its order until the soundboard has gone or
// said so. In a session of its own, out of the way of the terminal's
// signals and of whatever ends the terminal's session, with none of the
// soundboard's descriptors but its pipes.
static bool startKeeper() {
    int order[2], done[2];
    if (pipe(order) != 0)
        return false;
    if (pipe(done) != 0) {
        close(order[0]);
        close(order[1]);
        return false;
    }
    pid_t soundboard = getpid();
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    pid_t keeper = fork();
    if (keeper == 0) {
        setsid();
        for (int signalNumber :
             {SIGINT, SIGQUIT, SIGTSTP, SIGHUP, SIGTERM, SIGTTIN, SIGTTOU, SIGWINCH, SIGCONT})
            signal(signalNumber, SIG_IGN);
        signal(SIGCHLD, SIG_DFL);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; fd++)
            dup2(null, fd);
        long most = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (most > 0 && most < 4096 ? most : 4096); fd++)
            if (fd != order[0] && fd != done[1])
                close(fd);
        char byte;
        while (read(order[0], &byte, 1) < 0 && errno == EINTR) {
        }
        unloadMarked(soundboard);
        _exit(0);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(order[0]);
    close(done[1]);
    if (keeper < 0) {
        close(order[1]);
        close(done[0]);
        return false;
    }
    fcntl(order[1], F_SETFD, FD_CLOEXEC);
    fcntl(done[0], F_SETFD, FD_CLOEXEC);
    keeperOrder = order[1];
    keeperDone = done[0];
    return true;
}

void takeMicrophoneAway() {
    if (keeperOrder < 0)
        return;
    close(keeperOrder);
    keeperOrder = -1;
    struct pollfd done = {keeperDone, POLLIN, 0};
    while (poll(&done, 1, 5000) < 0 && errno == EINTR) {
    }
}

// The source the user names, or the default one: its name, or "" after a
// line saying why not.
static std::string userMicrophone(const char *wanted, const char *from) {
    std::vector<SoundOutput> there;
    std::string reason;
    if (!listSoundSources(there, reason)) {
        writeLine(stderr, "wirbulak: cannot make the Wirbulak microphone: " + reason);
        return "";
    }
    std::vector<size_t> matches;
    OutputMatch match = OutputMatch::Found;
    if (wanted != nullptr) {
        match = findOutput(there, wanted, matches);
    } else {
        for (size_t i = 0; i < there.size(); i++)
            if (there[i].isDefault)
                matches.push_back(i);
        if (matches.empty()) {
            writeLine(stderr, "wirbulak: the sound server has no default microphone: name yours "
                              "with --microphone=SOURCE (wirbulak --list-microphones)");
            return "";
        }
    }
    if (match == OutputMatch::Unknown) {
        writeLine(stderr, std::string("wirbulak: no microphone named '") + wanted + "'" + from +
                              "; wirbulak --list-microphones lists them");
        return "";
    }
    if (match == OutputMatch::Ambiguous) {
        std::string line = std::string("wirbulak: microphone '") + wanted + "'" + from +
                           " is ambiguous; possibilities:";
        for (size_t i : matches)
            line += " '" + there[i].description + "'";
        writeLine(stderr, line);
        return "";
    }
    const std::string &name = there[matches[0]].name;
    if (name == microphoneName || name == std::string(mixName) + ".monitor") {
        writeLine(stderr, "wirbulak: the Wirbulak microphone cannot carry itself: name your own "
                          "with --microphone=SOURCE (wirbulak --list-microphones)");
        return "";
    }
    return name;
}

int makeMicrophone(const char *wanted, const char *from, const char *&sink) {
    sink = mixName;
    if (pactlPath().empty()) {
        writeLine(stderr, std::string("wirbulak: cannot make the Wirbulak microphone: ") + noPactl);
        return 2;
    }
    // What a killed soundboard left goes first, before the default source is
    // asked for: it may have been one of them. A soundboard that runs has
    // one already: the call keeps it, and this one plays into it too.
    std::vector<MarkedModule> marked;
    if (!askMarked(marked)) {
        writeLine(stderr, std::string("wirbulak: ") + noServer + ": no microphone to make");
        return 2;
    }
    bool another = false;
    for (const MarkedModule &module : marked)
        if (anotherRunning(module.owner))
            another = true;
        else
            unload(module);
    std::string source = userMicrophone(wanted, from);
    if (source.empty())
        return 2;
    if (another)
        return 0;
    Defaults before;
    askDefaults(before);
    bool made = loadMicrophone(source) && startKeeper();
    // The servers may make the new source the default, and PipeWire the
    // null sink the default output: every other program keeps the user's.
    Defaults now;
    askDefaults(now);
    // PipeWire's session manager may choose the new source a moment later:
    // the user's is set again in any case.
    if (!before.source.empty())
        tellPactl({"set-default-source", before.source});
    if (!before.sink.empty() && now.sink != before.sink)
        tellPactl({"set-default-sink", before.sink});
    if (!made) {
        unloadMarked(getpid());
        writeLine(stderr, "wirbulak: the sound server would not make the Wirbulak microphone");
        return 2;
    }
    atexit(takeMicrophoneAway);
    return 0;
}

int printMicrophones(FILE *out) {
    std::vector<SoundOutput> there;
    std::string reason;
    if (!listSoundSources(there, reason)) {
        writeLine(stderr, "wirbulak: " + reason);
        return 1;
    }
    printDevices(out, there);
    return 0;
}

void writeLine(FILE *stream, const std::string &line) {
    fprintf(stream, "%s\n", (stream == stderr ? fitted(line, consoleWidth(stream)) : line).c_str());
}

size_t consoleWidth(FILE *stream) {
    struct winsize size;
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return 80;
    return size.ws_col;
}
