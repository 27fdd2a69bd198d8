// console_windows.cpp -- clearing the screen, waiting for a key and running
// the player on Windows, through the runtime's system() and the command
// interpreter's own "cls", "pause" and redirection.

#include "console.h"

#include <cstdlib>

int nextByte(FILE *in) {
    return _getc_nolock(in);
}

// Hands one command line to the command interpreter and waits for it. What
// was written before must be on the console before the command writes to it.
static void runCommand(const char *commandLine) {
    fflush(stdout);
    std::system(commandLine);
}

void clearScreen(const char *command) {
    runCommand(command);
}

void waitForKey() {
    runCommand("pause > NUL");
}

void playClip(const char *path) {
    // Only the catalogue's fixed paths come here, never typed input.
    char commandLine[128];
    snprintf(commandLine, sizeof commandLine, "play.exe %s > NUL", path);
    runCommand(commandLine);
}
