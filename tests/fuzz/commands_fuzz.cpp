// libFuzzer target for the language of commands from outside: any bytes,
// as a client might send them in pieces of any size, through the line
// reader and the parsers, each result checked against a plain model of the
// rules written here. The first byte says how large the pieces are.

#include "commands.h"
#include "expected.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void differs(const char *what, const std::string &line) {
    fprintf(stderr, "%s differs from the model for a line of %zu bytes: '%s'\n", what, line.size(),
            line.c_str());
    abort();
}

// A clip number as the list shows it: 1 to 22, no sign, no leading zero.
int32_t modelNumber(const std::string &text) {
    if (text.empty() || text.size() > 2 || text[0] == '0')
        return 0;
    for (char c : text)
        if (c < '0' || c > '9')
            return 0;
    int32_t number = std::stoi(text);
    return number <= 22 ? number : 0;
}

int32_t modelCommandClip(const std::string &line) {
    return line.compare(0, 5, "play ") == 0 ? modelNumber(line.substr(5)) : 0;
}

int32_t modelClipNamed(const std::string &name) {
    if (int32_t number = modelNumber(name))
        return number;
    for (const ExpectedClip &clip : expectedClips) {
        std::string file = clip.file;
        if (file.substr(4, file.size() - 8) == name)
            return clip.number;
    }
    return 0;
}

void checkLine(const std::string &line) {
    Command command = parseCommand(line);
    int32_t clip = modelCommandClip(line);
    Command::Kind kind = line == "stop" ? Command::Stop
                         : clip != 0    ? Command::Play
                                        : Command::Unknown;
    if (command.kind != kind || (kind == Command::Play && command.clip != clip))
        differs("the command", line);

    Reply reply = parseReply(line);
    bool says = line.compare(0, 4, "say ") == 0;
    Reply::Kind replyKind = line == "ok"                         ? Reply::Accepted
                            : line == "end 0" || line == "end 1" ? Reply::End
                            : says                               ? Reply::Say
                                                                 : Reply::Other;
    if (reply.kind != replyKind || (says && reply.text != line.substr(4)) ||
        (replyKind == Reply::End && reply.status != line[4] - '0'))
        differs("the reply", line);

    if (line != "random" && line.find('\0') == std::string::npos &&
        clipNamed(line.c_str()) != modelClipNamed(line))
        differs("the clip's name", line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    size_t piece = data[0] % 16 + 1;
    std::string sent(reinterpret_cast<const char *>(data) + 1, size - 1);

    LineReader reader(commandLimit);
    size_t taken = 0;
    for (size_t at = 0; at < sent.size(); at += piece) {
        std::string chunk = sent.substr(at, piece);
        taken += takeBytes(reader, chunk.data(), chunk.size());
    }

    size_t end = sent.find('\n');
    size_t lineLength = end == std::string::npos ? sent.size() : end;
    bool overlong = lineLength > commandLimit;
    bool whole = !overlong && end != std::string::npos;
    size_t expectedTaken = overlong ? commandLimit + 1 : whole ? end + 1 : sent.size();
    if (reader.overlong != overlong || reader.whole != whole || taken != expectedTaken ||
        (whole && reader.line != sent.substr(0, end)))
        differs("the line reader", sent);
    if (whole)
        checkLine(reader.line);
    // Longer lines, as replies may be, through the parsers alone.
    checkLine(sent.substr(0, lineLength));
    return 0;
}
