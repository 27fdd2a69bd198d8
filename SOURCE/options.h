// options.h -- the command-line options: what they answer (--help, --version,
// --list-devices) and what they choose (the player, the outputs, the volumes).

#pragma once

// What answerOptions returns when no option asked for anything: the
// program runs as a soundboard.
const int runSoundboard = -1;

// Answers the options in argv[1] onwards: the usage or the version on
// standard output, or a complaint on standard error. Returns the exit
// status, or runSoundboard.
int answerOptions(int argc, char **argv);
