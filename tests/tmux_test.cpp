// The program in a real terminal emulator, tmux, for what only a terminal's
// own screen shows: what stays readable on a short terminal, on the screen
// or in its scrollback, a resize, and a job sent to the background.

#include "harness.h"
#include "printable.h"
#include "tmux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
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
// 80x16 every entry can be scrolled to. With the rows for it (25 and more),
// the list is on the alternate screen, whole.
TEST(Tmux, TheListCanBeReadWholeOnAnyTerminal) {
    const struct {
        int rows;
        bool everyEntryOnTheScreen, alternate;
    } terminals[] = {{30, true, true}, {25, true, true}, {24, true, false}, {16, false, false}};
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

// A resize draws the screen again, for its new size: on the alternate
// screen, which no terminal reflows, a line cut at 40 columns is whole
// again at 80; on the user's own screen of 24 rows, shrunk to 18 rows or to
// 40 columns and back, the main menu is whole on the screen.
TEST(Tmux, AResizeDrawsTheScreenAgain) {
    const std::string version = "Wirbulak Zidaduziz v0.2 alpha release 2 (C++ edition)";
    {
        SCOPED_TRACE("the alternate screen");
        Sandbox sandbox;
        Tmux tmux(sandbox, 80, 30, WIRBULAK_PATH);
        ASSERT_TRUE(tmux.waitFor(version));
        tmux.resize(40, 30);
        // Drawn for 40 columns, the line wraps.
        ASSERT_TRUE(tmux.waitFor("\n(C++ edition)\n")) << tmux.screen();
        tmux.resize(80, 30);
        ASSERT_TRUE(tmux.waitFor(version)) << tmux.screen();
    }
    Sandbox sandbox;
    Tmux tmux(sandbox, 80, 24, WIRBULAK_PATH);
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC"));
    for (auto size : {std::make_pair(80, 18), std::make_pair(40, 24), std::make_pair(80, 40)}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        tmux.resize(size.first, size.second);
        ASSERT_TRUE(tmux.waitFor("3 - KONIEC\n\n?")) << tmux.screen();
        tmux.resize(80, 24);
        // Drawn again from the top: the banner's first line right below the
        // screen's blank first line.
        ASSERT_TRUE(tmux.waitUntil([&] {
            std::string screen = tmux.screen();
            return screen.find("\n #     #") == 0 &&
                   screen.find("3 - KONIEC\n\n?") != std::string::npos;
        })) << tmux.screen();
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

/* ---------------------------- Job control, and what it leaves --------- */

// The last line of the pane that holds anything.
std::string lastLine(Tmux &tmux) {
    std::string screen = tmux.screen();
    size_t end = screen.find_last_not_of(" \n");
    if (end == std::string::npos)
        return "";
    size_t start = screen.rfind('\n', end);
    return screen.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

// The user's shell, bash, with a prompt of "$ ".
void startShell(Tmux &tmux) {
    tmux.typeText("PS1='$ '");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitUntil([&] { return lastLine(tmux) == "$"; })) << tmux.screen();
}

// Out through the exit screen, from the main menu: the shell's prompt is then
// on a line of its own, on the user's screen; `before` is the line above it.
void quitToTheShell(Tmux &tmux, const std::string &before) {
    tmux.keys("3 Enter");
    ASSERT_TRUE(tmux.waitFor("Wcisnij dowolny klawisz aby wyjsc...")) << tmux.screen();
    tmux.keys("q");
    ASSERT_TRUE(tmux.waitUntil([&] { return lastLine(tmux) == "$" && !tmux.alternateScreen(); }))
        << "the shell's prompt has no line of its own:\n"
        << tmux.screen();
    if (!before.empty()) {
        EXPECT_NE(tmux.screen().find(before + "\n$"), std::string::npos) << tmux.screen();
    }
}

// Whether every process of the fake player's process group (the player and
// what it started) is stopped, or with `stopped` false, none is; false where
// no player runs.
bool playerGroupIs(const Sandbox &sandbox, bool stopped) {
    std::vector<RunningProcess> processes = runningProcesses();
    pid_t group = 0;
    for (const RunningProcess &process : processes)
        if (process.command.find(sandbox.folder() + "/bin/play") != std::string::npos)
            group = process.group;
    bool all = group != 0;
    for (const RunningProcess &process : processes)
        if (process.group == group)
            all = all && (process.state == 'T') == stopped;
    return all;
}

// Ctrl-Z, bg and fg while a clip plays, as a user does them, straight from the
// shell or under a parent that waits (sh -c): in the background the program
// leaves the shell's screen alone, though no signal says when fg brings it
// back; then the clip's screen is there again, on a cleared screen (no
// "Stopped" left on it), on the alternate screen where the rows allow it.
TEST(Tmux, CtrlZBgAndFgDuringAClip) {
    const struct {
        int columns, rows;
        bool underParent;
    } cases[] = {{120, 40, false}, {120, 40, true}, {80, 24, false}, {80, 24, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                     (c.underParent ? " under sh -c" : ""));
        Sandbox sandbox;
        std::string release = sandbox.folder() + "/release";
        sandbox.playUntilReleased(release);
        Tmux tmux(sandbox, c.columns, c.rows, "bash --norc --noprofile");
        ASSERT_NO_FATAL_FAILURE(startShell(tmux));
        std::string program = std::string("'") + WIRBULAK_PATH + "'";
        tmux.typeText(c.underParent ? "sh -c \"" + program + "; echo done\"" : program);
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.waitFor("3 - KONIEC"));
        tmux.keys("1 Enter 2 Enter 7 Enter");
        const std::string clipScreen = "-----------------------------------------------------\n"
                                       "Dolary\n"
                                       "-----------------------------------------------------\n"
                                       "[play aud/dolary.mp3]";
        ASSERT_TRUE(tmux.waitFor(clipScreen)) << tmux.screen();
        tmux.keys("C-z");
        ASSERT_TRUE(tmux.waitUntil([&] {
            return tmux.screen().find("Stopped") != std::string::npos && lastLine(tmux) == "$" &&
                   !tmux.alternateScreen();
        })) << tmux.screen();
        EXPECT_TRUE(tmux.waitUntil([&] { return playerGroupIs(sandbox, true); }))
            << "the player plays on while the program is stopped";
        tmux.keys("bg Enter");
        ASSERT_TRUE(tmux.waitFor("&\n$")) << tmux.screen();
        EXPECT_TRUE(tmux.waitUntil([&] { return playerGroupIs(sandbox, false); }))
            << "the player did not go on with the program";
        tmux.keys("fg Enter");
        ASSERT_TRUE(tmux.waitUntil([&] {
            std::string screen = tmux.screen();
            return screen.find(clipScreen) == 0 && screen.find("Stopped") == std::string::npos &&
                   tmux.alternateScreen() == (c.rows >= 25);
        })) << tmux.screen();
        writeFile(release, "", 0644);
        ASSERT_TRUE(tmux.waitFor("3 - WROC\n\n?")) << tmux.screen();
        tmux.keys("3 Enter");
        ASSERT_TRUE(tmux.waitFor("3 - KONIEC\n\n?")) << tmux.screen();
        ASSERT_NO_FATAL_FAILURE(quitToTheShell(tmux, c.underParent ? "done" : ""));
    }
}

// A clip asked for from outside while the soundboard is in the background
// (Ctrl-Z, bg) plays there and draws nothing on the shell's screen; fg
// draws its screen, a resize draws it again, and its end gives back the list
// with the number half typed there.
TEST(Tmux, AClipFromOutsideInTheBackgroundAndAfterAResize) {
    Sandbox sandbox;
    std::string runtime = sandbox.folder() + "/runtime", release = sandbox.folder() + "/release";
    mkdir(runtime.c_str(), 0700);
    sandbox.setVariable("XDG_RUNTIME_DIR", runtime.c_str());
    sandbox.playUntilReleased(release);
    Tmux tmux(sandbox, 80, 30, "bash --norc --noprofile");
    ASSERT_NO_FATAL_FAILURE(startShell(tmux));
    tmux.typeText(std::string("'") + WIRBULAK_PATH + "'");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC"));
    tmux.keys("1 Enter 2 Enter 1");
    ASSERT_TRUE(tmux.waitFor("23 - WROC\n? 1"));
    tmux.keys("C-z");
    ASSERT_TRUE(tmux.waitUntil([&] { return lastLine(tmux) == "$"; })) << tmux.screen();
    tmux.keys("bg Enter");
    ASSERT_TRUE(tmux.waitFor("&\n$")) << tmux.screen();
    Command command(sandbox, {"--play=7"});
    ASSERT_TRUE(tmux.waitUntil([&] {
        std::vector<std::string> log = sandbox.playerLog();
        return !log.empty() && log.back() == "<-q><aud/dolary.mp3>";
    })) << "the soundboard in the background did not play it";
    EXPECT_EQ(tmux.screen().find("Dolary"), std::string::npos) << tmux.screen();
    const std::string clipScreen = "-----------------------------------------------------\n"
                                   "Dolary\n"
                                   "-----------------------------------------------------\n"
                                   "[play aud/dolary.mp3]";
    tmux.keys("fg Enter");
    ASSERT_TRUE(tmux.waitUntil([&] { return tmux.screen().find(clipScreen) == 0; }))
        << tmux.screen();
    tmux.resize(100, 20);
    ASSERT_TRUE(tmux.waitUntil([&] {
        std::string screen = tmux.screen();
        return screen.find(clipScreen) == 0 && !tmux.alternateScreen();
    })) << tmux.screen();
    writeFile(release, "", 0644);
    Transcript transcript = command.finish();
    EXPECT_EQ(transcript.status, 0) << transcript.output;
    ASSERT_TRUE(tmux.waitFor("23 - WROC\n? 1")) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("Dziaba Dziaba Dziaba\n")) << tmux.screen();
    writeFile(release, "", 0644);
    ASSERT_TRUE(tmux.waitFor("3 - WROC\n\n?")) << tmux.screen();
    tmux.keys("3 Enter");
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC\n\n?")) << tmux.screen();
    ASSERT_NO_FATAL_FAILURE(quitToTheShell(tmux, ""));
}

// GNU screen as Debian sets it up keeps no alternate screen: what the
// program wrote last stays, and every way out ends its line, so that the
// shell's prompt has one of its own.
// GNU screen's server outlives the terminal it was started in, as a
// detached session: at the end of each case it is ended, found by its
// socket, which its number names ("<pid>.<name>").
struct ScreenSession {
    std::string sockets;
    ~ScreenSession() {
        DIR *entries = opendir(sockets.c_str());
        while (struct dirent *entry = entries != nullptr ? readdir(entries) : nullptr)
            if (atoi(entry->d_name) > 0)
                kill(atoi(entry->d_name), SIGKILL);
        if (entries != nullptr)
            closedir(entries);
    }
};

TEST(Tmux, InGnuScreenWithoutAnAlternateScreenThePromptHasALineOfItsOwn) {
    const struct {
        const char *way;
        std::string keys; // from the main menu
    } cases[] = {{"the exit screen", "3 Enter q"},
                 {"Ctrl-C", "C-c"},
                 {"Ctrl-D", "C-d"},
                 {"Ctrl-C at a key wait", "2 Enter C-c"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        Sandbox sandbox;
        ScreenSession session = {sandbox.folder() + "/screens"};
        mkdir(session.sockets.c_str(), 0700);
        sandbox.setVariable("SCREENDIR", session.sockets.c_str());
        Tmux tmux(sandbox, 80, 30, "screen -c /dev/null bash --norc --noprofile");
        ASSERT_NO_FATAL_FAILURE(startShell(tmux));
        tmux.typeText(std::string("'") + WIRBULAK_PATH + "'");
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.waitFor("3 - KONIEC\n\n?")) << tmux.screen();
        tmux.keys(c.keys);
        ASSERT_TRUE(tmux.waitUntil([&] { return lastLine(tmux) == "$"; }))
            << "the shell's prompt has no line of its own:\n"
            << tmux.screen();
    }
}

// A half-typed number and Ctrl-Z, fg: the number is on the screen again, and
// its Enter takes it as it stands (7, not 73).
TEST(Tmux, AHalfTypedNumberComesBackAfterFg) {
    for (int rows : {30, 24}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        Sandbox sandbox;
        Tmux tmux(sandbox, 80, rows, "bash --norc --noprofile");
        ASSERT_NO_FATAL_FAILURE(startShell(tmux));
        tmux.typeText(std::string("'") + WIRBULAK_PATH + "'");
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.waitFor("3 - KONIEC"));
        tmux.keys("1 Enter 2 Enter");
        ASSERT_TRUE(tmux.waitFor("23 - WROC\n?"));
        tmux.keys("7");
        ASSERT_TRUE(tmux.waitFor("23 - WROC\n? 7"));
        tmux.keys("C-z");
        ASSERT_TRUE(tmux.waitUntil([&] { return lastLine(tmux) == "$"; })) << tmux.screen();
        tmux.keys("fg Enter");
        ASSERT_TRUE(tmux.waitUntil([&] { return lastLine(tmux) == "? 7"; })) << tmux.screen();
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.waitFor("3 - WROC\n\n?")) << tmux.screen();
        std::vector<std::string> log = sandbox.playerLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], "<-q><aud/dolary.mp3>");
    }
}

