// What only a terminal shows: the clear sequence, prompts on the screen
// before the program waits, the key wait in raw mode, and Ctrl-C.

#include "expected.h"
#include "harness.h"
#include "printable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What xterm's terminfo entry gives: the clear, which keeps the scrollback,
// and the alternate screen's way in and out.
const std::string clear = "\x1b[H\x1b[2J";
const std::string enterScreen = "\x1b[?1049h\x1b[22;0;0t";
const std::string leaveScreen = "\x1b[?1049l\x1b[23;0;0t";
// The terminal turns each line feed written into a carriage return and a line feed.
const std::string mainPrompt = "3 - KONIEC\r\n\r\n? ";
const std::string placeholderPrompt = "Wcisnij przycisk...";
const std::string exitPrompt = "Wcisnij dowolny klawisz aby wyjsc...";
const std::string failedClipPrompt = "Wcisnij przycisk...";

// Waits for the key wait's prompt and for raw mode, so that a key typed next
// cannot be echoed by a terminal that is still in line mode.
void reachKeyWait(Terminal &terminal, const std::string &prompt) {
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
    ASSERT_TRUE(terminal.waitForEcho(false));
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// A shell with job control (without line editing, so that it reads in line
// mode), in which the program runs as a job, as a user starts it: not as the
// terminal's session leader, whose end would hang up the player anyway.
std::vector<std::string> shellCommand() {
    return {"bash", "--norc", "--noprofile", "--noediting", "-i"};
}

// From the main menu, out through the exit screen, with status 0.
void endAtTheExitScreen(Terminal &terminal) {
    terminal.type("3\n");
    ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, exitPrompt));
    terminal.type("q");
    int status = terminal.exitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

void leaveThroughExitScreen(Terminal &terminal) {
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(terminal));
    EXPECT_EQ(terminal.unmatched(), "\r\n" + leaveScreen)
        << "after the exit screen its line ends, and the user's own screen comes back, and "
           "nothing more";
    EXPECT_TRUE(terminal.settings().c_lflag & ECHO);
}

// Nothing is typed until the prompt is on the screen: it must be flushed
// before the read waits. The clear comes right after the intro's line.
TEST(Terminal, ClearsWithEscapesAndShowsThePromptBeforeReading) {
    Sandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor("Tadomir Wirbalak przedstawia...\r\n[play aud/intro.mp3]\r\n" +
                                 enterScreen + clear + clear + "\r\n #     #"));
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
}

// Each key wait takes one key press, shows nothing, and leaves the terminal
// as it was: a letter, an arrow's three bytes, a function key, a two-byte
// letter, and keys that the terminal sends as one byte: Enter, a lone Esc,
// Backspace, Ctrl-D.
TEST(Terminal, KeyWaitTakesOneKeyWithoutEcho) {
    for (const std::string key :
         {"x", "\x1b[A", "\x1b[15~", "\x1bOP", "\xc5\xbc", "\n", "\x1b", "\x7f", "\x04"}) {
        SCOPED_TRACE(printable(key));
        Sandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        struct termios before = newTerminalSettings();
        terminal.type("2\n");
        ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, placeholderPrompt));
        terminal.type(key);
        // Had a byte of the key been left over, the next prompt would read it
        // with the 3 below and draw the main screen again instead of exiting.
        ASSERT_TRUE(terminal.waitFor(clear)) << "the key did not end the wait";
        EXPECT_EQ(terminal.skipped(), "");
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
        EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag);
    }
}

// Keys typed beyond the one key are not thrown away: the 3 typed together
// with the key, and the 3 typed ahead of the placeholder screen, answer the
// next prompts.
// Keys typed before the program has even started, as when the command and
// what follows are pasted at once (wirbulak Enter 2 Enter), answer its first
// prompt: taking the keyboard throws nothing away.
TEST(Terminal, KeysTypedBeforeTheStartAnswerTheFirstPrompt) {
    Sandbox sandbox;
    std::string go = sandbox.folder() + "/go";
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    // The shell waits for the test, which types first, then lets it go on.
    Terminal terminal(sandbox, Wiring::AllOnTerminal, {},
                      {"/bin/sh", "-c", "read go < '" + go + "'; exec '" WIRBULAK_PATH "'"});
    terminal.type("2\n");
    writeFile(go, "\n", 0600);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    ASSERT_TRUE(terminal.waitFor("Under Construction...")) << printable(terminal.unmatched());
    ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, placeholderPrompt));
    terminal.type("k");
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
}

TEST(Terminal, KeyWaitKeepsWhatIsTypedAhead) {
    for (const char *typing : {"2\n", "2 3\n"}) {
        SCOPED_TRACE(typing);
        Sandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        terminal.type(typing);
        ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, placeholderPrompt));
        terminal.type(std::string(typing) == "2\n" ? "k3\n" : "k");
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, exitPrompt));
        terminal.type("k");
        int status = terminal.exitStatus();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(Terminal, CtrlCAtAKeyWaitEndsTheProgramAndRestoresTheTerminal) {
    for (const std::string prompt : {"2\n", "3\n"}) {
        Sandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        struct termios before = newTerminalSettings();
        terminal.type(prompt);
        ASSERT_NO_FATAL_FAILURE(
            reachKeyWait(terminal, prompt == "2\n" ? placeholderPrompt : exitPrompt));
        terminal.type("\x03");
        int status = terminal.exitStatus();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        struct termios after = terminal.settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    }
}

