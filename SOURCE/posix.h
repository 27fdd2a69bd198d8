// posix.h -- what the POSIX console files need of one another. The menus
// see none of it: they have console.h.
//
//   terminal_posix.cpp  the screen (terminfo, the alternate screen) and the key wait
//   signals_posix.cpp   Ctrl-C, Ctrl-\, Ctrl-Z, SIGTERM and SIGHUP, for the whole run
//   clips_posix.cpp     where each clip is found
//   player_posix.cpp    which player there is, and running it
//   outputs_posix.cpp   the sound server's outputs, for --device

#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

/* terminal_posix.cpp. All but endEchoedLine are safe to call from a signal
   handler. */

// Hands the terminal back as the user had it: line mode and echo, and the
// terminal's own screen where the program drew on the alternate one.
void leaveTerminal();

// Takes the terminal again after a stop: the alternate screen and the key
// wait's raw mode where the program had them, and the current screen drawn
// again.
void retakeTerminal();

// Draws the current screen again, on the screen that suits the terminal's
// size now (after a resize); nothing before the first screen.
void redrawScreen();

// Whether the program is the terminal's foreground job (or has no terminal
// for its screens).
bool inForeground();

// After Ctrl-C or Ctrl-\ stopped a clip: the terminal echoed the key (^C)
// where the cursor stood, so the next text starts on a new line.
void endEchoedLine();

/* signals_posix.cpp */

// In the player's process, before it runs: the signals that the program
// handles back at their defaults (those it was started ignoring stay
// ignored), and the signal mask the program started with.
void signalsAsAtStart();

// Marks the time a player runs: Ctrl-C and Ctrl-\ then stop only the clip,
// and an end from outside takes the player along. clipEnds returns whether
// the user stopped the clip with one of those keys.
void clipStarts();
void clipBegunBy(pid_t player);
bool clipEnds();

// A descriptor that becomes readable when a child of the program ends
// (during a clip: the player).
int childEndedSignal();

/* player_posix.cpp */

// The full path of the program `name` as PATH finds it, or "".
std::string findOnPath(const char *name);

// Writes a message of the program's on standard error, and keeps it with
// the screen, so that it is drawn again with it.
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* clips_posix.cpp */

// Where the clip at the relative `path` (aud/<file>) is played from;
// `found` is false where no folder has it.
std::string clipFile(const char *path, bool &found);

// Whether `path` names something that is there and is not a folder.
bool isFile(const std::string &path);
