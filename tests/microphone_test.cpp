// The call's microphone that `wirbulak --microphone` makes, on a real sound
// server of the tests' own, PulseAudio and PipeWire's: one server for all
// the cases of each, which is also how the cases show that each leaves the
// server as it found it. The user's microphone is a null sink, "voice",
// whose monitor the soundboard is told to take; the default source is the
// one the server chose itself, which a new source would take the place of.
// The user has made things of their own before (a null sink, a loopback, a
// remapped source), which stay.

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

    explicit UsersServer(ServerKind kind)
        : server(sandbox, kind), tone(sandbox.folder() + "/tone.wav") {
        EXPECT_TRUE(server.started()) << "the sound server did not start";
        // Faded in and out: a tone that starts and stops at full strength
        // rings at its edges in the server's resamplers, by up to a tenth
        // of its level, on some runs and not on others, and its peaks would
        // not compare.
        EXPECT_TRUE(
            runShell("sox -n '" + tone + "' synth 0.5 sine 440 vol 0.5 fade 0.05 0.5 0.05"));
        EXPECT_TRUE(server.shell(
            "pactl load-module module-null-sink sink_name=voice "
            "sink_properties=device.description=Voice > /dev/null && "
            "pactl load-module module-null-sink sink_name=owncable > /dev/null && "
            "pactl load-module module-loopback source=owncable.monitor sink=cable > /dev/null && "
            "pactl load-module module-remap-source master=voice.monitor source_name=ownmic "
            "> /dev/null"));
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
        sandbox.setVariable("XDG_RUNTIME_DIR", users.server.environment()[0].substr(16).c_str());
    }

    // A command line of the user's, in their working folder, for a shell;
    // `variables` go before the program.
    std::string command(const std::string &arguments, const std::string &variables = "") const {
        return "cd '" + sandbox.workDirectory() + "' && PATH='" + players + "' HOME='" +
               sandbox.folder() + "' " + variables + " " + WIRBULAK_PATH + " " + arguments;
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

std::vector<std::string> soundboard(const std::vector<std::string> &arguments = {
                                        "--microphone=voice.monitor"}) {
    std::vector<std::string> command = {WIRBULAK_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// While it runs, the microphone is there and the default source is still
// the user's; after every way out, the server is as it was.
TEST_P(Microphone, IsTakenAwayOnEveryWayOut) {
    UsersServer &server = users();
    const std::string before = server.state();
    std::string defaultSource = before.substr(before.rfind('\n', before.size() - 2) + 1);
    const struct {
        const char *way;
        const char *keys; // typed at the main menu
        int signalNumber; // or sent
        const char *microphone;
    } ways[] = {
        {"3 KONIEC", "3\nx", 0, "--microphone"},
        {"Ctrl-C at a prompt", "\x03", 0, "--microphone=voice.monitor"},
        {"Ctrl-\\ at a prompt", "\x1c", 0, "--microphone"},
        {"the end of the input", "\x04", 0, "--microphone=voice.monitor"},
        {"SIGTERM", "", SIGTERM, "--microphone"},
        {"SIGHUP", "", SIGHUP, "--microphone=voice.monitor"},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(std::string(way.way) + ", " + way.microphone);
        User user(server);
        Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, soundboard({way.microphone}));
        ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
        EXPECT_EQ(server.markedModules(terminal.pid()), 3) << server.state();
        EXPECT_TRUE(server.server.shell(
            "pactl list short sources | cut -f2 | grep -qx wirbulak_microphone && "
            "test \"$(pactl get-default-source)\" = '" +
            defaultSource.substr(0, defaultSource.size() - 1) + "'"))
            << "the default source moved: " << server.state();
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

// Where the server chose the default source itself among monitors alone,
// the new microphone would take its place: the user's stays the default,
// before, during and after.
TEST_P(Microphone, TheDefaultSourceStaysTheUsers) {
    UsersServer &server = users();
    // The user's own remapped source would be chosen before any monitor.
    ASSERT_TRUE(server.server.shell("pactl list short modules | grep source_name=ownmic | cut -f1 "
                                    "| xargs pactl unload-module"));
    const std::string before = server.state();
    std::string defaultSource = before.substr(before.rfind('\n', before.size() - 2) + 1);
    defaultSource.pop_back();
    User user(server);
    for (const char *microphone : {"--microphone", "--microphone=voice"}) {
        Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, soundboard({microphone}));
        ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
        EXPECT_TRUE(
            server.server.shell("test \"$(pactl get-default-source)\" = '" + defaultSource + "'"))
            << microphone << ": the default source moved: " << server.state();
        terminal.type("\x03");
        terminal.exitStatus();
        EXPECT_EQ(server.state(), before) << microphone;
    }
    ASSERT_TRUE(server.server.shell("pactl load-module module-remap-source "
                                    "master=voice.monitor source_name=ownmic > /dev/null"));
}

// The process that a soundboard started to take its microphone away: its
// child that leads a session of its own.
pid_t keeperOf(const UsersServer &server, pid_t soundboard) {
    std::string file = server.sandbox.folder() + "/keeper";
    runShell("for p in $(pgrep -P " + std::to_string(soundboard) +
             "); do [ \"$(ps -o sid= -p $p | tr -d ' ')\" = $p ] && echo $p; done > '" + file +
             "'");
    return atoi(readFile(file).c_str());
}

// Whether the process has ended (a zombie has).
bool ended(pid_t process) {
    std::string stat = readFile("/proc/" + std::to_string(process) + "/stat");
    size_t end = stat.rfind(')');
    return kill(process, 0) != 0 || (end != std::string::npos && stat.substr(end + 2, 1) == "Z");
}

// Killed with its keeper, nothing of the program can take its microphone
// away: the next soundboard with --microphone does, and only that.
TEST_P(Microphone, TheNextSoundboardTakesAwayWhatAKilledOneLeft) {
    UsersServer &server = users();
    const std::string before = server.state();
    User user(server);
    pid_t killed;
    {
        Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, soundboard());
        ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
        killed = terminal.pid();
        pid_t keeper = keeperOf(server, killed);
        ASSERT_GT(keeper, 0) << "no keeper";
        kill(keeper, SIGKILL);
        terminal.sendSignal(SIGKILL);
        terminal.exitStatus();
    }
    ASSERT_EQ(server.markedModules(killed), 3) << server.state();
    Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, soundboard());
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
    EXPECT_EQ(server.markedModules(killed), 0) << server.state();
    EXPECT_EQ(server.markedModules(), 3) << server.state();
    terminal.type("\x03");
    terminal.exitStatus();
    EXPECT_EQ(server.state(), before);
}

// Killed alone, its keeper takes the microphone away at once.
TEST_P(Microphone, AKilledSoundboardsKeeperTakesItAway) {
    UsersServer &server = users();
    const std::string before = server.state();
    User user(server);
    Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, soundboard());
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
    pid_t keeper = keeperOf(server, terminal.pid());
    ASSERT_GT(keeper, 0) << "no keeper";
    terminal.sendSignal(SIGKILL);
    terminal.exitStatus();
    // The keeper is no child of the test's: its end is seen by its signal.
    for (int tries = 0; tries < 500 && !ended(keeper); tries++)
        usleep(10000);
    EXPECT_TRUE(ended(keeper)) << "the keeper still runs";
    EXPECT_EQ(server.state(), before);
}

