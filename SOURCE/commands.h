// commands.h -- the small language in which a second command (wirbulak
// --play, --stop) talks to a running soundboard, the same on every platform.
//
// The client sends one line and the soundboard answers in lines:
//
//   play N     play clip N (1 to 22)    ok, then at the clip's end any
//                                       "say TEXT" lines and "end 0" (played
//                                       or stopped) or "end 1" (failed)
//   stop       stop the clip that plays ok
//
// Anything else, or a line longer than any command, is answered with
// "error" and the connection closed. The soundboard answers "ok" only to a
// client that is still there: a command whose client gave up waiting is
// never played.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Collects one line from bytes as they come, of at most `limit` bytes
// before its line feed.
struct LineReader {
    explicit LineReader(size_t limit) : limit(limit) {}
    size_t limit;
    std::string line; // without its line feed, once whole
    bool whole = false;
    bool overlong = false; // more than `limit` bytes came before a line feed
};

// Takes bytes until the line is whole or overlong; returns how many it took.
// Once it is either, it takes no more until restarted.
size_t takeBytes(LineReader &reader, const char *bytes, size_t length);
void restartLine(LineReader &reader);

// The longest command line.
const size_t commandLimit = 16;

struct Command {
    enum Kind { Play, Stop, Unknown } kind;
    int32_t clip; // for Play, 1 to 22
};

// The command that a whole line holds.
Command parseCommand(const std::string &line);

// The lines a client sends and the soundboard answers.
std::string playRequest(int32_t clip);
extern const char stopRequest[];
extern const char acceptedReply[];
extern const char refusedReply[];
std::string sayReply(const std::string &text);
std::string endReply(int status);

// The answer that a whole line holds: the clip's end with its status, a
// message for the client's standard error, or neither.
struct Reply {
    enum Kind { Accepted, Say, End, Other } kind;
    int status;       // for End: 0 or 1
    std::string text; // for Say
};
Reply parseReply(const std::string &line);

// What the user types after --play: a clip's number on the list, its
// file's name without aud/ and .mp3, or "random", a pick as the generator
// menu makes it. 0 where it names no clip.
int32_t clipNamed(const char *name);

// The name by which --play takes the clip with this number: its file's.
std::string clipName(int32_t number);
