// terminal_posix.cpp -- the terminal of a POSIX system, as one state.
//
// What the terminal must be follows from three things: where the program is
// (see Place), whether it is the terminal's foreground job, and the rows.
// Every event records what happened and calls bringAbout(), which compares
// the terminal as the program last left it with what it must be now and
// does what differs: the alternate screen in or out, the keyboard in the
// program's hands or the user's, the screen drawn on or drawn anew. On a
// terminal the screens are drawn from the text the console keeps, never
// straight from standard output's buffer, so that what is drawn is always
// what must be.
//
// The escapes come from the terminfo entry for TERM, not from a guess at
// xterm: the program draws on the alternate screen, where the terminal has
// one and the rows for every screen, so that the user's own screen and
// scrollback are there again when it ends. A terminal without a clear
// (TERM=dumb, unset or unknown) gets no escape at all. Into a pipe or a
// file, a form feed marks each new screen.

#include "console.h"
#include "outputs.h"
#include "posix.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

/* ---------------------------- What the terminal is --------------------- */

// Asked once, before main: the answers cannot change, and every byte read
// through a pipe passes here.
static const bool keyboardIsTerminal = isatty(STDIN_FILENO);
static const bool screenIsTerminal = isatty(STDOUT_FILENO);
static const bool messagesOnScreen = screenIsTerminal && isatty(STDERR_FILENO);

bool isTerminal(FILE *stream) {
    return isatty(fileno(stream));
}

bool inForeground() {
    int terminal = keyboardIsTerminal ? STDIN_FILENO : screenIsTerminal ? STDOUT_FILENO : -1;
    if (terminal < 0)
        return true;
    pid_t foreground = tcgetpgrp(terminal);
    return foreground == -1 || foreground == getpgrp();
}

// The tallest screen, the list: its title, 23 entries and its prompt. The
// alternate screen has no scrollback: on a terminal with fewer rows its top
// would be lost for good. There the program draws on the user's own screen,
// whose scrollback keeps what scrolls away.
static const unsigned tallestScreen = 25;

static bool tallEnough() {
    struct winsize size;
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 ||
           size.ws_row >= tallestScreen;
}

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

// No clear, no alternate screen either: a terminal that cannot blank itself
// gets no escape.
static void loadEscapes() {
    int error;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK)
        return;
    loadEscape("clear", clearEscape);
    if (clearEscape.length == 0)
        return;
    loadEscape("smcup", enterEscape);
    loadEscape("rmcup", leaveEscape);
}

/* ---------------------------- The state -------------------------------- */

// What must be: the facts that events change. `place` is read by signal
// handlers too.
static volatile sig_atomic_t place = static_cast<sig_atomic_t>(Place::Starting);
static volatile sig_atomic_t stopNow, sizeChanged;
static volatile sig_atomic_t clearsAsked; // since the screen's text restarted
static volatile sig_atomic_t screensBegun;

// What is: the terminal as the program last left it.
static struct {
    bool keyboardTaken;    // no echo, key by key
    bool alternate;        // on the alternate screen
    bool stale;            // the screen is not the program's drawing any more
    bool atLineStart;      // the cursor at the start of a line
    size_t textLength;     // how much of the current screen's text is drawn
    size_t typedLength;    // and of the line typed at the prompt after it
    unsigned calledOnView; // which clip asked for from outside shows in their place (0: none)
    size_t calledLength;   // how much of its screen is drawn
} shown = {false, false, false, true, 0, 0, 0, 0};

static struct termios userSettings;

static Place where() {
    return static_cast<Place>(place);
}

/* ---------------------------- Drawing ---------------------------------- */

