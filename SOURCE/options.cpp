// options.cpp -- the command-line options, as GNU programs take them: the
// first of --help and --version answers, "--" ends the options, and an
// argument that is not an option is refused. None of them plays a clip or
// touches the screen: they only print and exit.

#include "options.h"

#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static const char usage[] =
    "Usage: wirbulak [OPTION]\n"
    "Wirbulak Zidaduziz, a text-menu soundboard with Polish texts: it plays short\n"
    "spoken MP3 clips, picked at random or from a numbered list of 22.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and the licence, and exit\n";

static const char version[] = "wirbulak " WIRBULAK_VERSION "\n"
                              "Copyright (c) 2026 The Wirbulak Zidaduziz developers\n"
                              "Licence: MIT, free to use, copy, change and share.\n";

static bool isHelp(const char *argument) {
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 ||
           (platformHelpSwitch != nullptr && strcmp(argument, platformHelpSwitch) == 0);
}

static bool isOption(const char *argument) {
    return (argument[0] == '-' && argument[1] != '\0') || isHelp(argument);
}

// Prints the answer; a full disk or a closed pipe is an error, not success.
static int answer(const char *const *texts) {
    for (; *texts != nullptr; texts++)
        fputs(*texts, stdout);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "wirbulak: write error: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

// Points to help as the platform's users ask for it.
static int refuse(const char *what, const char *argument) {
    const char *help = platformHelpSwitch != nullptr ? platformHelpSwitch : "--help";
    fprintf(stderr, "wirbulak: %s '%s'\nTry 'wirbulak %s'.\n", what, argument, help);
    return 2;
}

int answerOptions(int argc, char **argv) {
    const char *operand = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        if (!optionsEnded && strcmp(argument, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && isOption(argument)) {
            if (isHelp(argument)) {
                const char *const help[] = {usage, platformHelpLine, "\n", whereHelp, nullptr};
                return answer(help);
            }
            if (strcmp(argument, "--version") != 0)
                return refuse("unknown option", argument);
            const char *const texts[] = {version, nullptr};
            return answer(texts);
        } else if (operand == nullptr) {
            operand = argument;
        }
    }
    if (operand != nullptr)
        return refuse("unexpected argument", operand);
    return runSoundboard;
}
