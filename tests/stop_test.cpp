// Every way of stopping a clip is silence at once, on a real sound server,
// also with a player that would play on when asked to end: a wrapper that
// ignores the signals that ask, and keeps its child playing (as SoX plays
// out what it has handed to the server, only longer). How soon exactly is
// a figure of the benchmark; here, a stopped clip must not play on.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char prompt[] = "3 - KONIEC\r\n\r\n? ";
const char listPrompt[] = "22 - "; // the list's last line is near
const double clipSeconds = 5;

// The wrapper, which plays the clip on the default output through its
// children, all of which hold back every signal that asks them to end (a
// handler of their own would not see them either). Its player is named
// after the sandbox, whose folder holds it: the other server's suite may
// run beside.
const char player[] =
    "#!/usr/bin/python3\n"
    "import os, signal, sys\n"
    "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGQUIT, signal.SIGTERM,\n"
    "                                          signal.SIGHUP})\n"
    "os.environ['PATH'] = '/usr/bin:/bin'\n"
    "sandbox = os.path.basename(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0]))))\n"
    "os.execv('/bin/sh', ['sh', '-c', 'sox -q \"$0\" -t raw -r 48000 -e signed -b 16 -c 1 - | '\n"
    "         'pacat --rate=48000 --channels=1 --format=s16le --latency-msec=20 '\n"
    "         '--client-name=stubborn-player-' + sandbox, sys.argv[-1]])\n";

class Stopping : public testing::TestWithParam<ServerKind> {};

INSTANTIATE_TEST_SUITE_P(PulseAudio, Stopping, testing::Values(ServerKind::PulseAudio));
INSTANTIATE_TEST_SUITE_P(PipeWire, Stopping, testing::Values(ServerKind::PipeWire));

// A user whose player is the wrapper, with a long clip 7 and a short clip 1.
struct User {
    Sandbox sandbox;
    std::string players;

    explicit User(const SoundServer &server) : players(sandbox.folder() + "/players") {
        std::string aud = sandbox.workDirectory() + "/aud";
        sandbox.removeClips();
        EXPECT_TRUE(runShell("mkdir -p '" + players + "' '" + aud + "' && sox -n '" + aud +
                             "/intro.mp3' synth 0.1 sine 440 vol 0.5 && sox -n '" + aud +
                             "/dolary.mp3' synth " + std::to_string(clipSeconds) +
                             " sine 660 vol 0.5 && sox -n '" + aud +
                             "/dziaba.mp3' synth 0.3 sine 880 vol 0.5"));
        writeFile(players + "/play", player, 0755);
        sandbox.setVariable("PATH", players.c_str());
        sandbox.setVariable("XDG_RUNTIME_DIR", server.environment()[0].substr(16).c_str());
    }

    std::string command(const std::string &arguments) const {
        return "cd '" + sandbox.workDirectory() + "' && PATH='" + players + "' HOME='" +
               sandbox.folder() + "' " + WIRBULAK_PATH + " " + arguments;
    }
};

// Whether any part of the user's wrapper still plays, once a process that
// was ended outright has had its moment to go.
bool playerLeft(const SoundServer &server, const Sandbox &sandbox) {
    std::string folder = sandbox.folder();
    std::string named = "'[s]tubborn-player-" + folder.substr(folder.rfind('/') + 1) + "'";
    for (int tries = 0; tries < 200; tries++) {
        if (!server.shell("pgrep -f " + named + " > /dev/null"))
            return false;
        usleep(10000);
    }
    return true;
}

// Each way of stopping the clip from the menu, as it plays: its sound ends
// long before the clip would, the program goes on as after a stopped clip
// (or ends, where the way ends it), and nothing of the player is left.
TEST_P(Stopping, EveryStopIsSilenceAtOnce) {
    SoundServer &sound = sharedServer(GetParam());
    const struct {
        const char *way;
        const char *keys;    // typed during the clip
        const char *command; // or run
        int signalNumber;    // or sent to the soundboard
        bool menuComesBack;
    } ways[] = {
        {"Ctrl-C", "\x03", nullptr, 0, true},     {"Ctrl-\\", "\x1c", nullptr, 0, true},
        {"--stop", "", "--stop", 0, true},        {"a clip from outside", "", "--play=1", 0, true},
        {"SIGTERM", "", nullptr, SIGTERM, false}, {"SIGHUP", "", nullptr, SIGHUP, false},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        User user(sound);
        Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, {WIRBULAK_PATH});
        ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
        terminal.type("1\n2\n");
        ASSERT_TRUE(terminal.waitFor(listPrompt)) << terminal.output;
        sound.record();
        terminal.type("7\n");
        ASSERT_TRUE(sound.awaitSound("speakers")) << "the clip does not play";
        if (way.command != nullptr)
            EXPECT_TRUE(sound.shell(user.command(way.command)));
        else if (way.signalNumber != 0)
            terminal.sendSignal(way.signalNumber);
        else
            terminal.type(way.keys);
        if (way.menuComesBack) {
            ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? ")) << terminal.unmatched();
            EXPECT_EQ(terminal.unmatched().find("Wcisnij"), std::string::npos)
                << "a stopped clip was taken for a failed one";
        } else
            terminal.exitStatus();
        EXPECT_FALSE(playerLeft(sound, user.sandbox)) << "the player plays on";
        SoundServer::Heard heard = sound.heard("speakers");
        EXPECT_GE(heard.firstSound, 0) << "nothing was heard";
        EXPECT_LT(heard.lastSound - heard.firstSound, clipSeconds / 2)
            << "the clip played on after its stop";
        terminal.type("\x03");
        terminal.exitStatus();
    }
}

// A command whose clip plays and that hangs up takes its clip along.
TEST_P(Stopping, ACommandThatHangsUpTakesItsClipAlong) {
    SoundServer &sound = sharedServer(GetParam());
    User user(sound);
    Terminal terminal(user.sandbox, Wiring::AllOnTerminal, {}, {WIRBULAK_PATH});
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
    sound.record();
    std::string pid = user.sandbox.folder() + "/command";
    ASSERT_TRUE(sound.shell(user.command("--play=7 & echo $! > '" + pid + "'")));
    ASSERT_TRUE(sound.awaitSound("speakers")) << "the clip does not play";
    kill(atoi(readFile(pid).c_str()), SIGKILL);
    ASSERT_TRUE(terminal.waitFor(prompt)) << "the menu does not come back";
    EXPECT_FALSE(playerLeft(sound, user.sandbox)) << "the player plays on";
    SoundServer::Heard heard = sound.heard("speakers");
    EXPECT_LT(heard.lastSound - heard.firstSound, clipSeconds / 2)
        << "the clip played on after its command hung up";
    terminal.type("\x03");
    terminal.exitStatus();
}

} // namespace
