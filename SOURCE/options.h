// options.h -- the command-line options: --help and --version.

#pragma once

// Answers the options in argv[1] onwards: the usage or the version on
// standard output, or a complaint about an unknown one on standard error.
// Returns the exit status. Called only when there are arguments: without
// them the program runs as a soundboard.
int answerOptions(int argc, char **argv);
