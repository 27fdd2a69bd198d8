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

// Descriptions in the letters of a translated desktop, named in any case.
TEST(SoundOutputs, NamesInAnyCaseInAnyLetters) {
    const std::vector<SoundOutput> translated = {
        {"cable", "Virtual Cable Głośnik", false},
        {"buero", "Lautsprecher (Büro)", false},
        {"strasse", "Straße", false},
        {"salon", "Haut-parleurs Élevés Œuvre", false},
        {"cz", "Reproduktory Řídicí Ústředna", false},
        {"ru", "Динамики Ёлка", false},
        {"el", "Ηχεία", true},
        {"street", "Große Straße", false}, // named otherwise than described
        {"gr", "Ήχος", false},
    };
    const struct {
        const char *wanted;
        size_t found;
    } cases[] = {
        {"VIRTUAL CABLE GŁOŚNIK", 0},
        {"głośnik", 0},
        {"GŁOŚ", 0},
        {"lautsprecher (BÜRO)", 1},
        {"STRASSE", 2},
        {"straße", 2},
        {"STRAẞE", 2},
        {"GROSSE STRASSE", 7},
        {"ΉΧΟΣ", 8}, // a final sigma, from capitals
        {"ήχοσ", 8},
        {"ÉLEVÉS ŒUVRE", 3},
        {"řídicí ústředna", 4},
        {"ŘÍDICÍ", 4},
        {"ДИНАМИКИ ЁЛКА", 5},
        {"ΗΧΕΊΑ", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wanted);
        std::vector<size_t> matches;
        EXPECT_EQ(findOutput(translated, c.wanted, matches), OutputMatch::Found);
        EXPECT_EQ(matches, std::vector<size_t>{c.found});
    }
    // Bytes that are no UTF-8 are compared as they are.
    const std::vector<SoundOutput> raw = {{"odd", "Caf\xe9 \xff", false}};
    std::vector<size_t> matches;
    EXPECT_EQ(findOutput(raw, "CAF\xe9 \xff", matches), OutputMatch::Found);
    EXPECT_EQ(findOutput(raw, "caf\xc9", matches), OutputMatch::Unknown);
}

// A whole name or description wins over a part of another's description,
// as on a machine whose outputs are "Speakers" and "Speakers (HDMI)".
TEST(SoundOutputs, AWholeNameWinsOverAPart) {
    const std::vector<SoundOutput> withPart = {
        {"sink1", "Mic", false},
        {"sink2", "Mic (USB)", false},
        {"mic", "Other", false},
        {"alsa_output.analog-stereo", "Speakers", true},
        {"alsa_output.hdmi-stereo", "Speakers (HDMI)", false}};
    std::vector<size_t> matches;
    EXPECT_EQ(findOutput(withPart, "Mic", matches), OutputMatch::Found);
    EXPECT_EQ(matches, std::vector<size_t>{2});
    EXPECT_EQ(findOutput(withPart, "mic (usb)", matches), OutputMatch::Found);
    EXPECT_EQ(matches, std::vector<size_t>{1});
    EXPECT_EQ(findOutput(withPart, "speakers", matches), OutputMatch::Found);
    EXPECT_EQ(matches, std::vector<size_t>{3});
}

// A message breaks at spaces where it would not fit the console: no line of
// it reaches the width, no word is cut, a word longer than a line stays
// whole, the letters of a path count as characters, not bytes, and a line's
// indent stays with it. A name in a variable loses one pair of quotes.
TEST(Messages, FitTheConsoleAtSpaces) {
    const struct {
        const char *text;
        size_t width;
        const char *lines;
    } cases[] = {
        {"short enough", 80, "short enough"},
        {"wirbulak: no sound output named 'CABLE Input'", 40,
         "wirbulak: no sound output named 'CABLE\nInput'"},
        {"one two three", 8, "one two\nthree"},
        {"one two three", 7, "one\ntwo\nthree"},
        {"aaaaaaaaaaaa bb", 5, "aaaaaaaaaaaa\nbb"},
        {"za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85", 13,
         "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85"},
        {"za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85", 12,
         "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\ng\xc4\x99\xc5\x9bl\xc4\x85"},
        {"looked for:\n  /a/very/long/path/to/aud/cebula.mp3\n", 20,
         "looked for:\n  /a/very/long/path/to/aud/cebula.mp3\n"},
        {"x:\n  C:\\Program Files\\Gry\\aud\\pig.mp3", 20,
         "x:\n  C:\\Program\nFiles\\Gry\\aud\\pig.mp3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fitted(c.text, c.width), c.lines);
    }
    EXPECT_EQ(unquoted("\"CABLE Input\""), "CABLE Input");
    EXPECT_EQ(unquoted("CABLE \"Input\""), "CABLE \"Input\"");
    EXPECT_EQ(unquoted("\""), "\"");
    EXPECT_EQ(unquoted("\"\""), "");
}

} // namespace
