// The call's microphone that `wirbulak --microphone` makes, on a real sound
// server of the tests' own, PulseAudio and PipeWire's: one server for all
// the cases of each, which is also how the cases show that each leaves the
// server as it found it. The user's microphone is a null sink, "voice",
// whose monitor is the default source; the user has made things of their
// own before (a null sink, a loopback, a remapped source), which stay.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char prompt[] = "3 - KONIEC\r\n\r\n? ";
const char generatorMenu[] = "3 - WROC\r\n\r\n? ";

// One server, with the user's own modules on it, and what it holds now.
struct UsersServer {
    Sandbox sandbox;
    SoundServer server;
    std::string tone;

    explicit UsersServer(ServerKind kind) : server(sandbox, kind), tone(sandbox.folder() + "/tone.wav") {
        EXPECT_TRUE(server.started()) << "the sound server did not start";
        EXPECT_TRUE(runShell("sox -n '" + tone + "' synth 0.5 sine 440 vol 0.5"));
        EXPECT_TRUE(server.shell(
            "pactl load-module module-null-sink sink_name=voice "
            "sink_properties=device.description=Voice > /dev/null && "
            "pactl load-module module-null-sink sink_name=owncable > /dev/null && "
            "pactl load-module module-loopback source=owncable.monitor sink=cable > /dev/null && "
            "pactl load-module module-remap-source master=voice.monitor source_name=ownmic "
            "> /dev/null && pactl set-default-source voice.monitor"));
    }

    // The modules, sinks and sources, and the defaults.
    std::string state() const {
        std::string file = sandbox.folder() + "/state";
        EXPECT_TRUE(server.shell("{ pactl list short modules; pactl list short sinks | cut -f1,2; "
                                 "pactl list short sources | cut -f1,2; pactl get-default-sink; "
                                 "pactl get-default-source; } > '" +
                                 file + "'"));
        return readFile(file);
    }

    // How many modules carry the mark of the soundboard `pid` (0: of any).
    int markedModules(pid_t pid = 0) const {
        std::string file = sandbox.folder() + "/count";
        std::string mark = "wirbulak.process=" + (pid != 0 ? std::to_string(pid) + "'" : "");
        server.shell("pactl list short modules | grep -c \"" + mark + "\" > '" + file + "'");
        return atoi(readFile(file).c_str());
    }

    double heardInMicrophone(const std::string &command, double enough) {
        return server.loudestWhile("wirbulak_microphone", command, enough);
    }
};

// A user of the server: the soundboard with SoX's play and pactl on PATH,
// and the intro and clip 7 as short tones.
struct User {
    Sandbox sandbox;
    std::string players;

    explicit User(const UsersServer &users) : players(sandbox.folder() + "/players") {
        std::string aud = sandbox.workDirectory() + "/aud";
        sandbox.removeClips();
        EXPECT_TRUE(runShell("mkdir -p '" + players + "' '" + aud +
                             "' && ln -s \"$(command -v play)\" \"$(command -v pactl)\" '" +
                             players + "/' && sox -n '" + aud +
                             "/intro.mp3' synth 0.3 sine 440 vol 0.5 && sox -n '" + aud +
                             "/dolary.mp3' synth 2 sine 660 vol 0.5"));
        sandbox.setVariable("PATH", players.c_str());
        sandbox.setVariable("XDG_RUNTIME_DIR",
                            users.server.environment()[0].substr(16).c_str());
    }

    // A command line of the user's, in their working folder, for a shell.
    std::string command(const std::string &arguments) const {
        return "cd '" + sandbox.workDirectory() + "' && PATH='" + players + "' HOME='" +
               sandbox.folder() + "' " + WIRBULAK_PATH + " " + arguments;
    }
};

// One server of each kind for all the cases, started by the first case
// that needs it.
class Microphone : public testing::TestWithParam<ServerKind> {
  protected:
    static std::map<ServerKind, std::unique_ptr<UsersServer>> servers;
    static void TearDownTestSuite() { servers.clear(); }

    UsersServer &users() {
        std::unique_ptr<UsersServer> &server = servers[GetParam()];
        if (!server)
            server = std::make_unique<UsersServer>(GetParam());
        return *server;
    }
};
std::map<ServerKind, std::unique_ptr<UsersServer>> Microphone::servers;

INSTANTIATE_TEST_SUITE_P(PulseAudio, Microphone, testing::Values(ServerKind::PulseAudio));
INSTANTIATE_TEST_SUITE_P(PipeWire, Microphone, testing::Values(ServerKind::PipeWire));

std::vector<std::string> soundboard(const std::vector<std::string> &arguments = {"--microphone"}) {
    std::vector<std::string> command = {WIRBULAK_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// While it runs, the microphone is there and the default source is still
// the user's; after every way out, the server is as it was.
TEST_P(Microphone, IsTakenAwayOnEveryWayOut) {
    UsersServer &server = users();
    const std::string before = server.state();
    const struct {
        const char *way;
        const char *keys; // typed at the main menu
        int signalNumber; // or sent
    } ways[] = {
        {"3 KONIEC", "3\nx", 0},         {"Ctrl-C at a prompt", "\x03", 0},
        {"Ctrl-\\ at a prompt", "\x1c", 0}, {"the end of the input", "\x04", 0},
        {"SIGTERM", "", SIGTERM},         {"SIGHUP", "", SIGHUP},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        User user(server);
        Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, soundboard());
        ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
        EXPECT_EQ(server.markedModules(terminal.pid()), 3) << server.state();
        EXPECT_TRUE(server.server.shell(
            "pactl list short sources | cut -f2 | grep -qx wirbulak_microphone && "
            "pactl get-default-source | grep -qx voice.monitor"))
            << server.state();
        if (way.signalNumber != 0)
            terminal.sendSignal(way.signalNumber);
        else
            terminal.type(way.keys);
        terminal.exitStatus();
        EXPECT_EQ(server.state(), before);
    }
}

// The user's voice and the clips, from the menus and from outside, are
// heard in it, the voice at its own level; the speakers are not.
TEST_P(Microphone, CarriesTheVoiceAndTheClips) {
    UsersServer &server = users();
    User user(server);
    Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, soundboard());
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
    std::string speak = "paplay -d voice '" + server.tone + "'";
    double own = server.server.loudestWhile("voice.monitor", speak, 0.2);
    ASSERT_GT(own, 0.2) << "the user's microphone does not work";
    EXPECT_NEAR(server.heardInMicrophone(speak, 0.95 * own), own, 0.05 * own)
        << "the voice is not heard at its own level";
    EXPECT_GT(server.heardInMicrophone(user.command("--play=7"), 0.1), 0.1)
        << "a clip from outside is not heard";
    // The clip lasts long enough for the recording to start after it.
    terminal.type("1\n");
    ASSERT_TRUE(terminal.waitFor(generatorMenu));
    terminal.type("2\n");
    ASSERT_TRUE(terminal.waitFor("? "));
    terminal.type("7\n");
    EXPECT_GT(server.heardInMicrophone("true", 0.1), 0.1) << "a clip from the menu is not heard";
    ASSERT_TRUE(terminal.waitFor(generatorMenu)) << "the clip does not end";
    EXPECT_LT(server.heardInMicrophone("paplay -d speakers '" + server.tone + "'", 0.01), 0.01)
        << "the microphone hears the speakers";
    terminal.type("3\n3\nx");
    int status = terminal.exitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
