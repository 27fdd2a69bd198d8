// outputs_posix.cpp -- the sound outputs of a POSIX system: the sinks of the
// PulseAudio server, or of PipeWire's PulseAudio server, as pactl lists them.

#include "outputs.h"
#include "posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

// What pactl writes for `what` ("list", "sinks" or "info"), or false where it
// could not run or the server did not answer. Its texts in English, so that
// the labels below are found.
static bool askPactl(const std::string &pactl, const char *const what[], std::string &answer) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        setenv("LC_ALL", "C", 1);
        std::vector<char *> arguments = {const_cast<char *>("pactl")};
        for (; *what != nullptr; what++)
            arguments.push_back(const_cast<char *>(*what));
        arguments.push_back(nullptr);
        execv(pactl.c_str(), arguments.data());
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

// The text after `label` on a line of pactl's that has it (indented or not),
// or "".
static std::string valueOf(const std::string &line, const std::string &label) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, label.size(), label) != 0)
        return "";
    return line.substr(first + label.size());
}

// The sinks of `pactl list sinks`: each begins at a line "Sink #<number>",
// and has its name and description on lines of their own.
static std::vector<SoundOutput> sinksIn(const std::string &text, const std::string &defaultSink) {
    std::vector<SoundOutput> sinks;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 6, "Sink #") == 0)
            sinks.push_back({"", "", false});
        if (sinks.empty())
            continue;
        SoundOutput &sink = sinks.back();
        std::string name = valueOf(line, "Name: "), description = valueOf(line, "Description: ");
        if (sink.name.empty() && !name.empty()) {
            sink.name = name;
            sink.isDefault = name == defaultSink;
        }
        if (sink.description.empty() && !description.empty())
            sink.description = description;
    }
    for (SoundOutput &sink : sinks)
        if (sink.description.empty())
            sink.description = sink.name;
    return sinks;
}

bool listSoundOutputs(std::vector<SoundOutput> &outputs, std::string &reason) {
    std::string pactl = findOnPath("pactl");
    if (pactl.empty()) {
        reason = "cannot ask the sound server for its outputs: pactl is not installed "
                 "(Debian, Ubuntu: sudo apt install pulseaudio-utils)";
        return false;
    }
    static const char *const listSinks[] = {"list", "sinks", nullptr};
    static const char *const info[] = {"info", nullptr};
    std::string sinks, server;
    if (!askPactl(pactl, info, server) || !askPactl(pactl, listSinks, sinks)) {
        reason = "no PulseAudio or PipeWire server answered: no sound output to choose";
        return false;
    }
    std::string defaultSink;
    size_t line = server.find("Default Sink: ");
    if (line != std::string::npos)
        defaultSink = server.substr(line + 14, server.find('\n', line) - line - 14);
    outputs = sinksIn(sinks, defaultSink);
    return true;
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