// A second soundboard with --microphone plays into the first one's and
// makes nothing; its end leaves the call its microphone.
TEST_P(Microphone, ASecondSoundboardSharesItAndLeavesIt) {
    UsersServer &server = users();
    const std::string before = server.state();
    User user(server);
    Terminal first(user.sandbox, Wiring::AllOnTerminal, {}, soundboard());
    ASSERT_TRUE(first.waitFor(prompt)) << first.output;
    {
        Terminal second(user.sandbox, Wiring::AllOnTerminal, {}, soundboard());
        ASSERT_TRUE(second.waitFor(prompt)) << second.output;
        EXPECT_EQ(server.markedModules(second.pid()), 0) << server.state();
        second.type("1\n");
        ASSERT_TRUE(second.waitFor(generatorMenu));
        second.type("2\n");
        ASSERT_TRUE(second.waitFor("? "));
        second.type("7\n");
        EXPECT_GT(server.heardInMicrophone("true", 0.1), 0.1) << "the second one's clip";
        ASSERT_TRUE(second.waitFor(generatorMenu));
        second.type("\x03");
        second.exitStatus();
    }
    EXPECT_EQ(server.markedModules(first.pid()), 3) << server.state();
    first.type("\x03");
    first.exitStatus();
    EXPECT_EQ(server.state(), before);
}