// Straight to the terminal, past stdio: this also runs in signal handlers.
static void writeAll(int fd, const char *bytes, size_t length) {
    while (length > 0) {
        ssize_t count = write(fd, bytes, length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        bytes += count;
        length -= static_cast<size_t>(count);
    }
}

static void draw(const char *bytes, size_t length) {
    if (length == 0)
        return;
    writeAll(STDOUT_FILENO, bytes, length);
    shown.atLineStart = bytes[length - 1] == '\n';
}

static void drawEscape(const Escape &escape) {
    writeAll(STDOUT_FILENO, escape.bytes, escape.length);
}

// Without a clear, a line feed at least starts each screen on a line of
// its own; a form feed would show as ^L.
static void drawClear() {
    if (clearEscape.length > 0)
        drawEscape(clearEscape);
    else
        draw("\n", 1);
    shown.atLineStart = true;
}

// The line typed at the prompt: what differs from what is drawn of it is
// erased, and the rest written. Where the screen is no terminal, the line
// shows where it is typed, as the terminal's own echo would.
static void drawTypedLine(int fd) {
    size_t length = 0;
    const char *line = lineBeingTyped(length);
    if (line == nullptr)
        length = 0;
    size_t same = shown.typedLength < length ? shown.typedLength : length;
    for (; shown.typedLength > same; shown.typedLength--)
        writeAll(fd, "\b \b", 3);
    writeAll(fd, line + same, length - same);
    shown.typedLength = length;
}

// The text written since the last drawing, after the clears asked for.
// While a clip asked for from outside shows, its screen is drawn instead,
// and what the program wrote waits for its end.
static void drawWhatIsNew() {
    size_t calledLength;
    unsigned which;
    const char *called = calledClipScreen(calledLength, which);
    if (called != nullptr) {
        draw(called + shown.calledLength, calledLength - shown.calledLength);
        shown.calledLength = calledLength;
        return;
    }
    for (; clearsAsked > 0; clearsAsked = clearsAsked - 1)
        drawClear();
    size_t length;
    const char *text = currentScreen(length);
    if (shown.textLength < length && shown.typedLength == 0) {
        draw(text + shown.textLength, length - shown.textLength);
        shown.textLength = length;
    }
    drawTypedLine(STDOUT_FILENO);
}

// The whole screen anew: blanked, then its text and the line typed so far.
// Before the first screen, the intro's text again on a line of its own.
static void drawAnew() {
    if (screensBegun)
        drawClear();
    else if (!shown.atLineStart)
        draw("\n", 1);
    clearsAsked = 0;
    shown.textLength = 0;
    shown.typedLength = 0;
    shown.calledLength = 0;
    shown.stale = false;
    drawWhatIsNew();
}

/* ---------------------------- Bringing it about ------------------------ */

static void takeKeyboard() {
    if (shown.keyboardTaken || !keyboardIsTerminal || tcgetattr(STDIN_FILENO, &userSettings) != 0)
        return;
    // No line editing, no echo, and the keys that the terminal would turn
    // into signals (Ctrl-C, Ctrl-\, Ctrl-Z) come as keys: the program sends
    // the signal itself, after it has given the terminal back where it
    // ends or stops, so that no parent that gets the signal too (sh -c,
    // make) lets the shell write on the program's screen first; and during
    // a clip only the player gets it, so that no parent dies of it.
    // TCSANOW, not TCSAFLUSH: keys typed ahead stay for the reads that follow.
    struct termios keys = userSettings;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    shown.keyboardTaken = true;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
}

int signalOfKey(int key) {
    static const struct {
        int character, signalNumber;
    } keys[] = {{VINTR, SIGINT}, {VQUIT, SIGQUIT}, {VSUSP, SIGTSTP}};
    if (!shown.keyboardTaken || key < 0)
        return 0;
    for (const auto &signalKey : keys) {
        cc_t character = userSettings.c_cc[signalKey.character];
        if (character != _POSIX_VDISABLE && character == key)
            return signalKey.signalNumber;
    }
    return 0;
}

static void giveKeyboardBack() {
    if (!shown.keyboardTaken)
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &userSettings);
    shown.keyboardTaken = false;
}

// The screen that suits the terminal now. Whatever the program leaves
// behind on the screen it goes from ends with a line end, so that the shell's
// prompt, later, starts a line of its own: also where the terminal ignores
// the alternate screen (GNU screen without altscreen), and the last line
// written stays where the shell goes on.
static void chooseScreen(bool alternate) {
    if (alternate == shown.alternate)
        return;
    if (!shown.atLineStart)
        draw("\n", 1);
    drawEscape(alternate ? enterEscape : leaveEscape);
    shown.alternate = alternate;
    shown.atLineStart = true;
    // A clear to come blanks the new screen anyway.
    if (clearsAsked == 0)
        shown.stale = true;
}

// Set while bringAbout runs: a stop then waits for the next wait.
static volatile sig_atomic_t bringingAbout;

bool bringingTerminalAbout() {
    return bringingAbout;
}

// Hands the terminal back as the user had it. What is the program's own is
// undone even where the shell has the terminal already: under a parent
// that stops first (sh -c), the shell may take it back before the program
// has seen its own Ctrl-Z.
static void giveTerminalBack(bool foreground) {
    if (screenIsTerminal && foreground && !shown.stale)
        drawWhatIsNew();
    chooseScreen(false);
    if (screenIsTerminal && foreground && !shown.atLineStart)
        draw("\n", 1);
    shown.stale = true;
    giveKeyboardBack();
}

static void takeTerminal() {
    if (where() != Place::Starting)
        takeKeyboard();
    size_t length;
    unsigned which = 0;
    if (calledClipScreen(length, which) == nullptr)
        which = 0;
    if (which != shown.calledOnView) {
        shown.calledOnView = which;
        shown.stale = true;
    }
    if (screenIsTerminal) {
        chooseScreen(screensBegun && enterEscape.length > 0 && tallEnough());
        if (shown.stale || sizeChanged) {
            sizeChanged = 0;
            drawAnew();
        } else {
            drawWhatIsNew();
        }
    } else if (keyboardIsTerminal) {
        drawTypedLine(STDIN_FILENO);
    }
}

