// options.cpp -- the command-line options, as GNU programs take them, through
// getopt_long: any unique shortening of a long option, the first of --help,
// --version and the lists answers, "--" ends the options, and an
// argument that is not an option is refused. None of them plays a clip or
// touches the screen: they print and exit, or choose the player, the
// outputs and the volumes before the first screen.

#include "options.h"

#include "commands.h"
#include "console.h"
#include "generator.h"
#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <vector>

static const char usage[] =
    "Usage: wirbulak [OPTION]...\n"
    "  or:  wirbulak --play=CLIP [OPTION]...\n"
    "  or:  wirbulak --stop\n"
    "Wirbulak Zidaduziz, a text-menu soundboard with Polish texts: it plays short\n"
    "spoken MP3 clips, picked at random or from a numbered list of 22.\n"
    "\n"
    "  -d, --device=NAME  play every clip on the sound output NAME: its name, its\n"
    "                     description, or a part of that which no other has;\n"
    "                     WIRBULAK_DEVICE=NAME does the same\n"
    "      --monitor[=NAME]\n"
    "                     play every clip on NAME too, or on the default output,\n"
    "                     to hear what a call hears; WIRBULAK_MONITOR=NAME too\n"
    "      --volume=PERCENT\n"
    "                     the loudness of the clips, 0 to 100 (the default; 50 is\n"
    "                     half the amplitude); WIRBULAK_VOLUME=PERCENT too\n"
    "      --monitor-volume=PERCENT\n"
    "                     the same on the monitor; WIRBULAK_MONITOR_VOLUME too\n"
    "      --microphone[=SOURCE]\n"
    "                     make the \"Wirbulak microphone\" for a call while the\n"
    "                     soundboard runs: it carries your microphone SOURCE (or\n"
    "                     the default one) and the clips; WIRBULAK_MICROPHONE too\n"
    "      --list-devices list the sound outputs, the default marked *, and exit\n"
    "      --list-microphones\n"
    "                     list the microphones that SOURCE can name, and exit\n"
    "      --as-recorded  play every clip as recorded, not each at one loudness;\n"
    "                     WIRBULAK_AS_RECORDED=1 too\n";

// After the platform's --player lines.
static const char moreUsage[] =
    "      --play=CLIP    play one clip and exit: its number, its name (see\n"
    "                     --list-clips) or random; a running soundboard plays it\n"
    "                     on its outputs, for a key bound on the desktop\n"
    "      --stop         stop the clip that the running soundboard plays\n"
    "      --list-clips   list the clips: number, name and title, and exit\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and the licence, and exit\n";

static const char voiceCall[] =
    "To play into a voice call and talk too: wirbulak --microphone --monitor, and\n"
    "choose \"Wirbulak microphone\" in the call. The full documentation (named at\n"
    "the end) tells more, under \"Playing into a voice call\".\n";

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

// Points to help as the platform's users ask for it; the status of a refusal.
static int pointToHelp() {
    const char *help = platformHelpSwitch != nullptr ? platformHelpSwitch : "--help";
    fprintf(stderr, "Try 'wirbulak %s'.\n", help);
    return 2;
}

static int refuse(const char *what, const char *argument) {
    fprintf(stderr, "wirbulak: %s '%s'\n", what, argument);
    return pointToHelp();
}

static int printOutputs(FILE *out) {
    return printOutputs("wirbulak", out);
}

// Lists the sound outputs or the microphones; a full disk or a closed pipe
// is an error.
static int listOutputs(int (*print)(FILE *)) {
    int status = print(stdout);
    if (status == 0 && (fflush(stdout) != 0 || ferror(stdout))) {
        fprintf(stderr, "wirbulak: write error: %s\n", strerror(errno));
        return 1;
    }
    return status;
}

