// console.h -- the console services and the clip player.
//
// Everything the menus do to the outside world goes through these calls:
// writing the screens, reading the numbers typed at the prompts, clearing
// the screen, waiting for a key and playing a clip with the external player.
// One interface for every platform; console.cpp holds what they share and
// console_posix.cpp / console_windows.cpp what they do differently.

#pragma once

#include <cstdint>
#include <cstdio>

// Sets the standard streams up before anything is written: one buffer for
// standard output, flushed before every read, command and exit, so that a
// whole screen goes out in one piece.
void startConsole();

// Writes the text byte for byte, adding nothing.
void writeText(const char *text);

// Writes one line feed and flushes standard output.
void endLine();

// Reads one whole number from standard input into `variable`. Returns false
// when the input held no number, or one out of the 32-bit range: the rest of
// that input line is then dropped and `variable` keeps its value. At the end
// of input before a number, ends the program with status 0.
bool readNumber(int32_t &variable);

// The next byte of the stream, or EOF: getc without stdio's lock, which would
// cost most of the time of a read. The program has one thread.
int nextByte(FILE *in);

// The scanner behind readNumber, on any stream, so it can be tested alone.
enum class ScanResult { Stored, NoNumber, EndOfInput };
ScanResult scanNumber(FILE *in, int32_t &variable);

// Blanks the console and puts the cursor at its top left corner. `command`
// is the interpreter's spelling, "cls" or "CLS", where there is one.
void clearScreen(const char *command);

// Waits for one key press and shows nothing.
void waitForKey();

// Plays one clip file (a path relative to the working directory) with the
// external player and returns when the player has ended. On POSIX systems,
// where the working directory has no folder `aud`, the player gets the clip
// installed with the program instead, if there is one.
void playClip(const char *path);
