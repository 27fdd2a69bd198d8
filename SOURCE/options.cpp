// options.cpp -- the command-line options, as GNU programs have them. None
// of them plays a clip or touches the screen: they only print and exit.

#include "options.h"

#include "console.h"

#include <cstdio>
#include <cstring>

static const char usage[] =
    "Usage: wirbulak [OPTION]\n"
    "Wirbulak Zidaduziz, a text-menu soundboard with Polish texts: it plays short\n"
    "spoken MP3 clips, picked at random or from a numbered list of 22.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and the licence, and exit\n"
    "\n";

static const char version[] = "wirbulak " WIRBULAK_VERSION "\n"
                              "Copyright (c) 2026 The Wirbulak Zidaduziz developers\n"
                              "Licence: MIT, free to use, copy, change and share.\n";

static bool isHelp(const char *argument) {
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 ||
           (platformHelpSwitch != nullptr && strcmp(argument, platformHelpSwitch) == 0);
}

int answerOptions(int argc, char **argv) {
    bool help = false;
    for (int i = 1; i < argc; i++) {
        if (isHelp(argv[i])) {
            help = true;
        } else if (strcmp(argv[i], "--version") != 0) {
            fprintf(stderr, "wirbulak: unknown option '%s'\nTry 'wirbulak --help'.\n", argv[i]);
            return 2;
        }
    }
    fputs(help ? usage : version, stdout);
    if (help)
        fputs(whereHelp, stdout);
    return 0;
}
