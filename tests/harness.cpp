// harness.cpp -- starting the real program for the end-to-end and terminal
// tests.

#include "harness.h"

#include "expected.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

/* ---------------------------- Helpers ---------------------------------- */

void writeFile(const std::string &path, const std::string &content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool runShell(const std::string &command) {
    return system(command.c_str()) == 0;
}

double decodedSeconds(const std::string &file) {
    FILE *reader = popen(("sox '" + file + "' -n stat 2>&1").c_str(), "r");
    double seconds = -1;
    char line[256];
    while (fgets(line, sizeof line, reader) != nullptr)
        sscanf(line, "Length (seconds): %lf", &seconds);
    pclose(reader);
    return seconds;
}

static std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(&s[0]);
    result.push_back(nullptr);
    return result;
}

void execute(const std::string &directory, std::vector<std::string> command,
             std::vector<std::string> environment) {
    if (chdir(directory.c_str()) != 0)
        _exit(126);
    std::vector<char *> arguments = pointers(command), variables = pointers(environment);
    // The test binary's PATH finds faketime; the program gets the sandbox's.
    execvpe(arguments[0], arguments.data(), variables.data());
    perror(arguments[0]);
    _exit(127);
}

// Ends every process of the session that `leader` leads, at once: the
// program, its player and anything they started, so that nothing of a
// failed test plays or spins on.
static void endSession(pid_t leader) {
    kill(-leader, SIGKILL);
    DIR *processes = opendir("/proc");
    if (processes == nullptr)
        return;
    while (struct dirent *entry = readdir(processes)) {
        pid_t process = static_cast<pid_t>(atoi(entry->d_name));
        std::string stat = readFile(std::string("/proc/") + entry->d_name + "/stat");
        size_t end = stat.rfind(')');
        int session = 0;
        if (process > 0 && end != std::string::npos &&
            sscanf(stat.c_str() + end + 1, " %*c %*d %*d %d", &session) == 1 && session == leader)
            kill(process, SIGKILL);
    }
    closedir(processes);
}

/* ---------------------------- Sandbox ---------------------------------- */

Sandbox::Sandbox() {
    char pattern[] = "/tmp/wirbulak-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
    bin = root + "/bin";
    work = root + "/work";
    log = root + "/player.log";
    mkdir(bin.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    setPlayerBody("");
    placeClips();
}

// Empty files are enough for the fake player; the program only looks
// whether they are there.
void Sandbox::placeClips() const {
    mkdir((work + "/aud").c_str(), 0755);
    writeFile(work + "/aud/intro.mp3", "", 0644);
    for (const ExpectedClip &clip : expectedClips)
        writeFile(work + "/" + clip.file, "", 0644);
}

void Sandbox::removeClips() const {
    std::string command = "rm -rf '" + work + "/aud'";
    if (system(command.c_str()) != 0)
        perror("rm");
}

Sandbox::~Sandbox() {
    std::string command = "rm -rf '" + root + "'";
    if (system(command.c_str()) != 0)
        perror("rm");
}

// The fake player logs its arguments, writes a marker with the clip's file
// to standard error (so the transcript shows where it started) and a line to
// standard output (which must never reach the transcript).
void Sandbox::setPlayerBody(const std::string &body) {
    const std::string logFile = "'" + log + "'";
    std::string script = "#!/bin/sh\n";
    script += "for a; do printf '<%s>' \"$a\"; done >> " + logFile + "\n";
    script += "echo >> " + logFile + "\n";
    script += "for last; do :; done\n";
    script += "echo \"[play $last]\" >&2\n";
    script += "echo 'player output'\n";
    writeFile(bin + "/play", script + body, 0755);
}

std::string quotedWords(const std::vector<std::string> &words) {
    std::string shown;
    for (const std::string &word : words)
        shown += (shown.empty() ? "'" : " '") + word + "'";
    return shown;
}

void Sandbox::playUntilReleased(const std::string &release) {
    setPlayerBody("[ \"$last\" = aud/intro.mp3 ] && exit 0\n"
                  "while [ ! -e '" +
                  release + "' ]; do sleep 0.02; done\nrm -f '" + release + "'\n");
}

void Sandbox::removePlayer() {
    unlink((bin + "/play").c_str());
    withPlayer = false;
}

void Sandbox::useSystemPlayer() {
    unlink((bin + "/play").c_str());
    removeClips();
}

// The system's folders come after the fake player, for the tools that it and
// faketime use; without a player they are left out, since SoX's play may be
// installed there.
std::vector<std::string> Sandbox::environment() const {
    std::string path = "PATH=" + bin + (withPlayer ? ":/usr/bin:/bin" : "");
    // TMPDIR too is the sandbox's: there a soundboard's socket lies where
    // no XDG_RUNTIME_DIR says, and no test's command reaches another's.
    // Every clip plays as recorded, the first time as every other, but
    // where a test of the levels sets otherwise: its real clips would
    // otherwise be levelled once measured, by a process that runs beside.
    std::vector<std::string> result = {
        path,       "HOME=" + root, "TMPDIR=" + root,        "TZ=UTC",
        "LC_ALL=C", "TERM=xterm",   "WIRBULAK_AS_RECORDED=1"};
    // A sanitizer build of the program reports as the tests were told to.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *value = getenv(name))
            result.push_back(std::string(name) + "=" + value);
    for (const Variable &variable : variables) {
        std::string prefix = variable.name + "=";
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const std::string &entry) {
                                        return entry.compare(0, prefix.size(), prefix) == 0;
                                    }),
                     result.end());
        if (variable.set)
            result.push_back(prefix + variable.value);
    }
    return result;
}

