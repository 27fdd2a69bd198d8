// terminal_posix.cpp -- the screen and the keyboard of a POSIX terminal:
// clearing the screen, waiting for one key, and handing the terminal back
// as the user had it.
//
// The escapes come from the terminfo entry for TERM, not from a guess at
// xterm: the program draws on the alternate screen, where the terminal has
// one and the rows for every screen, so that the user's own screen and
// scrollback are there again when it ends. A terminal without a clear
// (TERM=dumb, unset or unknown) gets no escape at all. Into a pipe or a
// file, a form feed marks each new screen.

#include "console.h"
#include "posix.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

/* ---------------------------- Reading ---------------------------------- */

static bool editLine();
static void drawEditedLine();

// A line typed at a prompt that the scanner has not read yet, with its
// line feed.
static char typedLine[260];
static size_t typedLength, typedAt;

// Asked once, before main: the answer cannot change, and every byte read
// through a pipe passes here.
static const bool keyboardIsTerminal = isatty(STDIN_FILENO);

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

bool isTerminal(FILE *stream) {
    return isatty(fileno(stream));
}

// Asked once, before main: the answers cannot change, and the signal
// handlers need them.
static const bool screenIsTerminal = isatty(STDOUT_FILENO);

/* ---------------------------- Escapes ---------------------------------- */

struct Escape {
    char bytes[128];
    size_t length;
};

static Escape clearEscape, enterEscape, leaveEscape;

// The terminfo capability `name` without its padding ($<5>, a delay that
// no terminal of today needs); left empty where the entry lacks it, or where
// it is too long to be a real one.
static void loadEscape(const char *name, Escape &escape) {
    const char *value = tigetstr(const_cast<char *>(name));
    if (value == nullptr || value == reinterpret_cast<char *>(-1))
        return;
    for (const char *c = value; *c != '\0'; c++) {
        if (c[0] == '$' && c[1] == '<' && strchr(c, '>') != nullptr) {
            c = strchr(c, '>');
            continue;
        }
        if (escape.length == sizeof escape.bytes) {
            escape.length = 0;
            return;
        }
        escape.bytes[escape.length++] = *c;
    }
}

// Reads the entry for TERM once. No clear, no alternate screen either: a
// terminal that cannot blank itself gets no escape.
static void loadEscapes() {
    static bool loaded;
    if (loaded)
        return;
    loaded = true;
    int error;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK)
        return;
    loadEscape("clear", clearEscape);
    if (clearEscape.length == 0)
        return;
    loadEscape("smcup", enterEscape);
    loadEscape("rmcup", leaveEscape);
}

