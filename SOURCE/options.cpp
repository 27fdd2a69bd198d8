// options.cpp -- the command-line options, as GNU programs take them, through
// getopt_long: any unique shortening of a long option, the first of --help
// and --version answers, "--" ends the options, and an argument that is not
// an option is refused. None of them plays a clip or touches the screen:
// they only print and exit.

#include "options.h"

#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <vector>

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

static const struct option longOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

int answerOptions(int argc, char **argv) {
    // The platform's own spelling of --help is no option to getopt: it
    // stands for --help wherever an option may stand.
    std::vector<char *> arguments(argv, argv + argc);
    static char helpOption[] = "--help";
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++)
        if (platformHelpSwitch != nullptr && strcmp(argv[i], platformHelpSwitch) == 0)
            arguments[i] = helpOption;
    arguments.push_back(nullptr);

    opterr = 0; // the refusals below say it as this program does
    switch (getopt_long(argc, arguments.data(), "h", longOptions, nullptr)) {
    case 'h': {
        const char *const help[] = {usage, platformHelpLine, "\n", whereHelp, nullptr};
        return answer(help);
    }
    case 'V': {
        const char *const texts[] = {version, nullptr};
        return answer(texts);
    }
    case '?': {
        // A long option is named whole; a letter alone, as others may
        // follow it in the same word.
        const char *word = arguments[optind - 1];
        char letter[] = {'-', static_cast<char>(optopt), '\0'};
        return refuse("unknown option", strncmp(word, "--", 2) == 0 ? word : letter);
    }
    default: // no option at all
        if (optind < argc)
            return refuse("unexpected argument", arguments[optind]);
        return runSoundboard;
    }
}