TEST(Terminal, CtrlCAtAPromptEndsTheProgram) {
    Sandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    terminal.type("\x03");
    int status = terminal.exitStatus();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// Ctrl-C or Ctrl-\ while a clip plays stops the clip, and the generator menu
// comes back at once: the soundboard ignores both while the player runs, and
// a player that ends with an error status when stopped, as SoX does, is not
// a failure to report.
TEST(Terminal, CtrlCOrCtrlBackslashDuringAClipStopsOnlyTheClip) {
    Sandbox sandbox;
    // The intro plays at once; every later clip takes a minute.
    sandbox.setPlayerBody("[ \"$2\" = aud/intro.mp3 ] && exit 0\n"
                          "[ \"$2\" = aud/cebula.mp3 ] && exit 3\n"
                          "trap 'exit 1' INT QUIT\n"
                          "sleep 60 & wait $!\n");
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    terminal.type("1\n");
    for (const std::string key : {"\x03", "\x1c"}) {
        SCOPED_TRACE(key == "\x03" ? "Ctrl-C" : "Ctrl-\\");
        terminal.type("2\n7\n");
        ASSERT_TRUE(
            terminal.waitFor("Dolary\r\n-----------------------------------------------------\r\n"
                             "[play aud/dolary.mp3]\r\n"));
        EXPECT_FALSE(terminal.waitFor(clear, 500)) << "the menu came back while the clip played";
        terminal.type(key);
        ASSERT_TRUE(terminal.waitFor(clear + "WIRBULAK GENERATOR - ZASKOCZ ZNAJOMYCH TADOMIREM!"))
            << "the menu did not come back; the soundboard ended: " << terminal.unmatched();
        ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
    }
    // A clip stopped by a key says nothing of the next one: its failure shows.
    terminal.type("2\n4\n");
    ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, failedClipPrompt));
    terminal.type("k");
    ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
    terminal.type("3\n");
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
}

// Ctrl-C throws away what was typed before it, not after: keys typed while
// the stopped player is still ending, before the menu is drawn again,
// answer the menu, in order.
TEST(Terminal, KeysTypedRightAfterACtrlCAnswerTheNextPrompt) {
    Sandbox sandbox;
    // A player that takes a while to end once stopped.
    sandbox.setPlayerBody("[ \"$last\" = aud/intro.mp3 ] && exit 0\n"
                          "trap 'sleep 0.5; exit 1' INT\n"
                          "sleep 60 & wait $!\n");
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    terminal.type("1\n2\n7\n");
    ASSERT_TRUE(terminal.waitFor("[play aud/dolary.mp3]\r\n"));
    terminal.type("3\n"); // typed before the Ctrl-C: it goes
    terminal.type("\x03");
    terminal.type("2\n");
    ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
    ASSERT_TRUE(terminal.waitFor("LISTA DZWIEKOW")) << printable(terminal.unmatched());
    terminal.type("23\n3\n");
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
}

// Whether any process is left in the process group `group`.
bool groupLeft(pid_t group) {
    for (const RunningProcess &process : runningProcesses())
        if (process.group == group)
            return true;
    return false;
}

// A player that plays in a child of its own, as wrapper scripts do: Ctrl-C,
// as a key or as the terminal's signal, stops all of it, and the menu comes
// back at once, not when the child is done.
TEST(Terminal, CtrlCStopsAPlayerThatPlaysInAChild) {
    const struct {
        const char *how;
        Wiring wiring;
    } cases[] = {{"Ctrl-C as a key", Wiring::AllOnTerminal},
                 {"SIGINT from the terminal", Wiring::InputFromPipe}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        Sandbox sandbox;
        std::string group = sandbox.folder() + "/group";
        sandbox.setPlayerBody("[ \"$last\" = aud/intro.mp3 ] && exit 0\n"
                              "echo $$ > '" +
                              group + ".tmp' && mv '" + group + ".tmp' '" + group +
                              "'\nsleep 60\ntrue\n");
        Terminal terminal(sandbox, c.wiring);
        terminal.type("1\n2\n7\n");
        ASSERT_TRUE(terminal.waitFor("[play aud/dolary.mp3]\r\n"));
        for (int waited = 0; readFile(group).empty(); waited += 10) {
            ASSERT_LT(waited, 10000) << "the player did not say who it is";
            usleep(10000);
        }
        pid_t player = static_cast<pid_t>(std::stol(readFile(group)));
        if (c.wiring == Wiring::AllOnTerminal)
            terminal.type("\x03");
        else
            terminal.sendSignal(SIGINT);
        ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? ")) << "the menu did not come back";
        for (int waited = 0; groupLeft(player); waited += 10) {
            ASSERT_LT(waited, 10000) << "the player's child is left";
            usleep(10000);
        }
        terminal.type("3\n");
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        if (c.wiring == Wiring::AllOnTerminal) {
            ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(terminal));
        } else { // no keyboard to wait for at the exit screen
            terminal.type("3\n");
            EXPECT_EQ(terminal.exitStatus(), 0);
        }
    }
}

// Users press Ctrl-C twice to be sure: a second one within half a second of
// the one that stopped a clip is part of that stop, and the menu answers;
// one that comes later ends the program, as at any prompt.
TEST(Terminal, ASecondCtrlCRightAfterAClipsStopIsPartOfIt) {
    const struct {
        int apart; // milliseconds
        bool ends;
    } cases[] = {{50, false}, {150, false}, {400, false}, {700, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.apart) + " ms apart");
        Sandbox sandbox;
        sandbox.setPlayerBody("[ \"$last\" = aud/intro.mp3 ] && exit 0\n"
                              "trap 'exit 1' INT\n"
                              "sleep 60 & wait $!\n");
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        terminal.type("1\n2\n7\n");
        ASSERT_TRUE(terminal.waitFor("[play aud/dolary.mp3]\r\n"));
        terminal.type("\x03");
        usleep(c.apart * 1000);
        terminal.type("\x03");
        ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
        if (c.ends) {
            int status = terminal.exitStatus();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
            continue;
        }
        terminal.type("3\n");
        ASSERT_TRUE(terminal.waitFor(mainPrompt)) << "the program ended";
        ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
    }
}