// Straight to the terminal, past stdio: this also runs in signal handlers.
static void writeAll(const char *bytes, size_t length) {
    while (length > 0) {
        ssize_t count = write(STDOUT_FILENO, bytes, length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        bytes += count;
        length -= static_cast<size_t>(count);
    }
}

static void writeEscape(const Escape &escape) {
    writeAll(escape.bytes, escape.length);
}

/* ---------------------------- The alternate screen --------------------- */

static volatile sig_atomic_t onAlternateScreen, screensBegun;

// The tallest screen, the list: its title, 23 entries and its prompt. The
// alternate screen has no scrollback: on a terminal with fewer rows its top
// would be lost for good. There the program draws on the user's own screen,
// whose scrollback keeps what scrolls away. Asked anew at each clear.
static const unsigned tallestScreen = 25;

static bool tallEnough() {
    struct winsize size;
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 ||
           size.ws_row >= tallestScreen;
}

// At the exit screen, and at any other exit: after everything written.
static void leaveAlternateScreen() {
    fflush(stdout);
    if (onAlternateScreen)
        writeEscape(leaveEscape);
    onAlternateScreen = 0;
}

// What was written before the first screen (the intro) stays on the user's
// screen; the cursor that the terminal saves there as it enters the
// alternate screen stands at the start of a line, so the shell's prompt
// comes on a line of its own later.
static void endTheIntrosLine() {
    size_t length;
    const char *screen = currentScreen(length);
    if (length > 0 && screen[length - 1] != '\n')
        fputs("\n", stdout);
}

// The screen that suits the terminal's rows now, blanked. Safe in a signal
// handler.
static void blankSuitableScreen() {
    bool tall = tallEnough();
    if (tall && !onAlternateScreen && enterEscape.length > 0) {
        writeEscape(enterEscape);
        onAlternateScreen = 1;
    } else if (!tall && onAlternateScreen) {
        writeEscape(leaveEscape);
        onAlternateScreen = 0;
    }
    writeEscape(clearEscape);
}

// A program continued in the background leaves the terminal to the shell:
// it waits, stopped, until it is in the foreground again.
static void awaitForeground() {
    struct sigaction ttou;
    sigaction(SIGTTOU, nullptr, &ttou);
    while (ttou.sa_handler != SIG_IGN && tcgetpgrp(STDOUT_FILENO) != getpgrp() &&
           tcgetpgrp(STDOUT_FILENO) != -1)
        raise(SIGTTOU);
}

void blankScreen(const char *) {
    if (!screenIsTerminal) {
        fputs("\f", stdout);
        return;
    }
    loadEscapes();
    // Without a clear, a line feed at least starts each screen on a line of
    // its own; a form feed would show as ^L.
    if (clearEscape.length == 0) {
        fputs("\n", stdout);
        return;
    }
    awaitForeground();
    if (!screensBegun) {
        atexit(leaveAlternateScreen);
        if (enterEscape.length > 0 && tallEnough())
            endTheIntrosLine();
    }
    fflush(stdout);
    blankSuitableScreen();
    screensBegun = 1;
}

void redrawScreen() {
    if (!screenIsTerminal || !screensBegun)
        return;
    blankSuitableScreen();
    size_t length;
    const char *screen = currentScreen(length);
    writeAll(screen, length);
    drawEditedLine();
}

bool inForeground() {
    return !screenIsTerminal || tcgetpgrp(STDOUT_FILENO) == getpgrp();
}

void closeConsole() {
    if (onAlternateScreen)
        leaveAlternateScreen();
    else if (screenIsTerminal)
        endLine();
}

/* ---------------------------- Wait for key ----------------------------- */

static struct termios lineSettings, rawSettings;
static volatile sig_atomic_t inRawMode;

static int readByte() {
    unsigned char byte;
    ssize_t count;
    do {
        count = read(STDIN_FILENO, &byte, 1);
    } while (count < 0 && errno == EINTR);
    return count == 1 ? byte : -1;
}

// The bytes of one key arrive together; a byte that is not there within a
// moment belongs to the next key, and is left for it.
static int readFollowingByte() {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready;
    while ((ready = poll(&input, 1, 50)) < 0 && errno == EINTR) {
    }
    return ready == 1 ? readByte() : -1;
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
    int byte = readByte();
    if (byte == 0x1b) {
        skipEscapeSequence();
        return;
    }
    int continuationBytes = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : byte >= 0xc0 ? 1 : 0;
    while (continuationBytes-- > 0 && readFollowingByte() != -1) {
    }
}

void waitForKey() {
    fflush(stdout);
    // Without a keyboard there is nothing to wait for.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &lineSettings) != 0)
        return;
    // No line editing and no echo; Ctrl-C still ends the program. TCSANOW,
    // not TCSAFLUSH: keys typed ahead stay for the reads that follow.
    rawSettings = lineSettings;
    rawSettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    rawSettings.c_cc[VMIN] = 1;
    rawSettings.c_cc[VTIME] = 0;
    // The flag goes up before raw mode and down before line mode, so that a
    // signal in between never leaves raw mode behind.
    inRawMode = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings);
    waitBegins();
    readOneKey();
    waitEnds();
    inRawMode = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &lineSettings);
}

void endEchoedLine() {
    struct termios settings;
    if (screenIsTerminal && tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) &&
        (settings.c_lflag & ECHOCTL))
        writeAll("\n", 1);
}