// A soundboard stopped with Ctrl-Z cannot answer: the command plays the
// clip itself, where the soundboard would have, into its microphone; its
// own options win.
TEST_P(Microphone, AStoppedSoundboardsCommandPlaysIntoItsMicrophone) {
    UsersServer &server = users();
    User user(server);
    Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, soundboard());
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
    terminal.sendSignal(SIGSTOP);
    EXPECT_GT(server.heardInMicrophone(user.command("--play=7"), 0.1), 0.1)
        << "the command's clip is not heard in the microphone";
    EXPECT_LT(server.heardInMicrophone(user.command("--play=7 --device=speakers"), 0.01), 0.01)
        << "the command's own output did not win";
    terminal.sendSignal(SIGCONT);
    terminal.type("\x03");
    terminal.exitStatus();
}

// Refused before any screen, with status 2 and one line saying why; the
// server is left as it was.
TEST_P(Microphone, WhereItCannotBeMadeItIsRefused) {
    UsersServer &server = users();
    const std::string before = server.state();
    User user(server);
    // macOS's afplay plays on the system's output alone: a stand-in for it.
    std::string afplay = user.sandbox.folder() + "/afplay-only";
    ASSERT_TRUE(runShell("mkdir '" + afplay + "' && ln -s \"$(command -v pactl)\" '" + afplay +
                         "/' && printf '#!/bin/sh\\n' > '" + afplay + "/afplay' && chmod +x '" +
                         afplay + "/afplay'"));
    const struct {
        std::string arguments;
        std::string message;
        std::string variables = "";
    } cases[] = {
        {"--microphone",
         "wirbulak: no PulseAudio or PipeWire server answered: no microphone to make\n",
         "XDG_RUNTIME_DIR=" + user.sandbox.folder()},
        {"--microphone",
         "wirbulak: afplay plays on the system's sound output only; --microphone needs play, "
         "mpg123, ffplay or mpv\n",
         "PATH=" + afplay},
        {"--microphone=nosuch",
         "wirbulak: no microphone named 'nosuch'; wirbulak --list-microphones lists them\n"},
        {"--microphone=monitor", "wirbulak: microphone 'monitor' is ambiguous; possibilities:"},
        {"--microphone --device=cable",
         "wirbulak: --device and --microphone do not go together: the clips play into the\n"
         "microphone\nTry 'wirbulak --help'.\n"},
        {"-d cable", // the variable names the microphone
         "wirbulak: --device and --microphone (WIRBULAK_MICROPHONE) do not go together:\n"
         "the clips play into the microphone\nTry 'wirbulak --help'.\n"},
        {"--microphone=wirbulak_microphone_mix.monitor",
         "wirbulak: the Wirbulak microphone cannot carry itself: name your own with\n"
         "--microphone=SOURCE (wirbulak --list-microphones)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string file = user.sandbox.folder() + "/said";
        // One soundboard runs, whose microphone the last case names.
        Terminal running(user.sandbox, Wiring::AllOnTerminal, {}, soundboard());
        ASSERT_TRUE(running.waitFor(prompt)) << running.output;
        EXPECT_FALSE(server.server.shell(
            user.command(c.arguments, "WIRBULAK_MICROPHONE=voice.monitor " + c.variables) +
            " < /dev/null > '" + file + "' 2>&1; test $? != 2"));
        EXPECT_EQ(readFile(file).substr(0, c.message.size()), c.message);
        running.type("\x03");
        running.exitStatus();
        EXPECT_EQ(server.state(), before);
    }
}

TEST_P(Microphone, ListsTheMicrophonesThatItTakes) {
    UsersServer &server = users();
    User user(server);
    std::string file = user.sandbox.folder() + "/list";
    ASSERT_TRUE(server.server.shell(user.command("--list-microphones > '" + file + "'")));
    std::string list = readFile(file);
    EXPECT_NE(list.find(" voice.monitor "), std::string::npos) << list;
    EXPECT_NE(list.find(" Monitor of Voice\n"), std::string::npos) << list;
    EXPECT_NE(list.find(" ownmic"), std::string::npos) << list;
    EXPECT_EQ(list.find("* "), list.rfind("* ")) << "not one default: " << list;
    EXPECT_NE(list.find("* "), std::string::npos) << "no default: " << list;
}

} // namespace
