// console.cpp -- the console services that every platform shares: writing
// text and reading whole numbers through C stdio.
//
// Standard output is one full buffer that goes out before every read, every
// command and the end of the program; that keeps each prompt and each clip's
// title on the screen while the program waits, and sends a screen in one
// write instead of one per line.

#include "console.h"

#include <cstdlib>
#include <cstring>

/* ---------------------------- Writing ---------------------------------- */

// Large enough for the longest screen, so that one flush writes it whole.
static char outputBuffer[8192];

// The text written since the last clear, with the messages shown with it:
// what a platform draws again.
static char screenText[65536];
static size_t screenLength;

void startConsole() {
    setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    startPlatform();
}

void keepOnScreen(const char *text, size_t length) {
    if (length > sizeof screenText - screenLength)
        length = sizeof screenText - screenLength;
    memcpy(screenText + screenLength, text, length);
    screenLength += length;
}

void writeText(const char *text) {
    size_t length = strlen(text);
    keepOnScreen(text, length);
    sendText(text, length);
}

const char *currentScreen(size_t &length) {
    length = screenLength;
    return screenText;
}

void clearScreen(const char *command) {
    blankScreen(command);
    screenLength = 0;
}

void endLine() {
    writeText("\n");
    showWritten();
}

/* ---------------------------- Reading ---------------------------------- */

// The C locale's white space, spelled out so no locale can widen it.
ConsoleRead consoleReadMeans(const char16_t *typed, size_t count) {
    if (count == 0)
        return ConsoleRead::Nothing;
    return typed[0] == 0x1a ? ConsoleRead::EndOfInput : ConsoleRead::Line;
}

static bool isWhiteSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

static void dropRestOfLine(FILE *in) {
    int c;
    do {
        c = nextByte(in);
    } while (c != '\n' && c != EOF);
}

// The largest magnitude a 32-bit number can have (that of its lowest value).
// Digits beyond it are still consumed but no longer added up, so nothing
// overflows however long the number is.
static const uint64_t largestMagnitude = 2147483648u;

// After a number read line by line: the rest of its line, where that holds
// nothing more, so that the next prompt waits for a line of its own.
static void dropBlankRestOfLine(FILE *in) {
    int c;
    do {
        c = nextByte(in);
    } while (c == ' ' || c == '\t' || c == '\r');
    if (c != '\n' && c != EOF)
        putBack(c, in);
}

ScanResult scanNumber(FILE *in, int32_t &variable, bool lineByLine) {
    int c;
    do {
        c = nextByte(in);
        if (lineByLine && c == '\n')
            return ScanResult::NoNumber;
    } while (isWhiteSpace(c));

    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = nextByte(in);
    }
    if (c == EOF)
        return ScanResult::EndOfInput;
    if (!isDigit(c)) {
        if (c != '\n')
            dropRestOfLine(in);
        return ScanResult::NoNumber;
    }

    uint64_t magnitude = 0;
    for (; isDigit(c); c = nextByte(in))
        if (magnitude <= largestMagnitude)
            magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    if (c != EOF)
        putBack(c, in);

    if (magnitude > (negative ? largestMagnitude : largestMagnitude - 1)) {
        dropRestOfLine(in);
        return ScanResult::NoNumber;
    }
    variable = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                             : static_cast<int64_t>(magnitude));
    if (lineByLine)
        dropBlankRestOfLine(in);
    return ScanResult::Stored;
}

bool readNumber(int32_t &variable) {
    promptBegins();
    showWritten();
    waitBegins();
    static const bool lineByLine = isTerminal(stdin);
    ScanResult result = scanNumber(stdin, variable, lineByLine);
    waitEnds();
    switch (result) {
    case ScanResult::Stored:
        return true;
    case ScanResult::NoNumber:
        return false;
    case ScanResult::EndOfInput:
        break;
    }
    // Nothing more will come: end the last line so the shell's prompt starts
    // on a line of its own, and leave as after the exit screen.
    endLine();
    exit(0);
}

/* ---------------------------- Play clip -------------------------------- */

void holdUntilKey() {
    if (!isTerminal(stdin) || !isTerminal(stdout))
        return;
    if (screenLength > 0 && screenText[screenLength - 1] != '\n')
        writeText("\n");
    writeText("Wcisnij przycisk...");
    waitForKey();
}

void playClip(const char *path) {
    showWritten();
    // The next screen would wipe the player's message before anyone read it.
    if (!runPlayer(path))
        holdUntilKey();
}
