// windows_platform.h -- what the Windows console files need of one another.
// The menus see none of it: they have console.h.
//
//   console_windows.cpp  the console: title, clear, key wait, Ctrl-C, commands
//   player_windows.cpp   where each clip and the player are found, playing a clip
//   remote_windows.cpp   the commands from outside, over a named pipe

#pragma once

#include <windows.h>

#include <string>

/* console_windows.cpp */

// The clip begins: false when a Ctrl-C since the Enter that picked it has
// stopped it already. clipEnds says whether a Ctrl-C stopped it.
bool clipBegins();
bool clipEnds();

// Runs the command line where the console's Ctrl-C does not reach it, with
// standard output to `output`, and waits for it; false where it could not
// be started. A Ctrl-C stops it, with all it started.
bool runStoppable(std::wstring commandLine, HANDLE output, DWORD &status);

// The same for the player of a clip asked for from outside, with its
// standard error to `error`; a Ctrl-C stops it first, whatever the menus do.
bool runCalled(std::wstring commandLine, HANDLE output, HANDLE error, DWORD &status);

// Stops the menu's clip, as a Ctrl-C would, and a clip asked for from outside.
void stopEveryClip();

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
