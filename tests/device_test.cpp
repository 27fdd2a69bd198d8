// The clips on the sound outputs the user names, through a real sound
// server of the test's own, PulseAudio and PipeWire's, whose sinks stand
// for the outputs: "speakers", the default, and "cable" ("CABLE Input"), the
// way into a call.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

namespace {

const std::string input = "1\n2\n7\n3\n3\n";

// A sandbox whose PATH holds one player and pactl, and the intro and clip 7
// as short tones.
struct OnePlayer {
    Sandbox sandbox;
    std::string players; // the folder of PATH, with the player and pactl
    std::vector<std::string> environment;

    explicit OnePlayer(const char *player) : players(sandbox.folder() + "/players") {
        std::string aud = sandbox.workDirectory() + "/aud";
        sandbox.removeClips();
        EXPECT_TRUE(runShell("mkdir -p '" + players + "' '" + aud + "' && ln -s \"$(command -v " +
                             player + ")\" \"$(command -v pactl)\" '" + players + "/'"))
            << player << " or pactl is not installed";
        // At half the full scale, so that no decoder clips them.
        EXPECT_TRUE(runShell("sox -n '" + aud +
                             "/intro.mp3' synth 0.5 sine 440 vol 0.5 && sox -n '" + aud +
                             "/dolary.mp3' synth 0.5 sine 660 vol 0.5"));
        environment = sandbox.environment();
        environment[0] = "PATH=" + players;
        // mpv tries PipeWire before PulseAudio, and its client library
        // would say on its own that there is none.
        environment.push_back("PIPEWIRE_DEBUG=0");
    }

    // A desktop in German: pactl, among others, speaks it.
    void translate() {
        std::string locales = sandbox.folder() + "/locales";
        EXPECT_TRUE(runShell("mkdir -p '" + locales + "' && localedef -i de_DE -f UTF-8 '" +
                             locales + "/de_DE.UTF-8'"));
        environment.erase(std::remove(environment.begin(), environment.end(), "LC_ALL=C"),
                          environment.end());
        environment.push_back("LOCPATH=" + locales);
        environment.push_back("LANG=de_DE.UTF-8");
    }

    // The program in a terminal, which takes the sandbox's own variables,
    // with the one player, on the server.
    void inTerminalOn(const SoundServer &server) {
        sandbox.setVariable("PATH", players.c_str());
        sandbox.setVariable("PIPEWIRE_DEBUG", "0");
        sandbox.setVariable("XDG_RUNTIME_DIR", server.environment()[0].substr(16).c_str());
    }

    // Runs to come play on the server, which records from now on.
    void listenOn(SoundServer &server) {
        for (const std::string &variable : server.environment())
            environment.push_back(variable);
        server.record();
    }

