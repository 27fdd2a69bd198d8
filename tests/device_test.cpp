// The clips on the sound output the user names, through a real PulseAudio
// server of the test's own whose two null sinks stand for the outputs:
// "speakers", the default, and "cable" ("CABLE Input"), the way into a call.

#include "harness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

const std::string input = "1\n2\n7\n3\n3\n";

// A sandbox whose PATH holds one player and pactl, and the intro and clip 7
// as short tones.
struct OnePlayer {
    Sandbox sandbox;
    std::vector<std::string> environment;

    explicit OnePlayer(const char *player) {
        std::string players = sandbox.folder() + "/players", aud = sandbox.workDirectory() + "/aud";
        sandbox.removeClips();
        EXPECT_TRUE(runShell("mkdir -p '" + players + "' '" + aud + "' && ln -s \"$(command -v " +
                             player + ")\" \"$(command -v pactl)\" '" + players + "/'"))
            << player << " or pactl is not installed";
        EXPECT_TRUE(runShell("sox -n '" + aud + "/intro.mp3' synth 0.5 sine 440 && sox -n '" + aud +
                             "/dolary.mp3' synth 0.5 sine 660"));
        environment = sandbox.environment();
        environment[0] = "PATH=" + players;
        // mpv tries PipeWire before PulseAudio, and its client library
        // would say on its own that there is none.
        environment.push_back("PIPEWIRE_DEBUG=0");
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

// Each player, each way of naming the output, and none: the intro and the
// clip sound on that sink alone, and the screens are those of any run.
struct DeviceCase {
    const char *player;
    std::vector<std::string> arguments;
    const char *variable; // WIRBULAK_DEVICE, if set
    const char *heardOn, *silent;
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
};

TEST(Devices, EveryPlayerPlaysOnTheOutputNamedAndNowhereElse) {
    std::string screens = withoutPlayerMarkers(Sandbox().run(input).output);
    for (const DeviceCase &c : deviceCases) {
        SCOPED_TRACE(std::string(c.player) + " " + quotedWords(c.arguments) +
                     (c.variable ? std::string(" WIRBULAK_DEVICE=") + c.variable : ""));
        OnePlayer one(c.player);
        SoundServer server(one.sandbox);
        ASSERT_TRUE(server.started()) << "PulseAudio did not start";
        one.listenOn(server);
        Transcript transcript = one.run(c.arguments, c.variable);
        EXPECT_EQ(transcript.output, screens);
        EXPECT_TRUE(exitedWith(transcript, 0));
        EXPECT_GT(server.loudest(c.heardOn), 0.2) << "no sound on " << c.heardOn;
        EXPECT_EQ(server.loudest(c.silent), 0) << "sound on " << c.silent;
    }
}

// Refused before any screen and any sound, with what the user can do.
TEST(Devices, AnUnknownOrAmbiguousNameIsRefused) {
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
        SoundServer server(one.sandbox);
        ASSERT_TRUE(server.started()) << "PulseAudio did not start";
        one.listenOn(server);
        Transcript transcript = one.run(c.arguments, c.variable);
        EXPECT_EQ(transcript.output, c.message);
        EXPECT_TRUE(exitedWith(transcript, 2)) << transcript.status;
        EXPECT_EQ(server.loudest("speakers"), 0);
        EXPECT_EQ(server.loudest("cable"), 0);
    }
}

TEST(Devices, ListsTheOutputsWithTheDefaultMarked) {
    OnePlayer one("play");
    {
        SoundServer server(one.sandbox);
        ASSERT_TRUE(server.started()) << "PulseAudio did not start";
        std::vector<std::string> environment = one.environment;
        environment.push_back(server.environment()[0]);
        Transcript transcript =
            one.sandbox.runCommand("", {WIRBULAK_PATH, "--list-devices"}, environment);
        EXPECT_EQ(transcript.output, "* speakers  Speakers\n  cable     CABLE Input\n");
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