void Sandbox::setVariable(const std::string &name, const char *value) {
    variables.push_back({name, value != nullptr ? value : "", value != nullptr});
}

Transcript Sandbox::run(const std::string &input, const std::vector<std::string> &prefix) const {
    std::vector<std::string> command = prefix;
    command.push_back(WIRBULAK_PATH);
    return runCommand(input, command, environment());
}

Transcript Sandbox::runCommand(const std::string &input, const std::vector<std::string> &command,
                               const std::vector<std::string> &environment,
                               const std::string &directory) const {
    std::string inputPath = root + "/input";
    writeFile(inputPath, input, 0644);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");

    pid_t child = fork();
    if (child == 0) {
        setsid();
        int in = open(inputPath.c_str(), O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execute(directory.empty() ? work : directory, command, environment);
    }
    close(pipeEnds[1]);

    Transcript transcript;
    char buffer[65536];
    ssize_t count;
    while ((count = read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
        if (count > 0)
            transcript.output.append(buffer, static_cast<size_t>(count));
        else if (errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    waitpid(child, &transcript.status, 0);
    endSession(child);
    return transcript;
}

std::vector<std::string> Sandbox::playerLog() const {
    std::vector<std::string> lines;
    std::istringstream content(readFile(log));
    for (std::string line; std::getline(content, line);)
        lines.push_back(line);
    return lines;
}

void routeSound(const Sandbox &sandbox, const std::string &sinkBody, const std::string &format) {
    std::string sink = sandbox.folder() + "/sink";
    // The player may run with a PATH of its own. The sink stands for a sound
    // card, which a Ctrl-C typed on the terminal does not stop.
    writeFile(sink, "#!/bin/sh\nPATH=/usr/bin:/bin\ntrap '' INT QUIT\n" + sinkBody, 0755);
    writeFile(sandbox.folder() + "/.asoundrc",
              "pcm.!default {\n"
              "    type file\n"
              "    slave.pcm \"null\"\n"
              "    file \"|" +
                  sink +
                  "\"\n"
                  "    format \"" +
                  format +
                  "\"\n"
                  "}\n",
              0644);
}

/* ---------------------------- Captured sound --------------------------- */

void routeSoundToFolder(const Sandbox &sandbox, const std::string &folder) {
    routeSound(sandbox,
               "mkdir -p '" + folder + "'\nexec cat > '" + folder + "'/$(ls '" + folder +
                   "' | wc -l).wav\n",
               "wav");
}

static uint32_t little(const std::string &bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t i = count; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

Capture readCapture(const std::string &path) {
    std::string wav = readFile(path);
    Capture capture;
    size_t format = wav.find("fmt "), data = wav.find("data");
    if (wav.compare(0, 4, "RIFF") != 0 || format == std::string::npos ||
        data == std::string::npos || little(wav, format + 8, 2) != 1)
        return capture;
    size_t bytes = little(wav, format + 22, 2) / 8;
    if (bytes != 2 && bytes != 4)
        return capture;
    uint32_t channels = little(wav, format + 10, 2), rate = little(wav, format + 12, 4);
    size_t start = data + 8, samples = (wav.size() - start) / bytes;
    double scale = bytes == 2 ? 32768.0 : 2147483648.0;
    size_t first = samples, last = 0;
    for (size_t i = 0; i < samples; i++) {
        uint32_t raw = little(wav, start + bytes * i, bytes);
        double value =
            std::abs(bytes == 2 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw)) / scale;
        capture.peak = std::max(capture.peak, value);
        if (value > 0.01) {
            first = std::min(first, i);
            last = i;
        }
    }
    capture.seconds = static_cast<double>(samples / channels) / rate;
    if (first < samples)
        capture.heard = static_cast<double>((last - first) / channels) / rate;
    return capture;
}

void expectWholeClip(const Capture &capture, const std::string &clip, bool trailingSilence) {
    double expected = decodedSeconds(clip);
    ASSERT_GT(expected, 0) << "SoX cannot decode " << clip;
    double tolerance = expected * 0.03 + 0.075;
    if (trailingSilence)
        EXPECT_NEAR(capture.heard, expected, tolerance) << clip;
    else
        EXPECT_NEAR(capture.seconds, expected, tolerance) << clip;
    EXPECT_GT(capture.peak, 0.03) << clip << " came out as silence";
}

std::string withoutPlayerMarkers(const std::string &transcript) {
    std::string out;
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 6, "[play ") != 0)
            out += line + (in.eof() ? "" : "\n");
    return out;
}

std::vector<RunningProcess> runningProcesses() {
    std::vector<RunningProcess> found;
    DIR *folder = opendir("/proc");
    while (struct dirent *entry = folder != nullptr ? readdir(folder) : nullptr) {
        std::string path = std::string("/proc/") + entry->d_name;
        std::string stat = readFile(path + "/stat");
        size_t end = stat.rfind(')');
        RunningProcess process = {static_cast<pid_t>(atoi(entry->d_name)), 0, '?', ""};
        if (process.pid > 0 && end != std::string::npos &&
            sscanf(stat.c_str() + end + 1, " %c %*d %d", &process.state, &process.group) == 2) {
            process.command = readFile(path + "/cmdline");
            found.push_back(process);
        }
    }
    if (folder != nullptr)
        closedir(folder);
    return found;
}

/* ---------------------------- A second command ----------------------- */

Command::Command(const Sandbox &sandbox, const std::vector<std::string> &arguments,
                 const std::vector<std::string> &prefix) {
    int ends[2];
    if (pipe(ends) != 0)
        throw std::runtime_error("pipe failed");
    child = fork();
    if (child == 0) {
        int none = open("/dev/null", O_RDONLY);
        dup2(none, STDIN_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        std::vector<std::string> command = prefix;
        command.push_back(WIRBULAK_PATH);
        command.insert(command.end(), arguments.begin(), arguments.end());
        execute(prefix.empty() ? sandbox.workDirectory() : "/", command, sandbox.environment());
    }
    close(ends[1]);
    output = ends[0];
}

Command::~Command() {
    if (child > 0)
        killNow();
}

Transcript Command::killNow() {
    kill(child, SIGKILL);
    return finish();
}

Transcript Command::finish() {
    Transcript transcript;
    char buffer[4096];
    ssize_t count;
    while ((count = read(output, buffer, sizeof buffer)) != 0)
        if (count > 0)
            transcript.output.append(buffer, static_cast<size_t>(count));
        else if (errno != EINTR)
            break;
    close(output);
    waitpid(child, &transcript.status, 0);
    child = -1;
    return transcript;
}

bool Command::endsWithin(int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (waitpid(child, &endStatus, WNOHANG) == child) {
            close(output);
            child = -1;
            return true;
        }
        poll(nullptr, 0, 10);
    }
    return false;
}

/* ---------------------------- Terminal --------------------------------- */

// How long the program gets to change its terminal settings or to end.
static const int timeLimitMilliseconds = 10000;

struct termios newTerminalSettings() {
    int master, slave;
    struct termios settings = {};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &settings);
        close(master);
        close(slave);
    }
    return settings;
}

