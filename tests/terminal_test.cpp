// What only a terminal shows: the clear sequence, prompts on the screen
// before the program waits, the key wait in raw mode, and Ctrl-C.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string clear = "\x1b[H\x1b[2J\x1b[3J";
// The terminal turns each line feed written into a carriage return and a line feed.
const std::string mainPrompt = "3 - KONIEC\r\n\r\n? ";
const std::string placeholderPrompt = "Wcisnij przycisk...";
const std::string exitPrompt = "Wcisnij dowolny klawisz aby wyjsc...";

// Waits for the key wait's prompt and for raw mode, so that a key typed next
// cannot be echoed by a terminal that is still in line mode.
void reachKeyWait(Terminal &terminal, const std::string &prompt) {
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output;
    ASSERT_TRUE(terminal.waitForEcho(false));
}

void leaveThroughExitScreen(Terminal &terminal) {
    terminal.type("3\n");
    reachKeyWait(terminal, exitPrompt);
    terminal.type("q");
    int status = terminal.exitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(terminal.unmatched(), "") << "nothing after the exit screen, not even the key";
    EXPECT_TRUE(terminal.settings().c_lflag & ECHO);
}

// Nothing is typed until the prompt is on the screen: it must be flushed
// before the read waits. The clear comes right after the intro's line.
TEST(Terminal, ClearsWithEscapesAndShowsThePromptBeforeReading) {
    Sandbox sandbox;
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor("Tadomir Wirbalak przedstawia...\r\n[play aud/intro.mp3]\r\n" +
                                 clear + clear + "\r\n #     #"));
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    leaveThroughExitScreen(terminal);
}

// Each key wait takes one key press, an arrow's three bytes or a two-byte
// letter too, shows nothing, and leaves the terminal as it was.
TEST(Terminal, KeyWaitTakesOneKeyWithoutEcho) {
    for (const std::string key : {"x", "\x1b[A", "\x1b[15~", "\x1bOP", "\xc5\xbc", "\n"}) {
        SCOPED_TRACE(key);
        Sandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        struct termios before = terminal.settings();
        terminal.type("2\n");
        reachKeyWait(terminal, placeholderPrompt);
        terminal.type(key);
        // Had a byte of the key been left over, the next prompt would read it
        // with the 3 below and draw the main screen again instead of exiting.
        ASSERT_TRUE(terminal.waitFor(clear));
        EXPECT_EQ(terminal.skipped(), "");
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag);
        leaveThroughExitScreen(terminal);
    }
}

// Keys typed beyond the one key are not thrown away: the 3 typed together
// with the key, and the 3 typed ahead of the placeholder screen, answer the
// next prompts.
TEST(Terminal, KeyWaitKeepsWhatIsTypedAhead) {
    for (const char *typing : {"2\n", "2 3\n"}) {
        SCOPED_TRACE(typing);
        Sandbox sandbox;
        Terminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        terminal.type(typing);
        reachKeyWait(terminal, placeholderPrompt);
        terminal.type(std::string(typing) == "2\n" ? "k3\n" : "k");
        ASSERT_TRUE(terminal.waitFor(mainPrompt));
        reachKeyWait(terminal, exitPrompt);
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
        struct termios before = terminal.settings();
        terminal.type(prompt);
        reachKeyWait(terminal, prompt == "2\n" ? placeholderPrompt : exitPrompt);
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

// Ctrl-C while a clip plays stops the clip; the generator menu comes back.
TEST(Terminal, CtrlCDuringAClipStopsOnlyTheClip) {
    Sandbox sandbox;
    // The intro plays at once; every later clip takes a minute.
    sandbox.setPlayerBody("[ \"$2\" = aud/intro.mp3 ] || exec sleep 60\n");
    Terminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    terminal.type("1\n2\n7\n");
    ASSERT_TRUE(
        terminal.waitFor("Dolary\r\n-----------------------------------------------------\r\n"
                         "[play aud/dolary.mp3]\r\n"));
    // The clip is still playing: the menu has not come back by itself.
    usleep(300000);
    ASSERT_FALSE(terminal.waitFor(clear, 0));
    terminal.type("\x03");
    ASSERT_TRUE(terminal.waitFor(clear + "WIRBULAK GENERATOR - ZASKOCZ ZNAJOMYCH TADOMIREM!"));
    ASSERT_TRUE(terminal.waitFor("3 - WROC\r\n\r\n? "));
    terminal.type("3\n");
    ASSERT_TRUE(terminal.waitFor(mainPrompt));
    leaveThroughExitScreen(terminal);
}

} // namespace
