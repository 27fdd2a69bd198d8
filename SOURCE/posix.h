// posix.h -- what the POSIX console files need of one another. The menus
// see none of it: they have console.h.
//
//   terminal_posix.cpp  the terminal as one state, brought about on every event
//   keyboard_posix.cpp  the line edited at a prompt, and the key wait
//   signals_posix.cpp   the signals, each only recorded for the terminal
//   clips_posix.cpp     where each clip is found
//   player_posix.cpp    which player there is, and running it
//   levels_posix.cpp    each clip's loudness, measured once, and its gain
//   outputs_posix.cpp   the sound server: its outputs and microphones, and the
//                       call's microphone the soundboard makes there

#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

/* terminal_posix.cpp */

// Where the program is. With whether it is the terminal's foreground job
// and the terminal's rows, it says what the terminal must be.
enum class Place {
    Starting, // nothing of the terminal taken yet
    Drawing,  // between waits, writing a screen
    Prompt,   // reading a number, with the line typed so far
    KeyWait,  // waiting for one key
    Clip,     // a player runs
    Leaving,  // the program ends: the terminal as the user had it
};

// Records where the program is now, and brings the terminal about.
void enterPlace(Place place);

// Brings the terminal to what it must be now: the alternate screen or the
// user's own, the keyboard in the program's hands (no echo, key by key) or
// the user's, and on the screen the current screen's text with the line
// typed so far, drawn on or drawn anew. Safe in a signal handler.
void bringAbout();

// Whether bringAbout is at work, which a signal handler must not
// interrupt with another.
bool bringingTerminalAbout();

// Events the signals record: a stop begins (true) or has ended (false);
// the terminal changed its size.
void stopping(bool stopNow);
void resized();

// Whether the program is the terminal's foreground job (or has no terminal).
bool inForeground();

// Waits until `fd` (-1: nothing) can be read, taking every event meanwhile
// and bringing the terminal about. False when an event came first: the
// caller looks again at what it waits for. The keyboard is only read in the
// foreground; in the background the program asks at short intervals whether
// it is in the foreground again, since no signal need say so.
bool awaitInput(int fd);

