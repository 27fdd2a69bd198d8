// windows_platform.h -- what the Windows console files need of one another.
// The menus see none of it: they have console.h.
//
//   console_windows.cpp   the console: the lines it edits, title, clear, key wait
//   ctrlc_windows.cpp     Ctrl-C at each moment, the relay, the commands it stops
//   commands_windows.cpp  running commands in jobs, the command interpreter
//   player_windows.cpp    where each clip and the player are found, playing a clip
//   remote_windows.cpp    the commands from outside, over a named pipe

#pragma once

#include <windows.h>

#include <string>

/* console_windows.cpp */

// Gives the console the program's title while it runs, and puts the one it
// had back.
void nameTheConsole();
void putTitleBack();

/* ctrlc_windows.cpp */

// The clip begins: false when a Ctrl-C since the Enter that picked it has
// stopped it already. clipEnds says whether a Ctrl-C stopped it.
bool clipBegins();
bool clipEnds();

// A key wait begins, at which a Ctrl-C ends the program (waitEnds ends it).
void keyWaitBegins();

// A line typed at a prompt, not one a Ctrl-C cut short: a Ctrl-C now is part
// of no earlier stop.
void lineAnswered();

// A command that runs: its job and its first process, which a Ctrl-C ends.
struct Running {
    HANDLE job = nullptr, process = nullptr;
};

// The two commands a Ctrl-C may stop: the menu's, and the player of a clip
// asked for from outside, which a Ctrl-C stops first.
enum class Slot { Menu, Called };

// The command, started suspended, is where a Ctrl-C stops it from now on:
// true where it may go on, false where the menu's clip was stopped before
// its player could start (the command is stopped then).
bool commandStarts(Slot slot, const Running &command);
// It has ended.
void commandEnded(Slot slot);

// Stops the menu's clip, as a Ctrl-C would, and a clip asked for from outside.
void stopEveryClip();

/* commands_windows.cpp */

// Runs the command line where the console's Ctrl-C does not reach it, with
// standard output to `output`, and waits for it; false where it could not
// be started, GetLastError saying why. A Ctrl-C stops it, with all it started.
bool runStoppable(std::wstring commandLine, HANDLE output, DWORD &status);

// The same for the player of a clip asked for from outside, with its
// standard error to `error`; a Ctrl-C stops it first, whatever the menus do.
bool runCalled(std::wstring commandLine, HANDLE output, HANDLE error, DWORD &status);

// Puts the process, started suspended, in a job of its own, which ends all
// that is in it when its handle is closed, or when the program ends; the
// job, or nullptr where Windows would not make one.
HANDLE jobEndingWithIt(HANDLE process);

// Hands a command line to the command interpreter, as system() does, and
// returns its exit status.
DWORD runCommand(const std::wstring &command);

// The full path of wirbulak.exe, "" where Windows cannot say.
std::wstring executablePath();

// The value of an environment variable, "" where it is unset or empty.
std::wstring environmentVariable(const wchar_t *name);

// An ASCII text (the catalogue's paths, the commands) in UTF-16.
std::wstring widened(const char *text);

/* player_windows.cpp */

// Plays a clip asked for from outside, found where the menus find it, with
// play.exe run directly; its messages to `messages`. Its exit status, or 1
// after a line to `messages` where the clip is nowhere or play.exe is not
// there.
DWORD playCalledClip(const char *path, HANDLE messages);