    Transcript run(const std::vector<std::string> &arguments, const char *device = nullptr) {
        std::vector<std::string> command = {WIRBULAK_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<std::string> variables = environment;
        if (device != nullptr)
            variables.push_back(std::string("WIRBULAK_DEVICE=") + device);
        return sandbox.runCommand(input, command, variables);
    }
};

bool exitedWith(const Transcript &transcript, int status) {
    return WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == status;
}

// Each test runs on both servers.
class Devices : public testing::TestWithParam<ServerKind> {};

INSTANTIATE_TEST_SUITE_P(Servers, Devices,
                         testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const testing::TestParamInfo<ServerKind> &info) {
                             return info.param == ServerKind::PulseAudio ? "PulseAudio"
                                                                         : "PipeWire";
                         });

#define START_SERVER(server, sandbox)                                                              \
    SoundServer server(sandbox, GetParam());                                                       \
    ASSERT_TRUE(server.started()) << "the sound server did not start"

// Each player, each way of naming the output, and none: the intro and the
// clip sound on that sink alone, and the screens are those of any run.
// A user's own choice of sink for the player (AUDIODEV, PULSE_SINK) gives
// way to the one made here, and a translated desktop changes nothing.
struct DeviceCase {
    const char *player;
    std::vector<std::string> arguments;
    const char *variable; // WIRBULAK_DEVICE, if set
    const char *heardOn, *silent;
    const char *usersOwn = nullptr; // a variable the user had set
    bool translated = false;
};

const DeviceCase deviceCases[] = {
    {"play", {"--device", "cable"}, nullptr, "cable", "speakers"},
    {"mpg123", {"--device=cable"}, nullptr, "cable", "speakers"},
    {"ffplay", {"-d", "cable input"}, nullptr, "cable", "speakers"},
    {"mpv", {}, "cable", "cable", "speakers"},
    {"play", {}, "\"cable input\"", "cable", "speakers"},       // as cmd's set keeps it
    {"play", {"-d", "CABLE"}, "speakers", "cable", "speakers"}, // the option wins
    {"play", {}, nullptr, "speakers", "cable"},
    {"mpg123", {}, nullptr, "speakers", "cable"},
    {"ffplay", {}, "", "speakers", "cable"}, // an empty variable names nothing
    {"mpv", {}, nullptr, "speakers", "cable"},
    {"play", {"-d", "cable"}, nullptr, "cable", "speakers", "AUDIODEV=speakers"},
    {"ffplay", {"-d", "cable"}, nullptr, "cable", "speakers", "PULSE_SINK=speakers"},
    {"play", {}, nullptr, "cable", "speakers", "AUDIODEV=cable"}, // theirs, where none is named
    {"mpg123", {"-d", "cable input"}, nullptr, "cable", "speakers", nullptr, true},
};

TEST_P(Devices, EveryPlayerPlaysOnTheOutputNamedAndNowhereElse) {
    std::string screens = withoutPlayerMarkers(Sandbox().run(input).output);
    for (const DeviceCase &c : deviceCases) {
        SCOPED_TRACE(std::string(c.player) + " " + quotedWords(c.arguments) +
                     (c.variable ? std::string(" WIRBULAK_DEVICE=") + c.variable : "") +
                     (c.usersOwn ? std::string(" ") + c.usersOwn : "") +
                     (c.translated ? " in German" : ""));
        OnePlayer one(c.player);
        if (c.usersOwn != nullptr)
            one.environment.push_back(c.usersOwn);
        if (c.translated)
            one.translate();
        START_SERVER(server, one.sandbox);
        one.listenOn(server);
        Transcript transcript = one.run(c.arguments, c.variable);
        EXPECT_EQ(transcript.output, screens);
        EXPECT_TRUE(exitedWith(transcript, 0));
        EXPECT_GT(server.loudest(c.heardOn), 0.2) << "no sound on " << c.heardOn;
        EXPECT_EQ(server.loudest(c.silent), 0) << "sound on " << c.silent;
    }
}

// Every clip on two outputs at once, each at its own volume: the call's
// and the user's. A volume of 50 gives half the amplitude of 100 (its RMS
// within 10 %).
struct MonitorCase {
    const char *player;
    std::vector<std::string> arguments;
    const char *variable; // WIRBULAK_MONITOR, if set
    const char *quieter;  // at 50, the other at 100
};

const MonitorCase monitorCases[] = {
    {"play", {"-d", "cable", "--monitor", "--monitor-volume=50"}, nullptr, "speakers"},
    {"play", {"--monitor=cable", "--volume=50"}, nullptr, "speakers"},
    {"mpg123", {"-d", "cable", "--monitor", "--volume=50"}, nullptr, "cable"},
    {"mpg123", {"--monitor-volume", "50"}, "cable input", "cable"},
    {"ffplay", {"--device=cable", "--monitor", "--monitor-volume=50"}, nullptr, "speakers"},
    {"ffplay", {"--volume=50"}, "CABLE", "speakers"},
    {"mpv", {"-d", "cable", "--monitor=speakers", "--volume=50"}, nullptr, "cable"},
    {"mpv", {"--monitor=cable", "--monitor-volume=50"}, nullptr, "cable"},
};

TEST_P(Devices, EveryPlayerPlaysOnBothOutputsTogetherEachAtItsVolume) {
    std::string screens = withoutPlayerMarkers(Sandbox().run(input).output);
    for (const MonitorCase &c : monitorCases) {
        SCOPED_TRACE(std::string(c.player) + " " + quotedWords(c.arguments) +
                     (c.variable ? std::string(" WIRBULAK_MONITOR=") + c.variable : ""));
        OnePlayer one(c.player);
        if (c.variable != nullptr)
            one.environment.push_back(std::string("WIRBULAK_MONITOR=") + c.variable);
        START_SERVER(server, one.sandbox);
        one.listenOn(server);
        Transcript transcript = one.run(c.arguments);
        EXPECT_EQ(transcript.output, screens);
        EXPECT_TRUE(exitedWith(transcript, 0));
        expectBothOutputs(server, c.quieter);
    }
}

// A clip is as loud on the default output as on the same output named, for
// mono and stereo clips alike, with each player: a mono clip on a stereo
// output ("tap" here) on both of its channels at the clip's own amplitude.
TEST_P(Devices, EveryPlayerIsAsLoudOnTheDefaultOutputAsOnItNamed) {
    const struct {
        const char *player;
        int channels;
    } cases[] = {{"play", 1}, {"mpg123", 1}, {"ffplay", 1}, {"mpv", 1}, {"play", 2}, {"mpv", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.player) + (c.channels == 1 ? " mono" : " stereo"));
        OnePlayer one(c.player);
        std::string aud = one.sandbox.workDirectory() + "/aud";
        ASSERT_TRUE(runShell("sox -n -c " + std::to_string(c.channels) + " '" + aud +
                             "/dolary.mp3' synth 0.5 sine 660 vol 0.5"));
        START_SERVER(server, one.sandbox);
        ASSERT_TRUE(server.shell("pactl set-default-sink tap"));
        one.listenOn(server);
        ASSERT_TRUE(exitedWith(one.run({}), 0));
        SoundServer::Heard byDefault = server.heard("tap");
        server.record();
        ASSERT_TRUE(exitedWith(one.run({"-d", "tap"}), 0));
        SoundServer::Heard named = server.heard("tap");
        ASSERT_GE(byDefault.firstSound, 0) << "no sound on the default output";
        ASSERT_GE(named.firstSound, 0) << "no sound on the output named";
        EXPECT_NEAR(byDefault.rms / named.rms, 1, 0.1)
            << "RMS " << byDefault.rms << " on the default output, " << named.rms << " named";
    }
}