// The clear follows standard output: escapes where it is a terminal, a form
// feed where it is not, whatever standard input is. A key wait follows
// standard input: it waits only where that is a terminal.
TEST(Terminal, ClearFollowsOutputAndKeyWaitFollowsInput) {
    {
        SCOPED_TRACE("input from a pipe, output on the terminal");
        Sandbox sandbox;
        Terminal terminal(sandbox, Wiring::InputFromPipe);
        terminal.type("2\n3\n");
        ASSERT_TRUE(terminal.waitFor(exitPrompt));
        int status = terminal.exitStatus();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_NE(terminal.output.find(clear + "Under Construction..."), std::string::npos);
        EXPECT_EQ(terminal.output.find('\f'), std::string::npos);
        EXPECT_EQ(terminal.unmatched(), "\r\n" + leaveScreen) << "the screen is not given back";
    }
    {
        SCOPED_TRACE("input from the terminal, output to a pipe");
        Sandbox sandbox;
        Terminal terminal(sandbox, Wiring::OutputToPipe);
        ASSERT_TRUE(terminal.waitFor("3 - KONIEC\n\n? "));
        terminal.type("3\n");
        ASSERT_TRUE(terminal.waitFor("\f _ _ _ _")) << "no form feed before the exit screen";
        ASSERT_TRUE(terminal.waitForEcho(false)) << "no key wait on the terminal";
        terminal.type("q");
        int status = terminal.exitStatus();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(terminal.output.find('\x1b'), std::string::npos);
        const std::string &output = terminal.output;
        EXPECT_EQ(output.substr(output.size() - exitPrompt.size()), exitPrompt)
            << "a line end went into the pipe";
    }
}

// Started with SIGINT and SIGHUP ignored, as under nohup or in a background
// job, the program leaves them ignored, also at a key wait, and so does the
// player that it starts.
TEST(Terminal, SignalsIgnoredAtStartStayIgnored) {
    Sandbox sandbox;
    // The player shows which signals it ignores: SIGHUP is bit 0, SIGINT bit 1.
    sandbox.setPlayerBody("echo \"[ignored $(grep SigIgn /proc/$$/status | cut -f2)]\" >&2\n");
    Terminal terminal(sandbox, Wiring::AllOnTerminal, {SIGINT, SIGHUP});
    ASSERT_TRUE(terminal.waitFor("[ignored "));
    ASSERT_TRUE(terminal.waitFor("]"));
    unsigned long ignored = std::stoul(terminal.skipped(), nullptr, 16);
    EXPECT_EQ(ignored & 3, 3u) << "the player's ignored signals: " << terminal.skipped();
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    terminal.type("2\n");
    ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, placeholderPrompt));
    terminal.sendSignal(SIGHUP);
    terminal.sendSignal(SIGINT);
    terminal.type("k");
    ASSERT_TRUE(terminal.waitFor(mainPrompt)) << "the program did not survive the signals";
    ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
}

/* ---------------------------- A clip that fails ------------------------ */

// Waits until the captures in `folder` from the `first`-th on hold more
// than `bytes` of sound: a player may open the device more than once.
bool soundGrows(const std::string &folder, int first, off_t bytes) {
    for (int waited = 0; waited < 30000; waited += 20, usleep(20000)) {
        off_t total = 0;
        for (int number = first; number < 10; number++) {
            struct stat status;
            if (stat((folder + "/" + std::to_string(number) + ".wav").c_str(), &status) == 0)
                total += status.st_size;
        }
        if (total > bytes)
            return true;
    }
    return false;
}

// Leaves `player`, from the system, as the only player on PATH.
void onlyPlayer(Sandbox &sandbox, const std::string &player) {
    std::string players = sandbox.folder() + "/players";
    ASSERT_TRUE(runShell("mkdir -p '" + players + "' && ln -s \"$(command -v " + player + ")\" '" +
                         players + "/'"))
        << player << " is not installed";
    sandbox.setVariable("PATH", players.c_str());
    sandbox.removeClips();
    // Without a sound server, its client library would complain on its own.
    sandbox.setVariable("PIPEWIRE_DEBUG", "0");
}

struct FailureCase {
    const char *what;
    std::function<void(Sandbox &)> setUp;
    std::string message; // the start of what stays on the screen
};

const FailureCase failureCases[] = {
    {"no player at all", [](Sandbox &sandbox) { sandbox.removePlayer(); },
     "wirbulak: cannot run play: No such file or directory\r\n"
     "wirbulak: no MP3 player on PATH"},
    {"SoX on a missing clip",
     [](Sandbox &sandbox) {
         sandbox.useSystemPlayer();
         routeSound(sandbox, "cat > /dev/null\n", "raw");
     },
     "play FAIL formats: can't open input file `aud/intro.mp3': No such file or directory\r\n"},
    {"SoX without a sound device",
     [](Sandbox &sandbox) {
         sandbox.useSystemPlayer();
         writeFile(sandbox.folder() + "/.asoundrc", "pcm.!default {\n type hw\n card 9\n}\n", 0644);
         std::string aud = sandbox.workDirectory() + "/aud";
         EXPECT_TRUE(runShell("mkdir -p '" + aud + "' && sox -n '" + aud +
                              "/intro.mp3' synth 0.2 sine 440"));
     },
     "play FAIL sox: Sorry, there is no default audio device configured\r\n"},
    {"a player that fails", [](Sandbox &sandbox) { sandbox.setPlayerBody("exit 3\n"); },
     "[play aud/intro.mp3]\r\n"},
    {"a player that crashes", [](Sandbox &sandbox) { sandbox.setPlayerBody("kill -SEGV $$\n"); },
     "[play aud/intro.mp3]\r\n"},
    // mpv writes its errors to standard output, and names no file for one
    // that is no MP3: the program adds a line that does.
    {"mpv on a missing clip", [](Sandbox &sandbox) { onlyPlayer(sandbox, "mpv"); },
     "[file] Cannot open file 'aud/intro.mp3': No such file or directory\r\n"},
    {"mpv on a clip that is no MP3",
     [](Sandbox &sandbox) {
         onlyPlayer(sandbox, "mpv");
         ASSERT_TRUE(runShell("mkdir -p '" + sandbox.workDirectory() + "/aud'"));
         writeFile(sandbox.workDirectory() + "/aud/intro.mp3", "no sound in here\n", 0644);
     },
     "Failed to recognize file format.\r\nwirbulak: mpv could not play aud/intro.mp3\r\n"},
};