Terminal::Terminal(const Sandbox &sandbox, Wiring wiring, const std::vector<int> &ignoredSignals,
                   const std::vector<std::string> &command) {
    int ends[2] = {-1, -1};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
        (wiring != Wiring::AllOnTerminal && pipe(ends) != 0))
        throw std::runtime_error("openpty or pipe failed");
    input = wiring == Wiring::InputFromPipe ? ends[1] : master;
    screen = wiring == Wiring::OutputToPipe ? ends[0] : master;
    child = fork();
    if (child == 0) {
        close(master);
        login_tty(slave);
        if (wiring == Wiring::InputFromPipe)
            dup2(ends[0], STDIN_FILENO);
        if (wiring == Wiring::OutputToPipe)
            dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        // As a terminal's session starts, whatever the tests were started with.
        for (int signalNumber : {SIGINT, SIGQUIT, SIGTSTP, SIGHUP, SIGTERM})
            signal(signalNumber, SIG_DFL);
        for (int signalNumber : ignoredSignals)
            signal(signalNumber, SIG_IGN);
        execute(sandbox.workDirectory(),
                command.empty() ? std::vector<std::string>{WIRBULAK_PATH} : command,
                sandbox.environment());
    }
    // Only the test's own ends stay open here, so that the pipes end with the program.
    if (wiring == Wiring::InputFromPipe)
        close(ends[0]);
    if (wiring == Wiring::OutputToPipe)
        close(ends[1]);
}

