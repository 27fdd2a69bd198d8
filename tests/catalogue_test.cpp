// The clip catalogue: looking clips up, and the list screen.

#include "expected.h"
#include "generator.h"

#include <gtest/gtest.h>

namespace {

// Checks the lookup by number, inside and outside the catalogue, and the list screen's text
// against expected data.
TEST(FindClip, GivesTheRecordOfEachNumber) {
    for (int number : {1, 12, 19, 22}) {
        SCOPED_TRACE(number);
        // Clip numbers start at 1 but the array at 0, so clip 22 is expectedClips[21].
        const ExpectedClip &expected = expectedClips[number - 1];
        const Clip *clip = findClip(number);
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(clip->number, number);
        EXPECT_STREQ(clip->label, expected.label);
        EXPECT_STREQ(clip->title, expected.title);
        EXPECT_STREQ(clip->file, expected.file);
    }
}

TEST(FindClip, GivesNothingOutsideTheCatalogue) {
    // 0 and 23 sit just past either end; the subtraction spells the lowest int32_t, whose digits
    // alone overflow int.
    for (int32_t number : {0, 23, 24, -1, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(findClip(number), nullptr);
    }
}

TEST(ListScreen, IsTheHeadingTheClipsTheBackEntryAndThePrompt) {
    EXPECT_EQ(listScreen(), listScreenText);
}

} // namespace
