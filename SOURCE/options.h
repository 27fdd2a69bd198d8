// options.h -- the command-line options: --help and --version.

#pragma once

// What answerOptions returns when no option asked for anything: the
// program runs as a soundboard.
const int runSoundboard = -1;

// Answers the options in argv[1] onwards: the usage or the version on
// standard output, or a complaint on standard error. Returns the exit
// status, or runSoundboard.
int answerOptions(int argc, char **argv);
