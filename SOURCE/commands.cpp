// commands.cpp -- the language between a second command and a running
// soundboard (see commands.h): reading its lines and what they hold.
// Everything here is portable, and fuzzed.

#include "commands.h"

#include "generator.h"

#include <cstring>

/* ---------------------------- Lines ------------------------------------ */

size_t takeBytes(LineReader &reader, const char *bytes, size_t length) {
    size_t taken = 0;
    while (taken < length && !reader.whole && !reader.overlong) {
        char byte = bytes[taken++];
        if (byte == '\n')
            reader.whole = true;
        else if (reader.line.size() == reader.limit)
            reader.overlong = true;
        else
            reader.line += byte;
    }
    return taken;
}

void restartLine(LineReader &reader) {
    reader.line.clear();
    reader.whole = reader.overlong = false;
}

/* ---------------------------- Numbers ---------------------------------- */

// A clip's number in plain decimal digits, as the list shows it; 0 for
// anything else (a sign, a space, a leading zero, a number off the list).
static int32_t clipNumber(const char *text) {
    if (text[0] < '1' || text[0] > '9' || strlen(text) > 2)
        return 0;
    int32_t number = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9')
            return 0;
        number = number * 10 + (*c - '0');
    }
    return findClip(number) != nullptr ? number : 0;
}

/* ---------------------------- Requests --------------------------------- */

const char stopRequest[] = "stop\n";

std::string playRequest(int32_t clip) {
    return "play " + std::to_string(clip) + "\n";
}

Command parseCommand(const std::string &line) {
    if (line == "stop")
        return {Command::Stop, 0};
    int32_t clip = 0;
    if (line.compare(0, 5, "play ") == 0 && line.find('\0') == std::string::npos)
        clip = clipNumber(line.c_str() + 5);
    return {clip != 0 ? Command::Play : Command::Unknown, clip};
}

/* ---------------------------- Replies ---------------------------------- */

const char acceptedReply[] = "ok\n";
const char refusedReply[] = "error\n";

std::string sayReply(const std::string &text) {
    return "say " + text + "\n";
}

std::string endReply(int status) {
    return "end " + std::to_string(status) + "\n";
}

Reply parseReply(const std::string &line) {
    if (line == "ok")
        return {Reply::Accepted, 0, ""};
    if (line == "end 0" || line == "end 1")
        return {Reply::End, line[4] - '0', ""};
    if (line.compare(0, 4, "say ") == 0)
        return {Reply::Say, 0, line.substr(4)};
    return {Reply::Other, 0, ""};
}

/* ---------------------------- Naming a clip ---------------------------- */

std::string clipName(int32_t number) {
    std::string file = findClip(number)->file + strlen("aud/");
    return file.substr(0, file.size() - strlen(".mp3"));
}

int32_t clipNamed(const char *name) {
    if (strcmp(name, "random") == 0)
        return randomClipNumber();
    int32_t number = clipNumber(name);
    for (int32_t other = 1; number == 0 && other <= clipCount; other++)
        if (clipName(other) == name)
            number = other;
    return number;
}
