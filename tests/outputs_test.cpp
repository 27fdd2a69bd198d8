// Finding the sound output the user names, among a fixed list.

#include "outputs.h"

#include <gtest/gtest.h>

namespace {

const std::vector<SoundOutput> outputs = {
    {"speakers", "Speakers", true},
    {"cable", "CABLE Input", false},
    {"Cable-B", "VB-Audio Cable B", false},
    {"headset", "Line Input", false},
};

struct NameCase {
    const char *wanted;
    OutputMatch match;
    std::vector<size_t> matches;
};

const NameCase nameCases[] = {
    {"cable", OutputMatch::Found, {1}},
    {"CABLE", OutputMatch::Found, {1}}, // a name in any case
    {"cable-b", OutputMatch::Found, {2}},
    {"cable input", OutputMatch::Found, {1}}, // a whole description
    {"speak", OutputMatch::Found, {0}},       // a part of one description alone
    {"audio cable", OutputMatch::Found, {2}},
    {"input", OutputMatch::Ambiguous, {1, 3}}, // a part of two
    {"e", OutputMatch::Ambiguous, {0, 1, 2, 3}},
    {"head", OutputMatch::Unknown, {}}, // a part of a name is not enough
    {"nosuch", OutputMatch::Unknown, {}},
    {"", OutputMatch::Unknown, {}},
};

TEST(SoundOutputs, FoundByNameDescriptionOrAPartOnlyOneHas) {
    for (const NameCase &c : nameCases) {
        SCOPED_TRACE(c.wanted);
        std::vector<size_t> matches;
        EXPECT_EQ(findOutput(outputs, c.wanted, matches), c.match);
        EXPECT_EQ(matches, c.matches);
    }
}

// A whole name or description wins over a part of another's description.
TEST(SoundOutputs, AWholeNameWinsOverAPart) {
    const std::vector<SoundOutput> withPart = {
        {"sink1", "Mic", false}, {"sink2", "Mic (USB)", false}, {"mic", "Other", false}};
    std::vector<size_t> matches;
    EXPECT_EQ(findOutput(withPart, "Mic", matches), OutputMatch::Found);
    EXPECT_EQ(matches, std::vector<size_t>{2});
    EXPECT_EQ(findOutput(withPart, "mic (usb)", matches), OutputMatch::Found);
    EXPECT_EQ(matches, std::vector<size_t>{1});
}

} // namespace