// Shrunk below the rows of the alternate screen and grown again, the program
// moves between the screens; at the end the shell's prompt is on a line of
// its own, not glued to a "? " the program left on the user's screen.
TEST(Tmux, AfterAResizeAcrossTheAlternateScreensRowsThePromptHasALineOfItsOwn) {
    Sandbox sandbox;
    Tmux tmux(sandbox, 120, 40, "bash --norc --noprofile");
    ASSERT_NO_FATAL_FAILURE(startShell(tmux));
    tmux.typeText(std::string("'") + WIRBULAK_PATH + "'");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC\n\n?"));
    ASSERT_TRUE(tmux.alternateScreen());
    tmux.resize(80, 16);
    ASSERT_TRUE(tmux.waitUntil([&] {
        return !tmux.alternateScreen() &&
               tmux.screen().find("3 - KONIEC\n\n?") != std::string::npos;
    })) << tmux.screen();
    tmux.resize(120, 40);
    ASSERT_TRUE(tmux.waitUntil([&] {
        return tmux.alternateScreen() && tmux.screen().find("3 - KONIEC\n\n?") != std::string::npos;
    })) << tmux.screen();
    ASSERT_NO_FATAL_FAILURE(quitToTheShell(tmux, ""));
}

// The README's first command, make run, is a parent that waits: Ctrl-Z, bg
// and fg at a prompt bring the program back, though the shell sends it no
// signal on fg (make still runs), and it plays on.
TEST(Tmux, UnderMakeRunCtrlZBgAndFg) {
    Sandbox sandbox;
    Tmux tmux(sandbox, 100, 30, "bash --norc --noprofile");
    ASSERT_NO_FATAL_FAILURE(startShell(tmux));
    tmux.typeText("make -C '" + std::string(SOURCE_DIR) + "' run BUILD='" + sandbox.folder() +
                  "/build'");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC\n\n?", 100000)) << tmux.screen();
    for (int round = 0; round < 2; round++) {
        tmux.keys("C-z");
        ASSERT_TRUE(tmux.waitUntil([&] { return lastLine(tmux) == "$"; })) << tmux.screen();
        tmux.keys("bg Enter");
        ASSERT_TRUE(tmux.waitFor("&\n$")) << tmux.screen();
        tmux.keys("fg Enter");
        ASSERT_TRUE(tmux.waitUntil([&] { return tmux.alternateScreen() && lastLine(tmux) == "?"; }))
            << tmux.screen();
    }
    tmux.keys("2 Enter");
    ASSERT_TRUE(tmux.waitFor("Under Construction...")) << tmux.screen();
    tmux.keys("k");
    ASSERT_TRUE(tmux.waitFor("3 - KONIEC\n\n?")) << tmux.screen();
    ASSERT_NO_FATAL_FAILURE(quitToTheShell(tmux, ""));
}

} // namespace
