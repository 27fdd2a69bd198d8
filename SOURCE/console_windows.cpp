// console_windows.cpp -- the console on Windows: the lines it edits, its
// title, clearing it and waiting for a key. Ctrl-C is in ctrlc_windows.cpp,
// running commands in commands_windows.cpp, finding and playing the clips in
// player_windows.cpp.

#include "console.h"
#include "windows_platform.h"

#include <cstdlib>
#include <io.h>
#include <string>

/* ---------------------------- Reading ---------------------------------- */

// On a console the program reads the lines the console edits with
// ReadConsoleW itself: a Ctrl-C that the program lets pass (see handleCtrlC)
// still cuts the console's read short, which the runtime would take for the
// end of input for good; here the read is simply made again. Ctrl-Z at the
// start of a line is the end of input, as the runtime has it; each line end
// comes as a line feed, as in text mode.
static char consoleLine[1024];
static size_t consoleLength, consoleAt;

static bool readsFromConsole(FILE *in) {
    static const bool console = [] {
        DWORD mode;
        return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    }();
    return in == stdin && console;
}

static int nextConsoleByte() {
    while (consoleAt == consoleLength) {
        wchar_t typed[sizeof consoleLine / 2];
        DWORD count = 0;
        if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), typed, ARRAYSIZE(typed), &count, nullptr))
            return EOF;
        ConsoleRead read = consoleReadMeans(reinterpret_cast<const char16_t *>(typed), count);
        if (read == ConsoleRead::EndOfInput)
            return EOF;
        if (read == ConsoleRead::Nothing)
            continue;
        consoleLength = consoleAt = 0;
        bool blank = true;
        for (DWORD at = 0; at < count; at++) {
            if (typed[at] == L'\r')
                continue;
            // Letters outside ASCII are no part of a number.
            consoleLine[consoleLength++] = typed[at] < 0x80 ? static_cast<char>(typed[at]) : '?';
            blank = blank && (typed[at] == L' ' || typed[at] == L'\t' || typed[at] == L'\n');
        }
        if (!blank)
            lineAnswered();
    }
    return static_cast<unsigned char>(consoleLine[consoleAt++]);
}

int nextByte(FILE *in) {
    return readsFromConsole(in) ? nextConsoleByte() : _getc_nolock(in);
}

void putBack(int c, FILE *in) {
    if (!readsFromConsole(in))
        ungetc(c, in);
    else if (consoleAt > 0)
        consoleAt--;
}

// The console edits its lines itself.
void promptBegins() {}

void sendText(const char *text, size_t length) {
    fwrite(text, 1, length, stdout);
}

void showWritten() {
    fflush(stdout);
}

bool isTerminal(FILE *stream) {
    return _isatty(_fileno(stream)) != 0;
}

/* ---------------------------- The console window ----------------------- */

// The console's title while the soundboard runs; the one it had is put back
// on every way out.
static wchar_t titleBefore[1024];
static bool titleChanged;

void putTitleBack() {
    if (titleChanged)
        SetConsoleTitleW(titleBefore);
    titleChanged = false;
}

void nameTheConsole() {
    if (!isTerminal(stdout))
        return;
    // A console's title may be empty: then the call reads nothing, and fails
    // with no error.
    SetLastError(0);
    if (GetConsoleTitleW(titleBefore, ARRAYSIZE(titleBefore)) == 0 && GetLastError() != 0)
        return;
    titleChanged = SetConsoleTitleW(L"Wirbulak Zidaduziz") != 0;
    atexit(putTitleBack);
}

void closeConsole() {
    if (isTerminal(stdout))
        endLine();
    putTitleBack();
}

/* ---------------------------- Clearing, the key wait ------------------ */

// A console is blanked and its key awaited through the console itself, as
// the interpreter's "cls" and "pause" do: no process starts for them, so
// that none is starting when a Ctrl-C comes. Elsewhere (a pipe, a file)
// the interpreter does it, as ever.
static bool blankConsole(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(console, &screen))
        return false;
    DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
    DWORD done;
    COORD home = {0, 0};
    FillConsoleOutputCharacterW(console, L' ', cells, home, &done);
    FillConsoleOutputAttribute(console, screen.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(console, home);
    return true;
}

void blankScreen(const char *command) {
    fflush(stdout);
    if (!blankConsole(GetStdHandle(STD_OUTPUT_HANDLE)))
        runCommand(widened(command));
}

// One key pressed, as "pause" takes it: Shift, Ctrl or Alt alone is none.
static bool awaitKey(HANDLE console) {
    DWORD mode;
    if (!GetConsoleMode(console, &mode))
        return false;
    for (;;) {
        INPUT_RECORD record;
        DWORD count;
        if (!ReadConsoleInputW(console, &record, 1, &count))
            return true;
        if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            WORD key = record.Event.KeyEvent.wVirtualKeyCode;
            if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU)
                return true;
        }
    }
}

void waitForKey() {
    fflush(stdout);
    keyWaitBegins();
    if (!awaitKey(GetStdHandle(STD_INPUT_HANDLE)))
        runCommand(L"pause > NUL");
    waitEnds();
}