Terminal::~Terminal() {
    if (child > 0) {
        endSession(child);
        exitStatus();
    }
    if (input != master)
        close(input);
    if (screen != master)
        close(screen);
    close(master);
    close(slave);
}

void Terminal::sendSignal(int signalNumber) {
    kill(child, signalNumber);
}

void Terminal::type(const std::string &keys) {
    if (write(input, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("write to terminal failed");
}

bool Terminal::readMore(int milliseconds) {
    struct pollfd ready = {screen, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) != 1)
        return false;
    char buffer[4096];
    ssize_t count = read(screen, buffer, sizeof buffer);
    if (count <= 0)
        return false;
    output.append(buffer, static_cast<size_t>(count));
    return true;
}

bool Terminal::waitFor(const std::string &text, int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        size_t found = output.find(text, matchedUpTo);
        if (found != std::string::npos) {
            skippedText = output.substr(matchedUpTo, found - matchedUpTo);
            matchedUpTo = found + text.size();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!readMore(std::max(0, static_cast<int>(left.count()))) && left.count() <= 0)
            return false;
    }
}

bool Terminal::waitForEcho(bool on, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (((settings().c_lflag & ECHO) != 0) == on)
            return true;
        usleep(10000);
    }
    return false;
}

int Terminal::exitStatus() {
    int status = -1;
    if (child > 0) {
        // Keep draining the terminal, so a program that still writes cannot
        // block; one that will not end is ended, and the test sees SIGKILL.
        for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; waited += 10)
            if (!readMore(10) && waited > timeLimitMilliseconds)
                endSession(child);
        endSession(child);
        child = -1;
    }
    while (readMore(0)) {
    }
    return status;
}

struct termios Terminal::settings() const {
    struct termios current;
    tcgetattr(slave, &current);
    return current;
}

/* ---------------------------- A sound server --------------------------- */

// Both outputs are halves of one stereo null sink, "tap": the test records
// them in one stream, so that it can tell which sounded first.
static const char *const sinkModules[] = {
    "module-null-sink sink_name=tap channels=2 channel_map=front-left,front-right "
    "sink_properties=device.description=Tap",
    "module-remap-sink sink_name=speakers master=tap channels=1 channel_map=mono "
    "master_channel_map=front-left remix=no sink_properties=device.description=Speakers",
    "module-remap-sink sink_name=cable master=tap channels=1 channel_map=mono "
    "master_channel_map=front-right remix=no "
    "\"sink_properties='device.description=\\\"CABLE Input\\\"'\"",
};

