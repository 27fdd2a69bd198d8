// The program in a real terminal emulator, tmux, for what only a terminal's
// own screen shows: what stays readable on a short terminal, on the screen
// or in its scrollback, a resize, and a job sent to the background.

#include "harness.h"
#include "printable.h"
#include "tmux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string listEntry(int number) {
    const char *labels[] = {"Dziaba Dziaba Dziaba",
                            "Eszelegeszelekyk",
                            "Wszystko dla pieniedzy!",
                            "Cebula!",
                            "Buractwo!",
                            "Chrzan!",
                            "Dolary",
                            "Sprzedales sie!",
                            "Tyle w temacie!",
                            "Napluli mi w twarz!",
                            "Lapatapappa!",
                            "francesinha (tost",
                            "Musztarda!",
                            "Bumcfksz!",
                            "Kwasowosc!",
                            "Gorczyca!",
                            "Producenci paszy!",
                            "Czas na chamska reklame!",
                            "Bo moge!!!",
                            "Shadow ban",
                            "Co zrobisz nic nie zrobisz",
                            "JAK SWINIA!",
                            "WROC"};
    return std::to_string(number) + " - " + labels[number - 1];
}

// The list is 25 lines. On a terminal of fewer rows the program draws on the
// user's own screen, whose scrollback keeps what scrolls away: at 80x24
// every entry and the prompt are on the screen, the title just above it; at
// 80x16 every entry can be scrolled to. With the rows for it, the list is on
// the alternate screen, whole.
TEST(Tmux, TheListCanBeReadWholeOnAnyTerminal) {
    const struct {
        int rows;
        bool everyEntryOnTheScreen, alternate;
    } terminals[] = {{30, true, true}, {24, true, false}, {16, false, false}};
    for (const auto &terminal : terminals) {
        SCOPED_TRACE(std::to_string(terminal.rows) + " rows");
        Sandbox sandbox;
        Tmux tmux(sandbox, 80, terminal.rows, WIRBULAK_PATH);
        ASSERT_TRUE(tmux.waitFor("3 - KONIEC"));
        tmux.keys("1 Enter 2 Enter");
        ASSERT_TRUE(tmux.waitFor("23 - WROC")) << tmux.screen();
        std::string screen = tmux.screen(), everything = tmux.screen(true);
        EXPECT_EQ(tmux.alternateScreen(), terminal.alternate);
        EXPECT_NE(everything.find("LISTA DZWIEKOW\n" + listEntry(1) + "\n"), std::string::npos)
            << everything;
        for (int number = 1; number <= 23; number++) {
            EXPECT_NE(everything.find(listEntry(number)), std::string::npos) << number;
            if (terminal.everyEntryOnTheScreen) {
                EXPECT_NE(screen.find(listEntry(number)), std::string::npos) << number << screen;
            }
        }
        EXPECT_NE(screen.find("23 - WROC\n?"), std::string::npos) << screen;
    }
}

// A resize draws the screen again: shrunk to 18 rows and back to 24, or to
// 40 columns and back, the main menu is whole on the screen.
TEST(Tmux, AResizeDrawsTheScreenAgain) {
    Sandbox sandbox;
    Tmux tmux(sandbox, 80, 24, WIRBULAK_PATH);
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC"));
    for (auto size : {std::make_pair(80, 18), std::make_pair(40, 24), std::make_pair(80, 40)}) {
        tmux.resize(size.first, size.second);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tmux.resize(80, 24);
        ASSERT_TRUE(tmux.waitFor("3 - KONIEC\n\n?")) << tmux.screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string screen = tmux.screen();
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        EXPECT_EQ(screen.find("\n #     #"), 0u) << screen;
        EXPECT_NE(screen.find("  #####  ###### #    # ###### #    # #    #   #    ####  #    #"),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find("3 - KONIEC\n\n?"), std::string::npos) << screen;
    }
    // It still answers.
    tmux.keys("2 Enter");
    ASSERT_TRUE(tmux.waitFor("Under Construction..."));
}

// In the alternate screen tmux, as most terminals, turns the mouse wheel
// into arrow keys: scrolling up to look for an entry, then typing its
// number, plays that clip; and a number half typed when the terminal is
// resized is still there for its Enter.
TEST(Tmux, TheWheelAndAResizeDoNotSpoilTheNumber) {
    Sandbox sandbox;
    Tmux tmux(sandbox, 80, 30, WIRBULAK_PATH);
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC"));
    tmux.keys("1 Enter 2 Enter");
    ASSERT_TRUE(tmux.waitFor("23 - WROC"));
    tmux.keys("Up Up Up PPage Down 5 Enter");
    ASSERT_TRUE(tmux.waitFor("1 - Losuj!")) << tmux.screen();
    tmux.keys("2 Enter");
    ASSERT_TRUE(tmux.waitFor("23 - WROC"));
    tmux.keys("7");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tmux.resize(100, 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(tmux.screen().find("23 - WROC\n? 7"), std::string::npos) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("1 - Losuj!")) << tmux.screen();
    std::vector<std::string> log = sandbox.playerLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "<-q><aud/buractwo.mp3>");
    EXPECT_EQ(log[2], "<-q><aud/dolary.mp3>");
}

// Ctrl-Z, then bg: the program goes on in the background, but draws nothing
// on the shell's screen; after fg its screen is back, and it answers.
TEST(Tmux, ABackgroundJobLeavesTheShellsScreenAlone) {
    Sandbox sandbox;
    Tmux tmux(sandbox, 80, 30, "bash --norc --noprofile");
    tmux.keys("\"PS1='$ '\" Enter");
    tmux.keys(std::string("'") + WIRBULAK_PATH + "' Enter");
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC"));
    tmux.keys("C-z");
    ASSERT_TRUE(tmux.waitFor("Stopped")) << tmux.screen();
    tmux.keys("bg Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string shell = tmux.screen();
    EXPECT_EQ(shell.find("KONIEC"), std::string::npos) << shell;
    EXPECT_FALSE(tmux.alternateScreen());
    tmux.keys("fg Enter");
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC")) << tmux.screen();
    EXPECT_TRUE(tmux.alternateScreen());
    tmux.keys("2 Enter");
    ASSERT_TRUE(tmux.waitFor("Under Construction...")) << tmux.screen();
}

} // namespace