static const struct option longOptions[] = {
    {"device", required_argument, nullptr, 'd'},
    {"monitor", optional_argument, nullptr, 'M'},
    {"volume", required_argument, nullptr, 'v'},
    {"monitor-volume", required_argument, nullptr, 'w'},
    {"microphone", optional_argument, nullptr, 'm'},
    {"list-devices", no_argument, nullptr, 'L'},
    {"list-microphones", no_argument, nullptr, 'l'},
    {"as-recorded", no_argument, nullptr, 'R'},
    {"player", required_argument, nullptr, 'P'},
    {"play", required_argument, nullptr, 'p'},
    {"stop", no_argument, nullptr, 'S'},
    {"list-clips", no_argument, nullptr, 'C'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The catalogue for scripts and key bindings: number, name, title.
static int listClips() {
    for (int32_t number = 1; number <= clipCount; number++)
        printf("%d\t%s\t%s\n", number, clipName(number).c_str(),
               titleOnOneLine(*findClip(number)).c_str());
    const char *const none[] = {nullptr};
    return answer(none);
}

static Setting fromVariable(const char *variable) {
    return variableSetting(variable, getenv(variable));
}

static const char *missingAfter(int option) {
    switch (option) {
    case 'P':
        return "missing player after";
    case 'p':
        return "missing clip after";
    case 'v':
    case 'w':
        return "missing volume after";
    default:
        return "missing sound output after";
    }
}

// A soundboard that runs but did not answer (stopped with Ctrl-Z) would
// have played the clip with its own player, outputs and volumes: the
// command takes each of them that its own options and variables leave open.
static void takeSoundboardSettings(OutputSettings &outputs, Setting &player) {
    const struct {
        const char *name;
        Setting *setting;
    } settings[] = {{"--player", &player},
                    {"--device", &outputs.device},
                    {"--volume", &outputs.volume},
                    {"--monitor", &outputs.monitor},
                    {"--monitor-volume", &outputs.monitorVolume}};
    bool given[sizeof settings / sizeof settings[0]];
    for (size_t i = 0; i < sizeof settings / sizeof settings[0]; i++)
        given[i] = settings[i].setting->given;
    for (const std::string &option : soundboardOptions()) {
        size_t equals = option.find('=');
        for (size_t i = 0; i < sizeof settings / sizeof settings[0]; i++)
            if (!given[i] && option.compare(0, equals, settings[i].name) == 0)
                *settings[i].setting =
                    optionSetting(equals == std::string::npos ? nullptr : &option[equals + 1]);
    }
}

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
    OutputSettings outputs = {fromVariable("WIRBULAK_DEVICE"), fromVariable("WIRBULAK_MONITOR"),
                              fromVariable("WIRBULAK_VOLUME"),
                              fromVariable("WIRBULAK_MONITOR_VOLUME"),
                              fromVariable("WIRBULAK_MICROPHONE")};
    Setting player = fromVariable("WIRBULAK_PLAYER");
    Setting asRecorded = fromVariable("WIRBULAK_AS_RECORDED");
    const char *clip = nullptr;
    bool stop = false;
    int option;
    while ((option = getopt_long(argc, arguments.data(), ":hd:", longOptions, nullptr)) != -1) {
        switch (option) {
        case 'd':
            outputs.device = optionSetting(optarg);
            break;
        case 'M':
            outputs.monitor = optionSetting(optarg);
            break;
        case 'm':
            outputs.microphone = optionSetting(optarg);
            break;
        case 'R':
            asRecorded = optionSetting(nullptr);
            break;
        case 'P':
            player = optionSetting(optarg);
            break;
        case 'v':
            outputs.volume = optionSetting(optarg);
            break;
        case 'w':
            outputs.monitorVolume = optionSetting(optarg);
            break;
        case 'p':
            clip = optarg;
            break;
        case 'S':
            stop = true;
            break;
        case 'C':
            return listClips();
        case 'h': {
            const char *const help[] = {usage,     playerHelp, moreUsage, platformHelpLine, "\n",
                                        voiceCall, "\n",       whereHelp, nullptr};
            return answer(help);
        }
        case 'V': {
            const char *const texts[] = {version, nullptr};
            return answer(texts);
        }
        case 'L':
            return listOutputs(printOutputs);
        case 'l':
            return listOutputs(printMicrophones);
        case ':':
            return refuse(missingAfter(optopt), arguments[optind - 1]);
        default: {
            // A long option is named whole; a letter alone, as others may
            // follow it in the same word.
            const char *word = arguments[optind - 1];
            char letter[] = {'-', static_cast<char>(optopt), '\0'};
            return refuse("unknown option", strncmp(word, "--", 2) == 0 ? word : letter);
        }
        }
    }
    if (optind < argc)
        return refuse("unexpected argument", arguments[optind]);
    if (clip != nullptr && stop) {
        fputs("wirbulak: --play and --stop do not go together\n", stderr);
        return pointToHelp();
    }
    int32_t clipNumber = clip != nullptr ? clipNamed(clip) : 0;
    if (clip != nullptr && clipNumber == 0) {
        fprintf(stderr,
                "wirbulak: no clip '%s': a number from 1 to %d, a name that --list-clips "
                "shows, or random\n",
                clip, clipCount);
        return pointToHelp();
    }
    // The player first: where the clips can play depends on it.
    if (player.given) {
        int status = choosePlayer(player.value.c_str(), player.from.c_str());
        if (status != 0)
            return status;
    }
    // The microphone is the soundboard's: a command's clip goes into the
    // one that runs, through it.
    if (clip != nullptr || stop)
        outputs.microphone = Setting();
    OutputChoice choice;
    if (!chooseFrom("wirbulak", outputs, choice))
        return pointToHelp();
    // A running soundboard plays on its own outputs: asking the sound
    // server for them would only delay the clip.
    int status = 0;
    if (stop) {
        askSoundboard(stopRequest, false, status);
        return status;
    }
    if (clipNumber != 0 && askSoundboard(playRequest(clipNumber).c_str(), true, status))
        return status;
    if (clipNumber != 0) {
        takeSoundboardSettings(outputs, player);
        if (player.given && (status = choosePlayer(player.value.c_str(), "")) != 0)
            return status;
        choice = OutputChoice();
        if (!chooseFrom("wirbulak", outputs, choice))
            return pointToHelp();
    }
    status = chooseSoundOutputs(choice);
    if (status != 0)
        return status;
    if (asRecorded.given)
        playClipsAsRecorded();
    if (clipNumber != 0)
        return playClipAlone(findClip(clipNumber)->file);
    measureClipsAhead();
    return runSoundboard;
}