// The intro's player fails: its message stays on the screen, with the prompt
// on a line of its own, until a key is pressed; then the program goes on.
TEST(TerminalWithEveryPlayer, AFailedClipStaysOnTheScreenUntilAKey) {
    for (const FailureCase &c : failureCases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        c.setUp(sandbox);
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor("Tadomir Wirbalak przedstawia...\r\n"));
        ASSERT_TRUE(terminal.waitFor(c.message)) << printable(terminal.output);
        ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, failedClipPrompt));
        EXPECT_EQ(terminal.skipped().find(clear), std::string::npos);
        EXPECT_FALSE(terminal.waitFor(clear, 300)) << "the message was cleared before a key";
        terminal.type("k");
        // The prompt's line is ended before the alternate screen, so that
        // the shell's prompt comes on a line of its own at the end.
        ASSERT_TRUE(terminal.waitFor("\r\n" + enterScreen + clear + clear + "\r\n #     #"));
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
    }
}

// At a prompt, keys that are no part of a number (arrows, the wheel's
// arrows, PgUp, Home, function keys) are dropped and leave nothing on the
// screen; Backspace, Ctrl-U and Ctrl-W edit the line; Ctrl-D on an empty
// line is the end of input.
TEST(Terminal, KeysThatAreNoPartOfANumberDoNotSpoilIt) {
    const struct {
        const char *what;
        std::string keys;
        const char *clip; // what the list's prompt then plays
    } cases[] = {
        {"the wheel's arrows, PgUp, Down", "\x1b[A\x1b[A\x1b[A\x1b[5~\x1b[B5\n",
         "aud/buractwo.mp3"},
        {"Home, End, F1, F5 between the digits", "1\x1b[H\x1b[F\x1bOP\x1b[15~2\n",
         "aud/francesinha.mp3"},
        {"Backspace",
         "12\x7f\x7f"
         "7\n",
         "aud/dolary.mp3"},
        {"Ctrl-U",
         "99\x15"
         "4\n",
         "aud/cebula.mp3"},
        {"Ctrl-W",
         "9 21\x17"
         "3\n",
         "aud/tyle_w_temacie.mp3"}, // 9 3: the list takes the 9
        {"Ctrl-W right after a space",
         "12 \x17"
         "4\n",
         "aud/cebula.mp3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        terminal.type("1\n2\n");
        ASSERT_TRUE(terminal.waitFor("23 - WROC\r\n? "));
        // Once the prompt reads keys, as a person's hand comes after the eye.
        ASSERT_TRUE(terminal.waitForEcho(false));
        terminal.type(c.keys);
        ASSERT_TRUE(terminal.waitFor("[play "));
        EXPECT_EQ(terminal.skipped().find("^["), std::string::npos)
            << printable(terminal.skipped());
        EXPECT_EQ(terminal.skipped().find("\x1b[A"), std::string::npos)
            << printable(terminal.skipped());
        ASSERT_TRUE(terminal.waitFor(std::string(c.clip) + "]"));
        EXPECT_EQ(terminal.skipped(), "") << printable(terminal.skipped());
    }
    // Ctrl-D alone ends the input: the program ends as at the end of a pipe.
    Sandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    ASSERT_TRUE(terminal.waitForEcho(false));
    terminal.type("\x04");
    int status = terminal.exitStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// On a terminal, Enter alone (or after spaces) is the key pressed by
// accident most: it draws the same screen again, at every prompt, instead
// of moving the cursor down until the screen is blank.
TEST(Terminal, AnEmptyLineDrawsTheSameScreenAgain) {
    const struct {
        const char *where;
        std::string keys;   // typed at the main menu to get there
        std::string prompt; // the end of the screen drawn again
    } prompts[] = {
        {"the main menu", "", mainPrompt},
        {"the generator menu", "1\n", "3 - WROC\r\n\r\n? "},
        {"the list", "1\n2\n", "23 - WROC\r\n? "},
    };
    for (const auto &at : prompts) {
        SCOPED_TRACE(at.where);
        Sandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        if (!at.keys.empty()) {
            terminal.type(at.keys);
            ASSERT_TRUE(terminal.waitFor(at.prompt));
        }
        for (int line = 0; line < 30; line++) {
            terminal.type(line % 2 == 0 ? "\n" : "   \n");
            ASSERT_TRUE(terminal.waitFor(clear)) << "line " << line;
            ASSERT_TRUE(terminal.waitFor(at.prompt)) << "line " << line;
        }
        // Then a number answers as ever.
        terminal.type(at.keys.empty() ? "2\n" : "3\n");
        ASSERT_TRUE(terminal.waitFor(at.keys.empty() ? placeholderPrompt : "? "));
    }
}

// On a terminal the one message for a wrong number stays until a key, as a
// failed clip's does: a number without a clip at the list, or a pick of the
// last clip before there was any.
TEST(Terminal, AWrongNumberIsShownUntilAKey) {
    for (const std::string keys : {"1\n2\n0\n", "1\n2\n-3\n", "1\n9\n"}) {
        SCOPED_TRACE(printable(keys));
        Sandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        terminal.type(keys);
        ASSERT_NO_FATAL_FAILURE(
            reachKeyWait(terminal, "Uh, oh! Cos sie zepsulo!\r\n" + failedClipPrompt));
        EXPECT_FALSE(terminal.waitFor(clear, 300)) << "the message was cleared before a key";
        terminal.type("k");
        ASSERT_TRUE(terminal.waitFor(clear + "WIRBULAK GENERATOR"));
        ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
    }
}

// On a terminal a clip that is nowhere is named by the program itself, with
// every place it looked, in order, whatever a player says of it (mpg123
// and ffplay say nothing); the player still runs, and the screen holds
// until a key.
TEST(Terminal, AClipFoundNowhereSaysWhereItWasLookedFor) {
    Sandbox sandbox;
    ASSERT_EQ(unlink((sandbox.workDirectory() + "/aud/cebula.mp3").c_str()), 0);
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    terminal.type("1\n2\n4\n");
    std::string own = sandbox.folder() + "/.local/share/wirbulak/aud/cebula.mp3";
    // Each place on a line of its own. (The demo clips' folder comes last
    // where the program is installed.)
    ASSERT_TRUE(terminal.waitFor("wirbulak: cannot find aud/cebula.mp3; looked for:\r\n"
                                 "  aud/cebula.mp3\r\n  " +
                                 own + "\r\n"))
        << printable(terminal.unmatched());
    ASSERT_TRUE(terminal.waitFor("[play aud/cebula.mp3]\r\n")) << printable(terminal.unmatched());
    ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, failedClipPrompt));
    terminal.type("k");
    ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
}

