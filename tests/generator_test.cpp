// The generator menu end to end through pipes: random picks, the list, the
// clip step, and the clip number that outlives every pass and visit.

#include "expected.h"
#include "harness.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace screen;

// From the main menu into the generator, and out again at the end.
const std::string start = intro + mainMenu + generator;
const std::string leave = mainMenu + exitScreen;

std::string playerLine(int number) {
    return std::string("<-q><") + expectedClips[number - 1].file + ">";
}

TEST(Generator, PlaysEveryClipOfTheList) {
    std::string input = "1\n", transcript = start;
    std::vector<std::string> log = {"<-q><aud/intro.mp3>"};
    for (int number = 1; number <= 22; number++) {
        input += "2\n" + std::to_string(number) + "\n";
        transcript += list + clip(number) + generator;
        log.push_back(playerLine(number));
    }
    Sandbox sandbox;
    EXPECT_EQ(sandbox.run(input + "3\n3\n").output, transcript + leave);
    EXPECT_EQ(sandbox.playerLog(), log);
}

const RunCase generatorCases[] = {
    // Before any pick the clip number is 0.
    {"0 before any pick", "1\n0\n3\n3\n", start + broken + generator + leave},
    {"4 before any pick", "1\n4\n3\n3\n", start + broken + generator + leave},
    {"-1 before any pick", "1\n-1\n3\n3\n", start + broken + generator + leave},
    {"23 before any pick", "1\n23\n3\n3\n", start + broken + generator + leave},
    // Another choice acts on the last clip again, in this visit or a later one.
    {"a later other number replays the clip", "1\n2\n7\n5\n3\n1\n9\n3\n3\n",
     start + list + clip(7) + generator + clip(7) + generator + mainMenu + generator + clip(7) +
         generator + leave},
    // Numbers at the list without a clip.
    {"0 at the list", "1\n2\n0\n4\n3\n3\n",
     start + list + broken + generator + broken + generator + leave},
    {"24 at the list", "1\n2\n24\n3\n3\n", start + list + broken + generator + leave},
    {"-7 at the list", "1\n2\n-7\n3\n3\n", start + list + broken + generator + leave},
    // 23 goes back from the list, and stays the clip number.
    {"23 at the list, then at the menu", "1\n2\n23\n23\n3\n3\n",
     start + list + back + generator + back + generator + leave},
    {"3 at the list plays clip 3", "1\n2\n3\n3\n3\n", start + list + clip(3) + generator + leave},
    // Numbers typed ahead answer the following prompts without a stop.
    {"2 and 7 on one line", "1\n2 7\n3\n3\n", start + list + clip(7) + generator + leave},
    // Lines without a number draw the same screen again and act on nothing.
    {"no number at the menu", "1\n2\n5\nx\n3\n3\n",
     start + list + clip(5) + generator + generator + leave},
    {"no number at the list", "1\n2\nlista\n8\n3\n3\n",
     start + list + list + clip(8) + generator + leave},
    {"out of range at the list", "1\n2\n99999999999\n8\n3\n3\n",
     start + list + list + clip(8) + generator + leave},
    // The end of input at either prompt.
    {"the end of input at the menu", "1\n", start + "\n"},
    {"the end of input at the list", "1\n2\n", start + list + "\n"},
};

TEST(Generator, ActsOnTheClipNumberItHolds) {
    expectRuns(generatorCases);
}

// The clip that the C library's generator gives for one second of the clock.
int clipForSecond(unsigned second) {
    srand(second);
    return rand() % 22 + 1;
}

// Seconds of the clock, frozen by faketime, with their count since 1970 (UTC).
struct FrozenSecond {
    const char *time;
    unsigned second;
};

const FrozenSecond frozenSeconds[] = {
    {"2026-01-01 00:00:00", 1767225600},
    {"2026-01-01 00:00:01", 1767225601},
    {"2026-12-15 12:34:56", 1797338096},
};

TEST(Generator, RandomPickDependsOnlyOnTheSecond) {
    ASSERT_EQ(system("command -v faketime > /dev/null"), 0) << "faketime is not installed";
    for (const FrozenSecond &frozen : frozenSeconds) {
        SCOPED_TRACE(frozen.time);
        int expected = clipForSecond(frozen.second);
        Sandbox sandbox;
        // "1 1": a pick, then a second pick in the same second, with no stop.
        Transcript transcript = sandbox.run("1\n1 1\n3\n3\n", {"faketime", "-f", frozen.time});
        // The random pick clears the screen once more before the clip step.
        EXPECT_EQ(transcript.output, start + "\f" + clip(expected) + generator + "\f" +
                                         clip(expected) + generator + leave);
        EXPECT_EQ(sandbox.playerLog(),
                  (std::vector<std::string>{"<-q><aud/intro.mp3>", playerLine(expected),
                                            playerLine(expected)}));
    }
}

} // namespace
