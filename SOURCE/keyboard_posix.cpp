// keyboard_posix.cpp -- the keys of a POSIX terminal: the line typed at a
// prompt, which the program edits itself, and the wait for one key.
//
// At a prompt on a terminal the program edits the line itself, so that keys
// that are no part of a number (arrows, the wheel's arrows in the
// alternate screen, PgUp, function keys) are dropped instead of being
// echoed as ^[[A and spoiling the number typed after them. Backspace,
// Ctrl-U and Ctrl-W edit as the terminal's own line mode does; Ctrl-D on
// an empty line is the end of input; Ctrl-C, Ctrl-\ and Ctrl-Z stay the
// terminal's signals. Keys typed ahead, also during a clip, wait in the
// terminal for the prompts that follow, in order. What is typed is drawn
// by the terminal's state (terminal_posix.cpp), like everything else.

#include "console.h"
#include "posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>

// Asked once, before main: the answer cannot change, and every byte read
// through a pipe passes here.
static const bool keyboardIsTerminal = isatty(STDIN_FILENO);

/* ---------------------------- Keys ------------------------------------- */

// Keys typed during a clip, read for the suspend key among them, that wait
// for the next prompt.
static char keysAhead[4096];
static size_t keysAheadLength, keysAheadAt;

void takeKeysTypedAhead() {
    char chunk[256];
    ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
    for (ssize_t at = 0; at < count; at++) {
        // The terminal's own signal keys throw away what was typed before
        // them, and only that: what follows answers the next prompt.
        if (takeSignalKey(static_cast<unsigned char>(chunk[at]))) {
            dropKeysTypedAhead();
            continue;
        }
        if (keysAheadLength < sizeof keysAhead)
            keysAhead[keysAheadLength++] = chunk[at];
    }
}

void dropKeysTypedAhead() {
    keysAheadLength = keysAheadAt = 0;
}

// The next byte typed, read only while the program is the terminal's
// foreground job; -1 at the end of input.
// While a clip asked for from outside shows, the keys wait for its end.
static int readByte() {
    for (;;) {
        size_t length;
        unsigned which;
        if (keysAheadAt < keysAheadLength && calledClipScreen(length, which) == nullptr) {
            int byte = static_cast<unsigned char>(keysAhead[keysAheadAt++]);
            if (keysAheadAt == keysAheadLength)
                dropKeysTypedAhead();
            return byte;
        }
        if (!awaitInput(STDIN_FILENO))
            continue;
        unsigned char byte;
        ssize_t count = read(STDIN_FILENO, &byte, 1);
        if (count == 1)
            return byte;
        // EIO: sent to the background between the question and the read.
        if (count < 0 && (errno == EINTR || errno == EAGAIN || (errno == EIO && !inForeground())))
            continue;
        return -1;
    }
}

// The bytes of one key arrive together; a byte that is not there within a
// moment belongs to the next key, and is left for it.
static int readFollowingByte() {
    if (keysAheadAt < keysAheadLength)
        return readByte();
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready;
    while ((ready = poll(&input, 1, 50)) < 0 && errno == EINTR) {
    }
    unsigned char byte;
    return ready == 1 && read(STDIN_FILENO, &byte, 1) == 1 ? byte : -1;
}

// The rest of an escape sequence, whose ESC has been read.
static void skipEscapeSequence() {
    int next = readFollowingByte();
    if (next == '[') {
        do { // parameters, then one final byte from '@' to '~'
            next = readFollowingByte();
        } while (next != -1 && (next < 0x40 || next > 0x7e));
    } else if (next == 'O') {
        readFollowingByte();
    }
}

// Reads the bytes of one key press: a plain byte, a UTF-8 character, or an
// escape sequence such as an arrow or a function key.
static void readOneKey() {
    int byte;
    while (takeSignalKey(byte = readByte())) {
    }
    if (byte == 0x1b) {
        skipEscapeSequence();
        return;
    }
    int continuationBytes = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : byte >= 0xc0 ? 1 : 0;
    while (continuationBytes-- > 0 && readFollowingByte() != -1) {
    }
}

void waitForKey() {
    showWritten();
    // Without a keyboard there is nothing to wait for.
    if (!keyboardIsTerminal)
        return;
    enterPlace(Place::KeyWait);
    readOneKey();
    enterPlace(Place::Drawing);
}

/* ---------------------------- Editing a line --------------------------- */

// A line typed at a prompt that the scanner has not read yet, with its
// line feed.
static char typedLine[260];
static size_t typedLength, typedAt;

static char editedLine[sizeof typedLine - 2];
static volatile size_t editedLength;
static volatile sig_atomic_t editing;

const char *lineBeingTyped(size_t &length) {
    length = editedLength;
    return editing ? editedLine : nullptr;
}

// Takes one key; false once the line is done.
static bool takeKey(int byte, bool &endOfInput) {
    if (takeSignalKey(byte))
        return true;
    switch (byte) {
    case -1:
        endOfInput = true;
        return false;
    case '\r':
    case '\n':
        return false;
    case 0x04: // Ctrl-D
        endOfInput = editedLength == 0;
        return !endOfInput;
    case 0x7f:
    case '\b':
        if (editedLength > 0)
            editedLength = editedLength - 1;
        return true;
    case 0x15: // Ctrl-U
        editedLength = 0;
        return true;
    case 0x17: // Ctrl-W: the spaces before the cursor, then the word
        while (editedLength > 0 && editedLine[editedLength - 1] == ' ')
            editedLength = editedLength - 1;
        while (editedLength > 0 && editedLine[editedLength - 1] != ' ')
            editedLength = editedLength - 1;
        return true;
    case 0x1b:
        skipEscapeSequence();
        return true;
    default:
        if (byte >= ' ' && byte < 0x7f && editedLength < sizeof editedLine) {
            editedLine[editedLength] = static_cast<char>(byte);
            editedLength = editedLength + 1;
        }
        return true; // other control keys, and letters outside ASCII, are dropped
    }
}

// Before the prompt shows: a key typed as soon as it is there must meet the
// editor, not the terminal's line mode (which would echo an arrow as ^[[A,
// or take a Ctrl-D for itself).
void promptBegins() {
    if (keyboardIsTerminal && typedAt == typedLength && !editing) {
        editedLength = 0;
        editing = 1;
    }
    enterPlace(Place::Prompt);
}

// Reads one line from the terminal into typedLine; false at the end of
// input before anything was typed.
static bool editLine() {
    promptBegins();
    bool endOfInput = false;
    while (takeKey(readByte(), endOfInput))
        bringAbout();
    editing = 0;
    if (endOfInput && editedLength == 0) {
        bringAbout();
        return false;
    }
    lineEntered(editedLine, editedLength);
    memcpy(typedLine, editedLine, editedLength);
    typedLine[editedLength] = '\n';
    typedLength = editedLength + 1;
    typedAt = 0;
    return true;
}

/* ---------------------------- Reading ---------------------------------- */

int nextByte(FILE *in) {
    if (in != stdin || !keyboardIsTerminal)
        return getc_unlocked(in);
    if (typedAt == typedLength && !editLine())
        return EOF;
    return static_cast<unsigned char>(typedLine[typedAt++]);
}

void putBack(int c, FILE *in) {
    if (in != stdin || !keyboardIsTerminal)
        ungetc(c, in);
    else if (typedAt > 0)
        typedAt--;
}