void bringAbout() {
    int savedErrno = errno;
    bringingAbout = 1;
    bool foreground = inForeground();
    if (where() == Place::Leaving || stopNow)
        giveTerminalBack(foreground);
    else if (foreground)
        takeTerminal();
    else // what the terminal shows is the shell's by the time the program is back
        shown.stale = shown.stale || screensBegun || shown.textLength > 0;
    bringingAbout = 0;
    errno = savedErrno;
}

void enterPlace(Place now) {
    place = static_cast<sig_atomic_t>(now);
    bringAbout();
}

void stopping(bool stopNowAsked) {
    stopNow = stopNowAsked;
    bringAbout();
}

void resized() {
    sizeChanged = screensBegun;
    bringAbout();
}

/* ---------------------------- The console's calls --------------------- */

void startPlatform() {
    if (screenIsTerminal)
        loadEscapes();
    eventsSignal();
    atexit(closeConsole);
}

void sendText(const char *text, size_t length) {
    if (!screenIsTerminal)
        fwrite(text, 1, length, stdout);
}

void showWritten() {
    if (screenIsTerminal)
        bringAbout();
    else
        fflush(stdout);
}

void blankScreen(const char *) {
    if (!screenIsTerminal) {
        fputs("\f", stdout);
        return;
    }
    // What was written before goes out first; the text then starts anew.
    bringAbout();
    shown.textLength = 0;
    shown.typedLength = 0;
    clearsAsked = clearsAsked + 1;
    screensBegun = 1;
}

void closeConsole() {
    enterPlace(Place::Leaving);
    fflush(stdout);
}

void waitBegins() {}

void waitEnds() {
    enterPlace(Place::Drawing);
}

void lineEntered(const char *line, size_t length) {
    size_t screenLength;
    currentScreen(screenLength);
    bool drawn = shown.textLength == screenLength && shown.typedLength == length;
    keepOnScreen(line, length);
    keepOnScreen("\n", 1);
    if (drawn) {
        shown.textLength += length;
        shown.typedLength = 0;
    }
    if (!screenIsTerminal)
        writeAll(STDIN_FILENO, "\n", 1);
    bringAbout();
}

/* ---------------------------- Messages --------------------------------- */

void showMessage(const char *text, size_t length) {
    showWritten();
    keepOnScreen(text, length);
    if (messagesOnScreen)
        bringAbout();
    else
        writeAll(STDERR_FILENO, text, length);
}

static void sayFormatted(void (*say)(const char *, size_t), const char *format, va_list arguments) {
    char message[1024];
    int length = vsnprintf(message, sizeof message, format, arguments);
    if (length > 0) {
        std::string text = fitted(message, consoleWidth(stderr));
        say(text.c_str(), text.size());
    }
}

void showCalledText(const char *text, size_t length) {
    if (messagesOnScreen)
        bringAbout();
    else
        writeAll(STDERR_FILENO, text, length);
}

void complain(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    sayFormatted(showMessage, format, arguments);
    va_end(arguments);
}

void sayTo(void (*say)(const char *, size_t), const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    sayFormatted(say, format, arguments);
    va_end(arguments);
}

/* ---------------------------- Waiting ---------------------------------- */

// How often a program in the background asks whether it is in the
// foreground again, in milliseconds.
static const int foregroundQuestionInterval = 100;

bool awaitInput(int fd) {
    takeEvents();
    bringAbout();
    bool foreground = inForeground();
    // During a clip the keys are read too, for Ctrl-C, Ctrl-\ and Ctrl-Z
    // among them; the others wait for the next prompt. So they do while a
    // clip asked for from outside shows.
    size_t calledLength;
    unsigned which;
    bool called = calledClipScreen(calledLength, which) != nullptr;
    bool keysDuringClip = (where() == Place::Clip || called) && shown.keyboardTaken && foreground;
    struct pollfd sources[3 + mostCommandSources] = {
        {eventsSignal(), POLLIN, 0}, {fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    bool watched =
        fd >= 0 && (fd != STDIN_FILENO || (!called && (!keyboardIsTerminal || foreground)));
    if (!watched)
        sources[1].fd = -1;
    if (!keysDuringClip)
        sources[2].fd = -1;
    size_t count = 3 + commandSources(sources + 3, mostCommandSources);
    int ready = poll(sources, count, foreground ? -1 : foregroundQuestionInterval);
    if (ready <= 0)
        return false;
    if (sources[0].revents != 0) {
        char drained[64];
        while (read(sources[0].fd, drained, sizeof drained) > 0) {
        }
        takeEvents();
        takeCommands(sources + 3, count - 3);
        return false;
    }
    if (takeCommands(sources + 3, count - 3))
        return false;
    if (keysDuringClip && sources[2].revents != 0) {
        takeKeysTypedAhead();
        return false;
    }
    return watched && sources[1].revents != 0;
}