// The same output named twice plays once: at the first one's volume, 40
// here, where twice would add up to more.
TEST_P(Devices, TheSameOutputTwicePlaysOnce) {
    const struct {
        std::vector<std::string> arguments;
        const char *heardOn, *silent;
    } cases[] = {
        {{"-d", "speakers", "--monitor", "--volume=40"}, "speakers", "cable"},
        {{"--monitor=SPEAKERS", "--volume=40"}, "speakers", "cable"},
        {{"-d", "cable", "--monitor=cable input", "--volume=40"}, "cable", "speakers"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(quotedWords(c.arguments));
        OnePlayer one("play");
        START_SERVER(server, one.sandbox);
        one.listenOn(server);
        Transcript transcript = one.run(c.arguments);
        EXPECT_TRUE(exitedWith(transcript, 0));
        double peak = server.loudest(c.heardOn);
        EXPECT_GT(peak, 0.15);
        EXPECT_LT(peak, 0.25);
        EXPECT_EQ(server.loudest(c.silent), 0);
    }
}

// From the hold of a clip that failed, picked from the list, back to the
// generator menu and out through the exit screen, with status 0.
void fromTheHoldToTheEnd(Terminal &terminal) {
    ASSERT_TRUE(terminal.waitFor("Wcisnij przycisk..."));
    terminal.type("k");
    ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
    terminal.type("3\n3\n");
    ASSERT_TRUE(terminal.waitFor("Wcisnij dowolny klawisz aby wyjsc..."));
    terminal.type("k");
    EXPECT_TRUE(exitedWith({"", terminal.exitStatus()}, 0));
}

// With a monitor, in a terminal: Ctrl-C stops both players, and where one
// fails, its reason stays on the screen as without a monitor. Fake players:
// each says where it plays (SoX's play learns the sink from AUDIODEV).
TEST(DevicesInATerminal, CtrlCStopsBothAndAFailureOnEitherShows) {
    for (const std::string failing : {"cable", "speakers"}) {
        SCOPED_TRACE("failing on " + failing);
        Sandbox sandbox;
        sandbox.setPlayerBody("[ \"$last\" = aud/intro.mp3 ] && exit 0\n"
                              "echo \"[on $AUDIODEV]\" >&2\n"
                              "if [ \"$last\" = aud/cebula.mp3 ]; then\n"
                              "  [ \"$AUDIODEV\" = " +
                              failing +
                              " ] && { echo \"no $AUDIODEV\" >&2; exit 1; }\n"
                              "  exit 0\n"
                              "fi\n"
                              "trap 'exit 1' INT\n"
                              "sleep 60 & wait $!\n");
        SoundServer server(sandbox);
        ASSERT_TRUE(server.started()) << "PulseAudio did not start";
        sandbox.setVariable("XDG_RUNTIME_DIR", server.environment()[0].substr(16).c_str());
        Terminal terminal(sandbox, Wiring::AllOnTerminal, {},
                          {WIRBULAK_PATH, "-d", "cable", "--monitor"});
        ASSERT_TRUE(terminal.waitFor("3 - KONIEC\r\n\r\n? "));
        terminal.type("1\n2\n7\n");
        // Both players run, whichever of the two says so first.
        ASSERT_TRUE(terminal.waitFor("[on ") && terminal.waitFor("[on "));
        ASSERT_TRUE(terminal.waitFor("]\r\n"));
        EXPECT_NE(terminal.output.find("[on cable]"), std::string::npos);
        EXPECT_NE(terminal.output.find("[on speakers]"), std::string::npos);
        terminal.type("\x03");
        ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? ")) << "not both stopped";
        terminal.type("2\n4\n");
        ASSERT_TRUE(terminal.waitFor("no " + failing + "\r\n"));
        ASSERT_NO_FATAL_FAILURE(fromTheHoldToTheEnd(terminal));
    }
}

// An output that goes away while the program runs (its sink unloaded)
// fails the clip with a message naming it, and the hold of any failed clip;
// the clip never plays on another output instead, on either server, with
// any player. A monitor that went away fails the same way, and the first
// output still plays.
TEST_P(Devices, AClipFailsWhereItsOutputHasGoneAndPlaysNowhereElse) {
    const struct {
        const char *player;
        std::vector<std::string> arguments;
        bool speakersPlay;
    } cases[] = {
        {"play", {"-d", "cable"}, false},      {"mpg123", {"-d", "cable input"}, false},
        {"ffplay", {"-d", "cable"}, false},    {"mpv", {"-d", "cable"}, false},
        {"play", {"--monitor=cable"}, true},   {"mpg123", {"--monitor=cable"}, true},
        {"ffplay", {"--monitor=cable"}, true}, {"mpv", {"--monitor=cable"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.player) + " " + quotedWords(c.arguments));
        OnePlayer one(c.player);
        START_SERVER(server, one.sandbox);
        one.inTerminalOn(server);
        std::vector<std::string> command = {WIRBULAK_PATH};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        Terminal terminal(one.sandbox, Wiring::AllOnTerminal, {}, command);
        ASSERT_TRUE(terminal.waitFor("3 - KONIEC\r\n\r\n? ")) << terminal.output;
        ASSERT_TRUE(server.shell("pactl list short modules | grep 'sink_name=cable ' | cut -f1 | "
                                 "xargs -r pactl unload-module && "
                                 "! pactl list short sinks | grep -q cable"));
        server.record();
        terminal.type("1\n2\n7\n");
        ASSERT_TRUE(terminal.waitFor("wirbulak: no sound output named 'cable' any more\r\n"))
            << terminal.unmatched();
        ASSERT_NO_FATAL_FAILURE(fromTheHoldToTheEnd(terminal));
        if (c.speakersPlay)
            EXPECT_GT(server.loudest("speakers"), 0.2) << "the first output did not play";
        else
            EXPECT_EQ(server.loudest("speakers"), 0) << "the clip played on the speakers";
    }
}

// Refused before any screen and any sound, with what the user can do.
TEST_P(Devices, AnUnknownOrAmbiguousNameIsRefused) {
    const struct {
        std::vector<std::string> arguments;
        const char *variable;
        std::string message;
    } cases[] = {
        {{"--device", "nosuch"},
         nullptr,
         "wirbulak: no sound output named 'nosuch'\nTry 'wirbulak --list-devices'.\n"},
        {{},
         "nosuch",
         "wirbulak: no sound output named 'nosuch' (WIRBULAK_DEVICE)\nTry 'wirbulak "
         "--list-devices'.\n"},
        {{"-d", ""},
         nullptr,
         "wirbulak: no sound output named ''\nTry 'wirbulak --list-devices'.\n"},
        {{"-d", "e"},
         nullptr,
         // Broken at a space to fit 80 columns, as every message is.
         "wirbulak: sound output 'e' is ambiguous; possibilities: 'Speakers' 'CABLE\nInput'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? c.variable : c.arguments.back());
        OnePlayer one("play");
        START_SERVER(server, one.sandbox);
        one.listenOn(server);
        Transcript transcript = one.run(c.arguments, c.variable);
        EXPECT_EQ(transcript.output, c.message);
        EXPECT_TRUE(exitedWith(transcript, 2)) << transcript.status;
        EXPECT_EQ(server.loudest("speakers"), 0);
        EXPECT_EQ(server.loudest("cable"), 0);
    }
}

TEST_P(Devices, ListsTheOutputsWithTheDefaultMarked) {
    OnePlayer one("play");
    one.translate();
    {
        START_SERVER(server, one.sandbox);
        std::vector<std::string> environment = one.environment;
        environment.push_back(server.environment()[0]);
        Transcript transcript =
            one.sandbox.runCommand("", {WIRBULAK_PATH, "--list-devices"}, environment);
        EXPECT_EQ(transcript.output,
                  "  tap       Tap\n* speakers  Speakers\n  cable     CABLE Input\n");
        EXPECT_TRUE(exitedWith(transcript, 0));
    }
    // Without a server, for listing or for choosing.
    std::vector<std::string> environment = one.environment;
    environment.push_back("XDG_RUNTIME_DIR=" + one.sandbox.folder());
    for (const char *option : {"--list-devices", "--device=cable"}) {
        SCOPED_TRACE(option);
        Transcript transcript = one.sandbox.runCommand("", {WIRBULAK_PATH, option}, environment);
        EXPECT_EQ(
            transcript.output,
            "wirbulak: no PulseAudio or PipeWire server answered: no sound output to choose\n");
        EXPECT_TRUE(exitedWith(transcript, 1));
    }
}

// The README's shell commands in the block after the line that begins with
// `after`.
std::string readmeBlock(const std::string &after) {
    std::string readme = readFile(SOURCE_DIR "/README.md");
    size_t start = readme.find("```\n", readme.find("\n" + after)) + 4;
    return readme.substr(start, readme.find("```\n", start) - start);
}

// The README's virtual microphone mixes the user's own microphone (the
// default source) and the soundboard's output, on either server, and leaves
// the default source as it was; its undo takes away what it made, and
// nothing of the user's own.
TEST_P(Devices, TheVirtualMicrophoneRecipeWorks) {
    Sandbox sandbox;
    START_SERVER(server, sandbox);
    std::string tone = sandbox.folder() + "/tone.wav";
    ASSERT_TRUE(runShell("sox -n '" + tone + "' synth 0.5 sine 440 vol 0.5"));
    // A user's own virtual cable and loopback, made before, as OBS's users
    // have them: the undo leaves them, and the default output, alone.
    ASSERT_TRUE(server.shell(
        "pactl load-module module-null-sink sink_name=owncable > /dev/null && "
        "pactl load-module module-loopback source=owncable.monitor sink=cable > /dev/null && "
        "pactl get-default-sink > '" +
        sandbox.folder() + "/default-sink'"));
    // The microphone stands in the default source the server chose itself: a
    // sink's monitor, which the servers rank below any other source, so that
    // PipeWire makes the new virtual microphone the default in its place.
    std::string mic = sandbox.folder() + "/mic";
    ASSERT_TRUE(server.shell("pactl get-default-source > '" + mic + "'"));
    mic = readFile(mic);
    ASSERT_EQ(mic.substr(mic.size() - 9), ".monitor\n") << mic;
    std::string voice = mic.substr(0, mic.size() - 9); // what it hears is played there
    mic.pop_back();
    ASSERT_TRUE(server.shell("pactl load-module module-null-sink sink_name=soundboard "
                             "sink_properties=device.description=Soundboard > /dev/null"));
    ASSERT_TRUE(server.shell(readmeBlock("What `--microphone` does, by hand") + "> /dev/null"));
    EXPECT_TRUE(server.shell("pactl get-default-source | grep -qx " + mic));
    EXPECT_GT(server.loudestWhile("soundboard-mic", "paplay -d " + voice + " '" + tone + "'", 0.1),
              0.1)
        << "the microphone is not heard";
    EXPECT_GT(server.loudestWhile("soundboard-mic", "paplay -d soundboard '" + tone + "'", 0.1),
              0.1)
        << "the soundboard is not heard";
    ASSERT_TRUE(server.shell(readmeBlock("It works on PulseAudio and on PipeWire alike")));
    EXPECT_TRUE(server.shell("! pactl list short modules | grep -e module-remap-source -e callmix "
                             "-e soundboard"))
        << "the undo left some of the recipe";
    EXPECT_TRUE(server.shell("pactl list short modules | grep -q 'source=owncable.monitor' && "
                             "pactl list short sinks | grep -q owncable && "
                             "pactl list short sinks | grep -q tap"))
        << "the undo took the user's own modules";
    EXPECT_TRUE(
        server.shell("pactl get-default-sink | cmp -s - '" + sandbox.folder() + "/default-sink'"))
        << "the default output moved";
}

// macOS's afplay plays on the system's output alone: a stand-in for it.
TEST(Devices, WithAfplayTheChoiceIsRefused) {
    Sandbox sandbox;
    std::string players = sandbox.folder() + "/players";
    ASSERT_TRUE(runShell("mkdir '" + players + "'"));
    writeFile(players + "/afplay", "#!/bin/sh\necho played\n", 0755);
    std::vector<std::string> environment = sandbox.environment();
    environment[0] = "PATH=" + players;
    Transcript transcript = sandbox.runCommand(input, {WIRBULAK_PATH, "-d", "cable"}, environment);
    EXPECT_EQ(transcript.output, "wirbulak: afplay plays on the system's sound output only; "
                                 "--device needs play, mpg123, ffplay or mpv\n");
    EXPECT_TRUE(exitedWith(transcript, 2));
}

} // namespace