// Ctrl-C stops the intro; nothing is echoed during a clip, and the shell's
// prompt still comes on a line of its own at the end.
TEST(Terminal, AfterCtrlCInTheIntroTheShellsPromptHasALineOfItsOwn) {
    Sandbox sandbox;
    sandbox.setPlayerBody("[ \"$2\" = aud/intro.mp3 ] && exec sleep 60\n");
    Terminal shell(sandbox, Wiring::AllOnTerminal, {}, shellCommand());
    shell.type(std::string("PS1='$ '; ") + WIRBULAK_PATH + "\n");
    ASSERT_TRUE(shell.waitFor("[play aud/intro.mp3]\r\n"));
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor(mainPrompt)) << printable(shell.unmatched());
    shell.type("3\n");
    ASSERT_TRUE(shell.waitFor(exitPrompt));
    ASSERT_TRUE(shell.waitForEcho(false));
    shell.type("q");
    ASSERT_TRUE(shell.waitFor(leaveScreen));
    ASSERT_TRUE(shell.waitFor("$ "));
    // On the user's screen: the intro's line and the player's, each ended,
    // before the alternate screen, where the terminal keeps the cursor.
    EXPECT_NE(shell.output.find("[play aud/intro.mp3]\r\n" + enterScreen), std::string::npos)
        << printable(shell.output);
    EXPECT_EQ(shell.output.find("^C"), std::string::npos) << printable(shell.output);
    shell.type("exit\n");
    shell.exitStatus();
}

// A player on PATH that cannot be started at all, as users' own scripts may
// be: the clip fails with the reason, held until a key; and the failed
// start changes nothing of the terminal, which stays on the program's
// screen until the program's own exit. (mpv's standard output is the
// terminal: what the failed start might write there would show.)
TEST(Terminal, APlayerThatCannotStartSaysWhy) {
    const std::string missingInterpreter = "#!/nonexistent/interpreter\n";
    const struct {
        const char *what;
        const char *name;
        std::string content;
        std::string reason;
    } players[] = {
        {"a #! line naming a missing interpreter", "play", missingInterpreter,
         "No such file or directory"},
        {"random bytes", "play", std::string("\x7f\x13\xa2\x05garbage\x01\x02", 13),
         "Exec format error"},
        {"mpv, with a #! line naming a missing interpreter", "mpv", missingInterpreter,
         "No such file or directory"},
    };
    for (const auto &player : players) {
        SCOPED_TRACE(player.what);
        Sandbox sandbox;
        sandbox.removePlayer();
        writeFile(sandbox.folder() + "/bin/" + player.name, player.content, 0755);
        Terminal terminal(sandbox);
        std::string message =
            "wirbulak: cannot run " + std::string(player.name) + ": " + player.reason + "\r\n";
        ASSERT_TRUE(terminal.waitFor(message)) << printable(terminal.output);
        ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, failedClipPrompt));
        terminal.type("k");
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        // A clip on the program's own screen fails the same way.
        terminal.type("1\n1\n");
        ASSERT_TRUE(terminal.waitFor(message)) << printable(terminal.unmatched());
        ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, failedClipPrompt));
        terminal.type("k");
        ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
        terminal.type("3\n");
        ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
        EXPECT_EQ(occurrences(terminal.output, enterScreen), 1u) << printable(terminal.output);
        EXPECT_EQ(occurrences(terminal.output, leaveScreen), 1u) << printable(terminal.output);
        EXPECT_EQ(occurrences(terminal.output, message), 2u) << printable(terminal.output);
    }
}