/* ---------------------------- Editing a line --------------------------- */

// At a prompt on a terminal the program edits the line itself, so that keys
// that are no part of a number (arrows, the wheel's arrows in the
// alternate screen, PgUp, function keys) are dropped instead of being
// echoed as ^[[A and spoiling the number typed after them. Backspace,
// Ctrl-U and Ctrl-W edit as the terminal's own line mode does; Ctrl-D on
// an empty line is the end of input; Ctrl-C, Ctrl-\ and Ctrl-Z stay the
// terminal's signals. Keys typed ahead wait in the terminal for the
// prompts that follow, in order.
static char editedLine[sizeof typedLine - 2];
static volatile size_t editedLength;
static volatile sig_atomic_t editing;

static void echo(const char *text) {
    writeAll(text, strlen(text));
}

static void eraseLast() {
    editedLength = editedLength - 1;
    echo("\b \b");
}

// Takes one key; false once the line is done.
static bool takeKey(int byte, bool &endOfInput) {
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
            eraseLast();
        return true;
    case 0x15: // Ctrl-U
        while (editedLength > 0)
            eraseLast();
        return true;
    case 0x17: // Ctrl-W: the spaces before the cursor, then the word
        while (editedLength > 0 && editedLine[editedLength - 1] == ' ')
            eraseLast();
        while (editedLength > 0 && editedLine[editedLength - 1] != ' ')
            eraseLast();
        return true;
    case 0x1b:
        skipEscapeSequence();
        return true;
    default:
        if (byte >= ' ' && byte < 0x7f && editedLength < sizeof editedLine) {
            char key[2] = {static_cast<char>(byte), '\0'};
            editedLine[editedLength] = key[0];
            editedLength = editedLength + 1;
            echo(key);
        }
        return true; // other control keys, and letters outside ASCII, are dropped
    }
}

// Reads one line from the terminal into typedLine; false at the end of
// input before anything was typed.
// The terminal in the editor's hands: single keys, no echo.
static bool startEditing() {
    if (editing)
        return true;
    if (tcgetattr(STDIN_FILENO, &lineSettings) != 0)
        return false;
    rawSettings = lineSettings;
    rawSettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    rawSettings.c_cc[VMIN] = 1;
    rawSettings.c_cc[VTIME] = 0;
    editedLength = 0;
    inRawMode = 1;
    editing = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings);
    return true;
}

// Before the prompt shows: a key typed as soon as it is there must meet the
// editor, not the terminal's line mode (which would echo an arrow as ^[[A,
// or take a Ctrl-D for itself).
void promptBegins() {
    if (keyboardIsTerminal && typedAt == typedLength)
        startEditing();
}

static bool editLine() {
    if (!startEditing())
        return false;
    bool endOfInput = false;
    while (takeKey(readByte(), endOfInput)) {
    }
    editing = 0;
    inRawMode = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &lineSettings);
    if (endOfInput && editedLength == 0)
        return false;
    echo("\n");
    memcpy(typedLine, editedLine, editedLength);
    typedLine[editedLength] = '\n';
    typedLength = editedLength + 1;
    typedAt = 0;
    return true;
}

// The part of a line typed so far, drawn again after the screen.
static void drawEditedLine() {
    if (editing)
        writeAll(editedLine, editedLength);
}

/* ---------------------------- Leaving and coming back ------------------ */

void leaveTerminal() {
    if (inRawMode)
        tcsetattr(STDIN_FILENO, TCSANOW, &lineSettings);
    if (onAlternateScreen)
        writeEscape(leaveEscape);
}

void retakeTerminal() {
    if (onAlternateScreen) {
        writeEscape(enterEscape);
        writeEscape(clearEscape);
    }
    if (inRawMode)
        tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings);
    if (screenIsTerminal) {
        if (onAlternateScreen && !tallEnough()) {
            redrawScreen();
            return;
        }
        size_t length;
        const char *screen = currentScreen(length);
        writeAll(screen, length);
        drawEditedLine();
    }
}