// The channel of the tap that each output plays on.
static size_t channelOf(const std::string &sink) {
    return sink == "cable" ? 1 : 0;
}

SoundServer::SoundServer(const Sandbox &sandbox, ServerKind kind)
    : home(sandbox.folder()), folder(home + "/sound-server"), runtime(folder + "/run") {
    mkdir(folder.c_str(), 0700);
    mkdir(runtime.c_str(), 0700);
    if (kind == ServerKind::PulseAudio) {
        writeFile(folder + "/server.pa", "load-module module-native-protocol-unix\n", 0644);
        if (!runShell(inIt() + "pulseaudio -n -F '" + folder +
                      "/server.pa' --daemonize=yes --exit-idle-time=-1 --log-target=file:'" +
                      folder + "/log' 2> /dev/null"))
            return;
    } else {
        // PipeWire and its session manager, then its PulseAudio server, as a
        // desktop starts them: on a bus of their own, in a process group of
        // their own, so that the test can end all of them.
        pipeWire = fork();
        if (pipeWire == 0) {
            setsid();
            int log = open((folder + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execute(folder,
                    {"dbus-run-session", "--", "sh", "-c",
                     "pipewire & while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.05; "
                     "done; wireplumber & pipewire-pulse & wait"},
                    {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime});
        }
    }
    for (int tries = 0; tries < 200 && !up; tries++) {
        up = runShell(inIt() + "pactl info > /dev/null 2>&1");
        if (!up)
            usleep(50000);
    }
    for (const char *module : sinkModules)
        up = up && runShell(inIt() + "pactl load-module " + module + " > /dev/null");
    up = up && runShell(inIt() + "pactl set-default-sink speakers");
    // PipeWire's session manager takes its stand-in sink away once there
    // are others, and makes the sinks the server's a moment after.
    bool ready = false;
    for (int tries = 0; up && tries < 200 && !ready; tries++) {
        ready = runShell(inIt() + "test \"$(pactl list short sinks | wc -l)\" = 3 && "
                                  "pactl info | grep -qx 'Default Sink: speakers'");
        if (!ready)
            usleep(50000);
    }
    up = ready;
}

SoundServer &sharedServer(ServerKind kind) {
    // The server goes before the sandbox that holds it.
    static std::map<ServerKind, std::pair<std::unique_ptr<Sandbox>, std::unique_ptr<SoundServer>>>
        servers;
    auto &shared = servers[kind];
    if (!shared.second) {
        shared.first = std::make_unique<Sandbox>();
        shared.second = std::make_unique<SoundServer>(*shared.first, kind);
    }
    EXPECT_TRUE(shared.second->started()) << "the sound server did not start";
    return *shared.second;
}

SoundServer::~SoundServer() {
    endRecordings();
    if (pipeWire > 0) {
        kill(-pipeWire, SIGTERM);
        waitpid(pipeWire, nullptr, 0);
        return;
    }
    std::string pid = readFile(runtime + "/pulse/pid");
    if (atoi(pid.c_str()) > 0)
        kill(atoi(pid.c_str()), SIGTERM);
}

std::vector<std::string> SoundServer::environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime};
}

// The start of a shell command that runs in the server's environment.
std::string SoundServer::inIt() const {
    return "export HOME='" + home + "' XDG_RUNTIME_DIR='" + runtime + "'; ";
}

bool SoundServer::shell(const std::string &command) const {
    return runShell(inIt() + command);
}