// Without a keyboard, or with the screen going into a pipe, nobody can read
// the message or answer the prompt: the program goes on as after a clip that
// played, and writes nothing more.
TEST(Terminal, AFailedClipDoesNotWaitWithoutATerminal) {
    for (Wiring wiring : {Wiring::InputFromPipe, Wiring::OutputToPipe}) {
        SCOPED_TRACE(wiring == Wiring::InputFromPipe ? "input from a pipe" : "output to a pipe");
        Sandbox sandbox;
        sandbox.setPlayerBody("exit 3\n");
        Terminal terminal(sandbox, wiring);
        ASSERT_TRUE(terminal.waitFor("3 - KONIEC"));
        EXPECT_EQ(terminal.output.find(failedClipPrompt), std::string::npos);
    }
}

bool processEnds(pid_t process) {
    for (int waited = 0; waited < 10000; waited += 10) {
        std::string state = readFile("/proc/" + std::to_string(process) + "/stat");
        size_t end = state.rfind(')');
        if (kill(process, 0) != 0 || (end != std::string::npos && state[end + 2] == 'Z'))
            return true;
        usleep(10000);
    }
    return false;
}

// Ended from outside while a clip plays, the program takes its player along
// and dies of the same signal.
TEST(Terminal, TerminationDuringAClipEndsThePlayerToo) {
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        Sandbox sandbox;
        // The intro plays for a minute; the player says who it and the program are.
        sandbox.setPlayerBody("echo \"[pids $$ $PPID]\" >&2\nexec sleep 60\n");
        Terminal shell(sandbox, Wiring::AllOnTerminal, {}, shellCommand());
        shell.type(std::string("PS1='$ '; ") + WIRBULAK_PATH + "; echo \"[status $?]\"\n");
        ASSERT_TRUE(shell.waitFor("[pids "));
        ASSERT_TRUE(shell.waitFor("]"));
        pid_t player = 0, program = 0;
        ASSERT_EQ(sscanf(shell.skipped().c_str(), "%d %d", &player, &program), 2);
        kill(program, signalNumber);
        ASSERT_TRUE(shell.waitFor("[status " + std::to_string(128 + signalNumber) + "]"))
            << printable(shell.unmatched());
        EXPECT_TRUE(processEnds(player)) << "the player plays on alone";
        shell.type("exit\n");
        shell.exitStatus();
    }
}

// No player takes the keys typed while it plays: they answer the next
// prompt. Each real player plays a clip of two seconds into the capture;
// the 3 typed meanwhile takes the generator menu back to the main menu.
TEST(TerminalWithEveryPlayer, KeysTypedDuringAClipAreLeftForTheNextPrompt) {
    for (const char *player : {"play", "mpg123", "ffplay", "mpv"}) {
        SCOPED_TRACE(player);
        Sandbox sandbox;
        ASSERT_NO_FATAL_FAILURE(onlyPlayer(sandbox, player));
        std::string aud = sandbox.workDirectory() + "/aud", sound = sandbox.folder() + "/sound";
        ASSERT_TRUE(runShell("mkdir -p '" + aud + "' && sox -n '" + aud +
                             "/intro.mp3' synth 0.2 sine 440 && sox -n '" + aud +
                             "/dolary.mp3' synth 2 sine 660"));
        routeSoundToFolder(sandbox, sound);
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt, 30000));
        terminal.type("1\n2\n7\n");
        ASSERT_TRUE(terminal.waitFor("Dolary\r\n"));
        // Sound of the clip has come out: the player is at work.
        ASSERT_TRUE(soundGrows(sound, 1, 8000)) << "the clip did not start";
        terminal.type("3\n");
        ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
        ASSERT_TRUE(terminal.waitFor(mainPrompt))
            << "the player took the keys: " << printable(terminal.unmatched());
    }
}

// Keys typed while a clip plays show nothing on its screen (no ^[[A, no
// digit, no line end from Enter); the digits come to the next prompt as if
// typed there, and the Enter with them answers it.
TEST(Terminal, KeysTypedDuringAClipAreNotEchoed) {
    Sandbox sandbox;
    std::string release = sandbox.folder() + "/release";
    sandbox.playUntilReleased(release);
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    terminal.type("1\n2\n7\n");
    ASSERT_TRUE(
        terminal.waitFor("Dolary\r\n-----------------------------------------------------\r\n"
                         "[play aud/dolary.mp3]\r\n"));
    terminal.type("\x1b[A\x1b[A\x1b[5~2");
    writeFile(release, "", 0644);
    ASSERT_TRUE(terminal.waitFor(clear + "WIRBULAK GENERATOR"));
    EXPECT_EQ(terminal.skipped(), "")
        << "echoed during the clip: " << printable(terminal.skipped());
    ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? 2"));
    terminal.type("\n");
    ASSERT_TRUE(terminal.waitFor("23 - WROC\r\n? ")) << printable(terminal.unmatched());
    terminal.type("23\n3\n");
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    ASSERT_NO_FATAL_FAILURE(leaveThroughExitScreen(terminal));
}

/* ---------------------------- The user's terminal --------------------- */

// However the program ends, the user's own screen comes back: the
// alternate screen is entered once, before the first screen, and left at
// the very end; the clear never erases the scrollback (ESC [3J).
struct WayOut {
    const char *what;
    bool atKeyWait; // at the placeholder's key wait, or else at the main menu
    std::string keys;
    int signalNumber; // sent by another process, or 0
};

const WayOut waysOut[] = {
    {"the exit screen", false, "3\n", 0},       {"the end of input", false, "\x04", 0},
    {"Ctrl-C at a prompt", false, "\x03", 0},   {"Ctrl-\\ at a prompt", false, "\x1c", 0},
    {"Ctrl-C at a key wait", true, "\x03", 0},  {"SIGTERM at a prompt", false, "", SIGTERM},
    {"SIGHUP at a key wait", true, "", SIGHUP},
};

