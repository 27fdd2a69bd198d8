// The command-line options: --help and --version answer on standard output,
// anything else is refused on standard error, and none of them plays a clip
// or touches the screen.

#include "harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>

namespace {

struct OptionCase {
    std::vector<std::string> arguments;
    const char *outputStart; // what standard output starts with
    std::string error;       // all of standard error
    int status;
};

const std::string version = "wirbulak " PROJECT_VERSION_TEXT "\n";
const char usage[] = "Usage: wirbulak [OPTION]...\n";

std::string refused(const std::string &argument) {
    return "wirbulak: unknown option '" + argument + "'\nTry 'wirbulak --help'.\n";
}

std::string unexpected(const std::string &argument) {
    return "wirbulak: unexpected argument '" + argument + "'\nTry 'wirbulak --help'.\n";
}

// As GNU programs: the first option that asks for something answers, an
// unknown one before it is refused, and arguments that are not options may
// stand anywhere but are refused unless an option answered.
const OptionCase optionCases[] = {
    {{"--help"}, usage, "", 0},
    {{"-h"}, usage, "", 0},
    {{"--he"}, usage, "", 0},
    {{"--vers"}, version.c_str(), "", 0},
    {{"--help=x"}, "", refused("--help=x"), 2},
    {{"--versions"}, "", refused("--versions"), 2},
    {{"--version"}, version.c_str(), "", 0},
    {{"--version", "--help"}, version.c_str(), "", 0},
    {{"--help", "--version"}, usage, "", 0},
    {{"--help", "-x"}, usage, "", 0},
    {{"extra", "--help"}, usage, "", 0},
    {{"--bogus"}, "", refused("--bogus"), 2},
    {{"-x", "--help"}, "", refused("-x"), 2},
    {{"extra"}, "", unexpected("extra"), 2},
    {{"7", "8"}, "", unexpected("7"), 2},
    {{"-"}, "", unexpected("-"), 2},
    {{"/?"}, "", unexpected("/?"), 2},
    {{""}, "", unexpected(""), 2},
    {{"--", "--help"}, "", unexpected("--help"), 2},
    {{"--device"},
     "",
     "wirbulak: missing sound output after '--device'\nTry 'wirbulak --help'.\n",
     2},
    {{"-d"}, "", "wirbulak: missing sound output after '-d'\nTry 'wirbulak --help'.\n", 2},
    {{"--device", "cable", "--help"}, usage, "", 0},
    {{"--player"}, "", "wirbulak: missing player after '--player'\nTry 'wirbulak --help'.\n", 2},
    {{"--volume"}, "", "wirbulak: missing volume after '--volume'\nTry 'wirbulak --help'.\n", 2},
    {{"--monitor-volume=200"},
     "",
     "wirbulak: volume '200' is not a whole number from 0 to 100\nTry 'wirbulak --help'.\n",
     2},
    {{"--volume=50%", "--help"}, usage, "", 0},
};

// Runs the program with the arguments, keeping only one of its streams.
Transcript runKeeping(const Sandbox &sandbox, const std::vector<std::string> &arguments,
                      const char *redirection) {
    std::vector<std::string> command = {
        "sh", "-c", std::string("exec \"$0\" \"$@\" ") + redirection, WIRBULAK_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return sandbox.runCommand("3\n", command, sandbox.environment());
}

TEST(Options, AnswerAndEndWithoutPlayingOrClearing) {
    for (const OptionCase &c : optionCases) {
        SCOPED_TRACE(quotedWords(c.arguments));
        Sandbox sandbox;
        Transcript output = runKeeping(sandbox, c.arguments, "2> /dev/null");
        Transcript error = runKeeping(sandbox, c.arguments, "2>&1 > /dev/null");
        EXPECT_EQ(output.output.substr(0, strlen(c.outputStart)), c.outputStart);
        EXPECT_EQ(output.output.empty(), *c.outputStart == '\0') << output.output;
        EXPECT_EQ(error.output, c.error);
        EXPECT_TRUE(WIFEXITED(output.status) && WEXITSTATUS(output.status) == c.status);
        EXPECT_EQ(output.output.find('\f'), std::string::npos);
        EXPECT_TRUE(sandbox.playerLog().empty()) << "a clip was played";
    }
}

// "--" ends the options: with nothing after it, the soundboard runs.
TEST(Options, DoubleDashAloneRunsTheSoundboard) {
    Sandbox sandbox;
    Transcript transcript = sandbox.runCommand("3\n", {WIRBULAK_PATH, "--"}, sandbox.environment());
    EXPECT_NE(transcript.output.find("Dzieki za uzywanie!!!"), std::string::npos)
        << transcript.output;
    EXPECT_TRUE(WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == 0);
    EXPECT_EQ(sandbox.playerLog().size(), 1u) << "the intro did not play";
}

// An answer that cannot be written, as into a full disk, is an error.
TEST(Options, AWriteErrorIsReported) {
    for (const char *option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        Sandbox sandbox;
        Transcript transcript = runKeeping(sandbox, {option}, "> /dev/full");
        EXPECT_EQ(transcript.output, "wirbulak: write error: No space left on device\n");
        EXPECT_TRUE(WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == 1);
    }
}

// The help says what the program is, its options, where it finds its clips
// and where the full documentation is; the version names the licence.
TEST(Options, HelpAndVersionSayWhatTheyShould) {
    Sandbox sandbox;
    std::string help = runKeeping(sandbox, {"--help"}, "").output;
    for (const char *part : {"soundboard",
                             "--help",
                             "--version",
                             "--device=NAME",
                             "--list-devices",
                             "WIRBULAK_DEVICE",
                             "--player=NAME",
                             "WIRBULAK_PLAYER",
                             "voice call",
                             "--monitor[=NAME]",
                             "WIRBULAK_MONITOR",
                             "--volume=PERCENT",
                             "--monitor-volume=PERCENT",
                             "WIRBULAK_VOLUME",
                             "aud/",
                             "$XDG_DATA_HOME",
                             "installed",
                             "play",
                             "man 6 wirbulak",
                             "--play=CLIP",
                             "--stop",
                             "--list-clips"})
        EXPECT_NE(help.find(part), std::string::npos) << part << " is not in:\n" << help;
    std::string licence = runKeeping(sandbox, {"--version"}, "").output.substr(version.size());
    EXPECT_NE(licence.find("MIT"), std::string::npos) << licence;
}

// The command line of a player's first start (the intro's), or the start
// of the refusal where the options are refused before any screen.
struct CommandCase {
    std::vector<std::string> arguments;
    std::vector<std::string> variables; // of the environment, NAME=VALUE
    const char *played;
    int status;
};

// Runs each case in a sandbox whose PATH has copies of its fake play under
// the names of other players, found after it.
void expectCommands(const std::vector<CommandCase> &cases,
                    const std::vector<std::string> &otherPlayers) {
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(quotedWords(c.arguments) + " " + quotedWords(c.variables));
        Sandbox sandbox;
        for (const std::string &player : otherPlayers)
            ASSERT_TRUE(runShell("cp '" + sandbox.folder() + "/bin/play' '" + sandbox.folder() +
                                 "/bin/" + player + "'"));
        std::vector<std::string> environment = sandbox.environment();
        environment.insert(environment.end(), c.variables.begin(), c.variables.end());
        std::vector<std::string> command = {WIRBULAK_PATH};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        Transcript transcript = sandbox.runCommand("3\n3\n", command, environment);
        EXPECT_TRUE(WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == c.status);
        std::vector<std::string> log = sandbox.playerLog();
        if (c.status == 0) {
            ASSERT_EQ(log.size(), 1u) << "not the intro alone, once";
            EXPECT_EQ(log[0], c.played);
        } else {
            EXPECT_TRUE(log.empty()) << "a clip was played";
            EXPECT_EQ(transcript.output.find(c.played), 0u) << transcript.output;
            EXPECT_EQ(transcript.output.find('\f'), std::string::npos) << "a screen was drawn";
        }
    }
}

// --player, or WIRBULAK_PLAYER, picks one of the players the program knows
// where another comes first on PATH (the sandbox's own play); the option wins
// over the variable. A name it does not know, or one that is not installed,
// is refused before any screen, with the players there are.
TEST(Options, ThePlayerOfOnesChoice) {
    expectCommands(
        {
            {{"--player=mpg123"}, {}, "<-q><--no-control><aud/intro.mp3>", 0},
            {{}, {"WIRBULAK_PLAYER=mpg123"}, "<-q><--no-control><aud/intro.mp3>", 0},
            {{"--player", "play"}, {"WIRBULAK_PLAYER=mpg123"}, "<-q><aud/intro.mp3>", 0},
            {{"--player=vlc"}, {}, "wirbulak: unknown player 'vlc'; installed: play, mpg123", 2},
            {{},
             {"WIRBULAK_PLAYER=\"vlc\""},
             "wirbulak: unknown player 'vlc' (WIRBULAK_PLAYER); installed: play",
             2},
            {{"--player=afplay"},
             {},
             "wirbulak: player 'afplay' is not installed; installed: play",
             2},
        },
        {"mpg123"});
}

// A volume is the amplitude in percent, in each player's own terms; at 100
// the command is as without one. Anything but a whole number from 0 to 100
// is refused before any screen. A monitor on the default output, where the
// clips play anyway, adds no second player.
TEST(Options, TheVolumeInEachPlayersOwnTerms) {
    const char *refusal = "wirbulak: volume '";
    expectCommands(
        {
            {{"--volume=50"}, {}, "<-q><-v><0.5><aud/intro.mp3>", 0},
            {{"--volume", "7"}, {}, "<-q><-v><0.07><aud/intro.mp3>", 0},
            {{"--volume=100"}, {}, "<-q><aud/intro.mp3>", 0},
            {{}, {"WIRBULAK_VOLUME=050"}, "<-q><-v><0.5><aud/intro.mp3>", 0},
            {{"--volume=50", "--monitor"}, {}, "<-q><-v><0.5><aud/intro.mp3>", 0},
            {{"--monitor-volume=50"}, {}, "<-q><aud/intro.mp3>", 0},
            {{"--player=mpg123", "--volume=50"},
             {},
             "<-q><--no-control><-f><16384><aud/intro.mp3>",
             0},
            {{"--player=ffplay", "--volume=25"},
             {},
             "<-nodisp><-autoexit><-loglevel><error><-af><volume=0.25><aud/intro.mp3>",
             0},
            {{"--player=mpv", "--volume=0"},
             {},
             "<--no-video><--no-input-terminal><--msg-level=all=error><--no-msg-color>"
             "<--ao=pulse,><--af=lavfi=[volume=0]><aud/intro.mp3>",
             0},
            {{"--volume=101"}, {}, refusal, 2},
            {{"--volume=-1"}, {}, refusal, 2},
            {{"--volume=50%"}, {}, refusal, 2},
            {{"--volume="}, {}, refusal, 2},
            {{"--monitor-volume=99999999999999999999"}, {}, refusal, 2},
            {{}, {"WIRBULAK_MONITOR_VOLUME=half"}, refusal, 2},
        },
        {"mpg123", "ffplay", "mpv"});
}

} // namespace