// Records the source into `file` in 16-bit samples at 48 kHz, and returns
// once the recording runs: sound played before it listens would be missed.
void SoundServer::startRecording(const std::string &source, int channels, const std::string &file) {
    recorder = fork();
    if (recorder == 0) {
        int output = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, STDOUT_FILENO);
        // Without a short latency, PipeWire's server hands the sound over
        // in pieces of seconds, and what is not handed over when the
        // recording ends is lost.
        execute(folder,
                {"parec", "--raw", "--format=s16le", "--channels=" + std::to_string(channels),
                 "--rate=48000", "--latency-msec=10", "-d", source},
                {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime, "HOME=" + home});
    }
    // Other clients (a loopback) may record too: this one is known by its
    // process.
    std::string ours = "application.process.id = \\\"" + std::to_string(recorder) + "\\\"";
    for (int tries = 0; tries < 100; tries++) {
        if (shell("pactl list source-outputs | grep -q \"" + ours + "\""))
            return;
        usleep(50000);
    }
}

void SoundServer::record() {
    recording = folder + "/tap.raw";
    startRecording("tap.monitor", 2, recording);
}

// One channel of a recording of 16-bit samples, each out of 1.
static std::vector<double> samplesOf(const std::string &file, size_t channels, size_t channel) {
    std::string sound = readFile(file);
    std::vector<double> samples(sound.size() / (2 * channels));
    for (size_t frame = 0; frame < samples.size(); frame++)
        samples[frame] =
            static_cast<int16_t>(little(sound, (frame * channels + channel) * 2, 2)) / 32768.0;
    return samples;
}

double SoundServer::loudestWhile(const std::string &source, const std::string &command,
                                 double enough) {
    std::string file = folder + "/source.raw";
    startRecording(source, 1, file);
    EXPECT_TRUE(shell(command)) << command;
    // Each hop on the way (a sink, its monitor, a loopback, a remapped
    // source) hands the sound on in pieces of its own latency, later the
    // more the machine has to do: the recording waits for it, not a time.
    double peak = 0;
    for (int waited = 0; waited < 5000 && peak <= enough; waited += 20) {
        usleep(20000);
        for (double sample : samplesOf(file, 1, 0))
            peak = std::max(peak, std::abs(sample));
    }
    endRecordings();
    return peak;
}

void SoundServer::endRecordings() {
    if (recorder > 0) {
        kill(recorder, SIGTERM);
        waitpid(recorder, nullptr, 0);
        recorder = 0;
    }
}

SoundServer::Heard SoundServer::heard(const std::string &sink) {
    endRecordings();
    std::vector<double> samples = samplesOf(recording, 2, channelOf(sink));
    Heard heard;
    size_t first = 0, last = 0;
    for (size_t frame = 0; frame < samples.size(); frame++) {
        heard.peak = std::max(heard.peak, std::abs(samples[frame]));
        if (std::abs(samples[frame]) > 0.01) {
            if (heard.firstSound < 0) {
                heard.firstSound = static_cast<double>(frame) / 48000;
                first = frame;
            }
            last = frame;
        }
    }
    // The loudness while it sounds: from its first to its last loud sample.
    if (heard.firstSound >= 0) {
        heard.lastSound = static_cast<double>(last) / 48000;
        double squares = 0;
        for (size_t frame = first; frame <= last; frame++)
            squares += samples[frame] * samples[frame];
        heard.rms = std::sqrt(squares / static_cast<double>(last - first + 1));
    }
    return heard;
}

void expectBothOutputs(SoundServer &server, const std::string &quieter) {
    SoundServer::Heard speakers = server.heard("speakers"), cable = server.heard("cable");
    ASSERT_GE(speakers.firstSound, 0) << "no sound on speakers";
    ASSERT_GE(cable.firstSound, 0) << "no sound on cable";
    double ratio = quieter == "speakers" ? speakers.rms / cable.rms : cable.rms / speakers.rms;
    EXPECT_TRUE(ratio >= 0.45 && ratio <= 0.55)
        << "RMS " << speakers.rms << " on speakers, " << cable.rms << " on cable";
}

bool SoundServer::awaitSound(const std::string &sink) {
    for (int waited = 0; waited < 5000; waited += 10) {
        for (double sample : samplesOf(recording, 2, channelOf(sink)))
            if (std::abs(sample) > 0.01)
                return true;
        usleep(10000);
    }
    return false;
}

double SoundServer::loudest(const std::string &sink) {
    return heard(sink).peak;
}