// A message on standard error, of the program's or of its player's: kept
// with the screen, so that it is drawn again with it.
void showMessage(const char *text, size_t length);
// The same for a clip asked for from outside, whose screen keeps the text.
void showCalledText(const char *text, size_t length);
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same, to `say` instead of the screen's messages.
void sayTo(void (*say)(const char *, size_t), const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The line typed at a prompt is done: it stays on the screen, with its line
// end.
void lineEntered(const char *line, size_t length);

// The signal that the user's terminal sends for `key` (SIGINT for Ctrl-C,
// SIGQUIT, SIGTSTP), which comes as a key while the program has the
// keyboard; 0 for any other key.
int signalOfKey(int key);

/* keyboard_posix.cpp */

// Reads the keys typed during a clip and keeps them for the next prompt;
// a key that stands for a signal is taken as one.
void takeKeysTypedAhead();

// Throws the keys typed during a clip away, as the terminal does at Ctrl-C.
void dropKeysTypedAhead();

// The line typed so far at a prompt, or nullptr where none is being typed.
const char *lineBeingTyped(size_t &length);

/* signals_posix.cpp */

// Starts taking signals; the descriptor that becomes readable when one came.
int eventsSignal();

// Takes a key that stands for a signal (see signalOfKey) as the terminal
// would take it, and returns true; false for any other key. Ctrl-Z gives
// the terminal back, then stops the program's job. Ctrl-C and Ctrl-\ stop
// a clip (the player alone gets the signal), or are no wish to leave right
// after one stopped a clip, or else end the program and its job.
bool takeSignalKey(int key);

// Reacts to the signals that came since the last call: a stop, a resize,
// a player's end (nothing to do but to wake the wait).
void takeEvents();

// In the player's process, before it runs: every signal as the program
// found it at its start, and the signal mask it started with.
void signalsAsAtStart();

// Marks the time a clip plays, from before its players start to after
// they ended: Ctrl-C and Ctrl-\ then stop only the clip, and an end from
// outside takes the players along. Each player is marked from its start
// to its end.
void clipStarts();
void clipBegunBy(pid_t player);
void playerEnded(pid_t player);
void clipEnds();
// Whether a player of any clip still runs.
bool playersLeft();

// How many times a clip was stopped so far (Ctrl-C, Ctrl-\, or from outside):
// a clip that began at another count was stopped.
long stopsSoFar();
// Stops every clip that plays, as Ctrl-C does, but leaves the keys typed.
void stopEveryClip();

/* player_posix.cpp */

// One clip playing on every output: its players, their statuses, and the
// pipe their messages come through where they are relayed.
struct ClipRun {
    std::vector<pid_t> players;
    std::vector<int> statuses;
    bool relayed = false; // messages through `messages`, else straight to standard error
    int messages = -1;    // -1 once closed
    void (*say)(const char *text, size_t length) = nullptr; // where messages go
    int error = 0;                                          // what kept a player from starting
    bool found = true;                                      // the clip is in one of its folders
    std::string file;
    long stopsAtStart = 0;
};

// Starts the players on the clip at `path` (aud/<file>); false after a
// message where there is no player.
bool startClip(const char *path, ClipRun &run);
// Whether every player has ended, taking the end of each that did.
bool clipRunEnded(ClipRun &run);
// Takes the messages that are there, without waiting.
void takeClipMessages(ClipRun &run);
// Once every player has ended: true where the clip played or was stopped,
// false after a message saying why it failed.
bool clipRunResult(ClipRun &run);

// The player and the outputs that every clip plays with, as the options
// that would choose them.
std::vector<std::string> playingOptions();

// The full path of the program `name` as PATH finds it, or "".
std::string findOnPath(const char *name);

/* levels_posix.cpp */

// The gain in dB that levels the clip file at `file`, as it was measured;
// 0 where it is not measured yet (then it is, for the next time), cannot
// be, or the clips play as recorded.
double clipGain(const std::string &file);

/* outputs_posix.cpp */

// Makes the call's microphone on the sound server, from the user's own
// microphone `wanted` (nullptr: the default source), or finds the one that
// another running soundboard made; `sink` gets the output the clips play
// into. Returns 0, or 2 after a line on standard error saying why not.
// What it made is taken away when the program ends, in whatever way.
int makeMicrophone(const char *wanted, const char *from, const char *&sink);
// Takes the microphone away now, and returns once it is gone: at the end of
// the program. Safe in a signal handler.
void takeMicrophoneAway();

/* remote_posix.cpp */

// The descriptors the commands from outside come through, for the wait to
// watch: the listening socket, each client, the messages of a clip that one
// asked for. Returns how many it put in `sources`.
size_t commandSources(struct pollfd *sources, size_t room);
const size_t mostCommandSources = 40;
// Takes what the sources (as the wait left them) have, and what follows
// from it and from any player's end since: a clip started, replaced or
// stopped, an answer to its client. True where anything changed, so that
// the wait looks again.
bool takeCommands(const struct pollfd *sources, size_t count);
// The screen of a clip asked for from outside, which the terminal shows in
// place of the program's own while there is one (the last one asked for);
// nullptr where none is. `which` tells one clip's screen from another's.
const char *calledClipScreen(size_t &length, unsigned &which);

/* clips_posix.cpp */

// Where the clip at the relative `path` (aud/<file>) is played from;
// `found` is false where no folder has it, which on a terminal it says
// unless told not to.
std::string clipFile(const char *path, bool &found, bool tell = true);

// The program's folder of the user's in the XDG base directory `variable`
// (XDG_DATA_HOME), or else in `inHome` (".local/share") of the home: a
// relative value counts as unset, since it would name a different folder
// from every working folder. "" without a home.
std::string userFolder(const char *variable, const char *inHome);

// Whether `path` names something that is there and is not a folder.
bool isFile(const std::string &path);