TEST(Terminal, EveryWayOutGivesTheUsersScreenBack) {
    for (const WayOut &way : waysOut) {
        SCOPED_TRACE(way.what);
        Sandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        struct termios before = newTerminalSettings();
        if (way.atKeyWait) {
            terminal.type("2\n");
            ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, placeholderPrompt));
        }
        terminal.type(way.keys);
        if (way.keys == "3\n") {
            ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, exitPrompt));
            terminal.type("q");
        }
        if (way.signalNumber != 0)
            terminal.sendSignal(way.signalNumber);
        terminal.exitStatus();
        const std::string &output = terminal.output;
        EXPECT_EQ(occurrences(output, enterScreen), 1u) << printable(output);
        EXPECT_LT(output.find(enterScreen), output.find(" #     #"));
        EXPECT_EQ(occurrences(output, leaveScreen), 1u) << printable(output);
        EXPECT_EQ(output.substr(output.size() - std::min(output.size(), leaveScreen.size())),
                  leaveScreen)
            << printable(output);
        EXPECT_EQ(output.find("\x1b[3J"), std::string::npos) << "the scrollback was erased";
        EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag);
    }
}

// A terminal that cannot clear, or one that the terminfo database does not
// know, gets no escape at all: each screen starts on a line of its own.
TEST(Terminal, WithoutAClearNoEscapeIsWritten) {
    for (const char *term : {"dumb", "no-such-terminal", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(term != nullptr ? term : "TERM unset");
        Sandbox sandbox;
        sandbox.setVariable("TERM", term);
        Terminal terminal(sandbox);
        // Two clears after the intro, then the banner's own first line.
        ASSERT_TRUE(
            terminal.waitFor("przedstawia...\r\n[play aud/intro.mp3]\r\n\r\n\r\n\r\n #     #"))
            << printable(terminal.output);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        terminal.type("2\n");
        ASSERT_NO_FATAL_FAILURE(reachKeyWait(terminal, placeholderPrompt));
        terminal.type("k");
        ASSERT_TRUE(terminal.waitFor("\r\n\r\n #     #")) << printable(terminal.output);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(terminal));
        EXPECT_EQ(terminal.unmatched(), "\r\n");
        EXPECT_EQ(terminal.output.find('\x1b'), std::string::npos) << printable(terminal.output);
    }
}

// After Ctrl-Z and fg at a failed clip's key wait, the reason is back on
// the screen with it: the program's own message and the player's.
TEST(Terminal, AfterFgAFailedClipsMessagesComeBack) {
    Sandbox sandbox;
    ASSERT_EQ(unlink((sandbox.workDirectory() + "/aud/cebula.mp3").c_str()), 0);
    sandbox.setPlayerBody("[ \"$2\" = aud/cebula.mp3 ] && { echo 'FAIL no cebula' >&2; exit 2; }\n"
                          "exit 0\n");
    Terminal shell(sandbox, Wiring::AllOnTerminal, {}, shellCommand());
    shell.type(std::string("PS1='$ '; ") + WIRBULAK_PATH + "\n");
    ASSERT_TRUE(shell.waitFor(mainPrompt));
    shell.type("1\n2\n4\n");
    ASSERT_TRUE(shell.waitFor("FAIL no cebula\r\n" + failedClipPrompt))
        << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitForEcho(false));
    shell.type("\x1a");
    ASSERT_TRUE(shell.waitFor("Stopped")) << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitForEcho(true));
    shell.type("fg\n");
    ASSERT_TRUE(shell.waitFor(enterScreen + clear)) << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitFor("Cebula!\r\n-----------------------------------------------------\r\n"
                              "wirbulak: cannot find aud/cebula.mp3; looked for:\r\n"))
        << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitFor("[play aud/cebula.mp3]\r\nFAIL no cebula\r\n" + failedClipPrompt))
        << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitForEcho(false));
    shell.type("k");
    ASSERT_TRUE(shell.waitFor("3 - WROC\r\n\r\n? "));
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor("$ "));
    shell.type("exit\n");
    shell.exitStatus();
}

// Terminfo may ask for padding after an escape, as vt100's clear does
// ("\E[H\E[J$<50>"): a delay for old terminals, never text for the screen.
TEST(Terminal, PaddingInTerminfoNeverReachesTheScreen) {
    Sandbox sandbox;
    sandbox.setVariable("TERM", "vt100");
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor("\x1b[H\x1b[J\r\n #     #")) << printable(terminal.output);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    ASSERT_NO_FATAL_FAILURE(endAtTheExitScreen(terminal));
    EXPECT_EQ(terminal.output.find("$<"), std::string::npos) << printable(terminal.output);
}

// The program a shell started, found by its name among the shell's
// children; 0 where there is none.
pid_t childNamed(pid_t parent, const std::string &name) {
    std::string children = readFile("/proc/" + std::to_string(parent) + "/task/" +
                                    std::to_string(parent) + "/children");
    std::stringstream list(children);
    pid_t child;
    while (list >> child)
        if (readFile("/proc/" + std::to_string(child) + "/comm") == name + "\n")
            return child;
    return 0;
}

