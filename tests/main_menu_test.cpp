// The main menu and the program's life, end to end through pipes: the real
// program, a fake player, standard output and standard error in one pipe.

#include "expected.h"
#include "harness.h"
#include "runs.h"

#include <gtest/gtest.h>

namespace {

using namespace screen;

// Every run that the main menu takes to its end, with its whole transcript.
const RunCase menuCases[] = {
    {"choice 3 shows the exit screen and ends", "3\n", intro + mainMenu + exitScreen},
    {"a number at the very end of input counts", "3", intro + mainMenu + exitScreen},
    {"other numbers draw the main screen again", "0\n4\n99\n-1\n3\n",
     intro + mainMenu + mainMenu + mainMenu + mainMenu + mainMenu + exitScreen},
    {"numbers typed ahead answer the next prompts", "4 3\n",
     intro + mainMenu + mainMenu + exitScreen},
    {"choice 2 shows the placeholder, then the main screen", "2\n3\n",
     intro + mainMenu + placeholder + mainMenu + exitScreen},
    {"a line without a number draws the screen again", "abc def\n3\n",
     intro + mainMenu + mainMenu + exitScreen},
    {"a failed read does not repeat the last choice", "2\nx\n3\n",
     intro + mainMenu + placeholder + mainMenu + mainMenu + exitScreen},
    {"a number out of range is no number", "4294967298\n3\n",
     intro + mainMenu + mainMenu + exitScreen},
    {"the end of input at the prompt ends the last line", "", intro + mainMenu + "\n"},
    {"the end of input after a placeholder", "2", intro + mainMenu + placeholder + mainMenu + "\n"},
    {"the end of input after a line without a number", "7 x",
     intro + mainMenu + mainMenu + mainMenu + "\n"},
};

TEST(MainMenu, RunsFromTheIntroToTheEnd) {
    expectRuns(menuCases);
}

// The intro line is out before the player starts, and the screen is cleared
// only after it has ended; the player gets its quiet flag and the intro clip.
TEST(MainMenu, PlaysTheIntroOnceBetweenItsLineAndTheClear) {
    Sandbox sandbox;
    Transcript transcript = sandbox.run("2\n1\n3\n3\n");
    EXPECT_EQ(transcript.output,
              intro + mainMenu + placeholder + mainMenu + generator + mainMenu + exitScreen);
    EXPECT_EQ(sandbox.playerLog(), std::vector<std::string>{"<-q><aud/intro.mp3>"});
}

// However the intro's player behaves, the screen is cleared only after it
// has ended, and the program goes on the same way: one run for each kind of
// player. Where there is no player at all, the program says how to get one.
struct PlayerCase {
    const char *what;
    const char *body; // the fake player's body; nullptr: no player at all
    std::string transcript;
};

const PlayerCase playerCases[] = {
    {"a player that plays", "", intro + mainMenu + exitScreen},
    {"a player that takes a second", "sleep 1; echo '[played]' >&2\n",
     "Tadomir Wirbalak przedstawia...\n[play aud/intro.mp3]\n[played]\n\f" + mainMenu + exitScreen},
    {"a failing player", "exit 3\n", intro + mainMenu + exitScreen},
    {"no player at all", nullptr,
     "Tadomir Wirbalak przedstawia...\n" + noPlayerMessage + "\f" + mainMenu + exitScreen},
};

TEST(MainMenu, GoesOnAfterTheIntroWhateverThePlayerDoes) {
    for (const PlayerCase &c : playerCases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        if (c.body == nullptr)
            sandbox.removePlayer();
        else
            sandbox.setPlayerBody(c.body);
        Transcript transcript = sandbox.run("3\n");
        EXPECT_EQ(transcript.output, c.transcript);
        EXPECT_TRUE(exitedCleanly(transcript));
        EXPECT_EQ(sandbox.playerLog(), c.body == nullptr
                                           ? std::vector<std::string>{}
                                           : std::vector<std::string>{"<-q><aud/intro.mp3>"});
    }
}

// The missing-player message is an error: through pipes, standard output
// holds the screens alone.
TEST(MainMenu, WithoutAPlayerStandardOutputHoldsOnlyTheScreens) {
    Sandbox sandbox;
    sandbox.removePlayer();
    Transcript transcript = sandbox.runCommand(
        "3\n", {"/bin/sh", "-c", "exec \"$0\" 2> /dev/null", WIRBULAK_PATH}, sandbox.environment());
    EXPECT_EQ(transcript.output, withoutPlayerMarkers(intro) + mainMenu + exitScreen);
}

// SoX gets -V1, which keeps its warnings off the screen, and after it the
// user's own settings; the user's own properties for the sound server go
// to the player as they were.
TEST(MainMenu, ThePlayerGetsTheUsersSoxSettingsAndProperties) {
    Sandbox sandbox;
    sandbox.setPlayerBody("echo \"[sox $SOX_OPTS][pulse $PULSE_PROP]\" >&2\n");
    sandbox.setVariable("SOX_OPTS", "--buffer 4096 -D");
    sandbox.setVariable("PULSE_PROP", "media.role=game");
    Transcript transcript = sandbox.run("3\n");
    EXPECT_NE(transcript.output.find("[sox -V1 --buffer 4096 -D][pulse media.role=game"),
              std::string::npos)
        << transcript.output;
}

} // namespace
