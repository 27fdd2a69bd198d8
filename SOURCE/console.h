// console.h -- the console services and the clip player.
//
// Everything the menus do to the outside world goes through these calls:
// writing the screens, reading the numbers typed at the prompts, clearing
// the screen, waiting for a key and playing a clip with the external player.
// One interface for every platform; console.cpp holds what they share,
// console_windows.cpp what Windows does differently, and the *_posix.cpp
// files the same for POSIX terminals: the terminal, signals, finding
// clips, and the player.

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
// cost most of the time of a read. The program has one thread. On a POSIX
// terminal, standard input comes a line at a time from the program's own
// line editing. putBack gives back the byte just read.
int nextByte(FILE *in);
void putBack(int c, FILE *in);

// What one read of a Windows console that gave `count` characters (UTF-16)
// means: the end of input where it begins with Ctrl-Z, as the runtime has
// it; nothing at all where it gave none, since a Ctrl-C that the program
// lets pass cuts the read short, and the read is simply made again; else a
// line. Portable, so it can be tested anywhere.
enum class ConsoleRead { Line, Nothing, EndOfInput };
ConsoleRead consoleReadMeans(const char16_t *typed, size_t count);

// The scanner behind readNumber, on any stream, so it can be tested alone.
// Line by line, as at a terminal, an empty line (or one of spaces) holds no
// number, and the end of a line that held one goes with it; otherwise line
// ends are white space like any other.
enum class ScanResult { Stored, NoNumber, EndOfInput };
ScanResult scanNumber(FILE *in, int32_t &variable, bool lineByLine = false);

// Blanks the console and puts the cursor at its top left corner. `command`
// is the interpreter's spelling, "cls" or "CLS", where there is one.
void clearScreen(const char *command);

// Waits for one key press and shows nothing.
void waitForKey();

// On a terminal, keeps what the screen shows until a key is pressed:
// "Wcisnij przycisk..." on a line of its own, then the key wait. Elsewhere
// (a pipe, a file) nobody could read it or answer: nothing.
void holdUntilKey();

// Plays one clip file (a path relative to the working directory) with the
// external player and returns when the player has ended. When the player
// could not be started or failed, and the user is at a terminal, its message
// stays on the screen until a key is pressed.
void playClip(const char *path);

// The text written since the last clear, so that a platform can draw the
// screen again after it was taken away (Ctrl-Z, then fg).
const char *currentScreen(size_t &length);

// Adds to that text what reached the screen another way: the messages on
// standard error, of the program and of its player.
void keepOnScreen(const char *text, size_t length);

/* What each platform provides to the calls above. */

// Sets up what the platform does for the whole run, such as the handling of
// Ctrl-C; called once, by startConsole.
void startPlatform();

// Leaves the console to the shell: the terminal's own screen back where the
// program drew on another one, or else, on a terminal, the cursor at the
// start of a new line, so that the shell's prompt is not glued to the last
// text written.
void closeConsole();

// Blanks the console for clearScreen, which also forgets the text written
// since the last clear.
void blankScreen(const char *command);

// Where writeText's text goes: standard output's buffer, or nowhere where
// the platform draws the screen from the text kept with it.
void sendText(const char *text, size_t length);

// Everything written so far is on the console when this returns: standard
// output flushed, or the screen drawn from the text kept with it.
void showWritten();

// Before a prompt is flushed: where the program edits the line itself, it
// takes the keyboard now, so that no key typed once the prompt shows meets
// the terminal's own line mode.
void promptBegins();

// While the program waits for the user (a read, a key, a clip) and only
// then, the user may stop it: in between, a screen is half drawn.
void waitBegins();
void waitEnds();

// True when the stream is a terminal (a console on Windows).
bool isTerminal(FILE *stream);

// Runs the player on the clip and waits for it to end. Returns false when
// the player could not be started or ended with an error, true when it
// played or the user stopped it (Ctrl-C, Ctrl-\ or Ctrl-Break).
bool runPlayer(const char *path);

// Plays every clip with the player `name`, one of those the platform knows,
// where it is installed. Returns 0, or 2 after a message on standard error
// that names the players there are; `from` says where the name came from
// ("" for the option).
int choosePlayer(const char *name, const char *from);

// Plays every clip on the sound outputs chosen (see outputs.h), where the
// platform's player can be sent there. Returns 0, or the exit status after
// a message on standard error saying why not.
// With the choice's microphone, makes the call's microphone first, and plays
// the clips into it.
struct OutputChoice;
int chooseSoundOutputs(const OutputChoice &choice);

// Every clip plays at one loudness, measured once for each clip file; the
// soundboard measures its clips ahead, and a clip not measured yet plays as
// recorded that time. With playClipsAsRecorded, every clip plays as
// recorded.
void measureClipsAhead();
void playClipsAsRecorded();

// Lists the microphones that --microphone can name, as --list-devices lists
// the outputs. Status 0, or 1 or 2 after a line on standard error where
// there are none to offer.
int printMicrophones(FILE *out);

/* Commands from outside: a clip asked for by a key on the desktop. */

// From here on, a soundboard that reads from a terminal takes the commands
// of `wirbulak --play` and `--stop` (commands.h), unless another soundboard
// of the same user takes them already.
void listenForCommands();

// Hands the request to the user's running soundboard. True where it took
// it, with the status to exit with (after the clip's end where
// `untilTheEnd`, its messages written on standard error); false where none
// runs, or none answered in time.
bool askSoundboard(const char *request, bool untilTheEnd, int &status);

// The options with which the soundboard that takes the commands plays its
// clips (its player, outputs and volumes, as "--device=NAME" and the like),
// where one runs: a command that it does not answer plays its clip with
// them, where its own options say nothing else.
std::vector<std::string> soundboardOptions();

// Plays the clip at `path` with no screen, its messages on standard error:
// 0 where it played, 1 where it failed. Ctrl-C stops it and ends the
// program, as it ends any command.
int playClipAlone(const char *path);

// The lines of --help that say where clips and the player are looked for,
// and where the full documentation is.
extern const char whereHelp[];

// The lines of --help on --player: the players the platform knows.
extern const char playerHelp[];

// The platform's own spelling of --help ("/?" on Windows), or nullptr, and
// the line of --help that names it ("" where there is none).
extern const char *const platformHelpSwitch;
extern const char platformHelpLine[];