// A Ctrl-Z while a screen is being written (the terminal paused with
// Ctrl-S, so that the program waits in the middle of its output) comes
// after the screen is whole: the program stops at its next wait, fg brings
// it back, and it stops no more of itself afterwards.
TEST(Terminal, CtrlZWhileAScreenIsWrittenStopsAtTheNextWait) {
    Sandbox sandbox;
    Terminal shell(sandbox, Wiring::AllOnTerminal, {}, shellCommand());
    shell.type(std::string("PS1='$ '; ") + WIRBULAK_PATH + "\n");
    ASSERT_TRUE(shell.waitFor(mainPrompt));
    // Paused, the terminal takes a few screens, then the program's write
    // waits: each line without a number draws the main screen again.
    shell.type("\x13");
    std::string lines;
    for (int line = 0; line < 40; line++)
        lines += "x\n";
    shell.type(lines);
    pid_t program = childNamed(shell.pid(), "wirbulak");
    ASSERT_NE(program, 0);
    std::string waiting;
    for (int waited = 0; waited < 10000 && waiting != "wait_woken"; waited += 10) {
        usleep(10000);
        waiting = readFile("/proc/" + std::to_string(program) + "/wchan");
    }
    ASSERT_EQ(waiting, "wait_woken") << "the program's write never waited for the terminal";
    shell.type("\x1a\x11");
    ASSERT_TRUE(shell.waitFor("Stopped")) << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitForEcho(true)) << "the shell did not get its line mode back";
    shell.type("fg\n");
    ASSERT_TRUE(shell.waitFor(enterScreen)) << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitFor(mainPrompt)) << printable(shell.unmatched());
    // It answers at each later prompt, and stops no more. (Ctrl-U first:
    // what is left of the lines typed while the output was held.)
    shell.type("\x15"
               "2\n");
    ASSERT_TRUE(shell.waitFor(placeholderPrompt)) << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitForEcho(false));
    shell.type("k");
    ASSERT_TRUE(shell.waitFor(mainPrompt)) << printable(shell.unmatched());
    shell.type("3\n");
    ASSERT_TRUE(shell.waitFor(exitPrompt)) << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitForEcho(false));
    shell.type("q");
    ASSERT_TRUE(shell.waitFor(leaveScreen)) << printable(shell.unmatched());
    ASSERT_TRUE(shell.waitFor("$ "));
    EXPECT_EQ(occurrences(shell.output, "Stopped"), 1u) << printable(shell.output);
    shell.type("exit\n");
    shell.exitStatus();
}

// Ctrl-Z, then fg, in a shell with job control, as a user does it: while
// stopped, the shell has the user's screen and line mode back; after fg the
// screen that was there is drawn again, and the program answers as before.
struct StopCase {
    const char *what;
    std::string keys;   // typed at the main menu to get there
    std::string screen; // the end of what is drawn again
    std::string answer; // typed after fg
    std::string next;   // what the answer brings
};

const StopCase stopCases[] = {
    {"at the main menu", "", mainPrompt, "2\n", placeholderPrompt},
    {"at a key wait", "2\n", "Under Construction...\r\n\r\n" + placeholderPrompt, "k", mainPrompt},
    {"during a clip", "1\n2\n7\n",
     "-----------------------------------------------------\r\nDolary\r\n"
     "-----------------------------------------------------\r\n",
     "\x03", "3 - WROC\r\n\r\n? "},
};

TEST(Terminal, StoppedAndContinuedTheScreenComesBack) {
    for (const StopCase &c : stopCases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        // The intro plays at once; every later clip takes a minute, and says
        // when it goes on after a stop.
        sandbox.setPlayerBody("[ \"$2\" = aud/intro.mp3 ] && exit 0\n"
                              "trap 'exit 1' INT\n"
                              "trap 'echo [continued] >&2' CONT\n"
                              "echo [playing] >&2\n"
                              "sleep 60 & while ! wait $!; do :; done\n");
        Terminal shell(sandbox, Wiring::AllOnTerminal, {}, shellCommand());
        shell.type(std::string("PS1='$ '; ") + WIRBULAK_PATH + "\n");
        ASSERT_TRUE(shell.waitFor(mainPrompt));
        if (!c.keys.empty()) {
            shell.type(c.keys);
            ASSERT_TRUE(shell.waitFor(c.screen)) << printable(shell.unmatched());
        }
        if (c.answer == "\x03") {
            ASSERT_TRUE(shell.waitFor("[playing]"));
        }
        if (c.keys == "2\n") {
            ASSERT_TRUE(shell.waitForEcho(false));
        }
        // Twice at the same place: the second stop works as the first.
        for (int stop = 0; stop < 2; stop++) {
            shell.type("\x1a");
            ASSERT_TRUE(shell.waitFor(leaveScreen)) << printable(shell.unmatched());
            ASSERT_TRUE(shell.waitFor("Stopped")) << printable(shell.unmatched());
            ASSERT_TRUE(shell.waitForEcho(true)) << "the shell did not get its line mode back";
            shell.type("fg\n");
            // The player's own line may come between the program's writes.
            ASSERT_TRUE(shell.waitFor(enterScreen)) << printable(shell.unmatched());
            ASSERT_TRUE(shell.waitFor(clear)) << printable(shell.unmatched());
            ASSERT_TRUE(shell.waitFor(c.screen)) << printable(shell.unmatched());
            if (c.keys == "2\n") {
                ASSERT_TRUE(shell.waitForEcho(false)) << "single keys did not come back after fg";
            }
            // The player goes on too, and says so before or after the screen.
            while (c.answer == "\x03" && occurrences(shell.output, "[continued]") < stop + 1u)
                ASSERT_TRUE(shell.waitFor("[continued]"));
        }
        shell.type(c.answer);
        ASSERT_TRUE(shell.waitFor(c.next))
            << "it no longer answers: " << printable(shell.unmatched());
        // A Ctrl-C right after the one that stopped a clip is part of that
        // stop; only a later one ends the program.
        if (c.answer == "\x03")
            usleep(600000);
        shell.type("\x03");
        ASSERT_TRUE(shell.waitFor(leaveScreen)) << printable(shell.unmatched());
        ASSERT_TRUE(shell.waitFor("$ "));
        shell.type("exit\n");
        shell.exitStatus();
    }
}

} // namespace
