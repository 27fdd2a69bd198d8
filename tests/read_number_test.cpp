// Reading whole numbers: what is stored, and what is left for the next read.

#include "console.h"
#include "printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What one scan of `input` must do: its result, the value in the variable
// afterwards (which starts as `untouched`), and the bytes still unread.
struct ScanCase {
    std::string input;
    ScanResult result;
    int32_t value;
    std::string rest;
};

const int32_t untouched = 4242;

struct ScanOutcome {
    ScanResult result;
    int32_t value;
    std::string rest;
};

ScanOutcome scan(const std::string &input) {
    FILE *in = tmpfile();
    fwrite(input.data(), 1, input.size(), in);
    rewind(in);
    ScanOutcome outcome{ScanResult::Stored, untouched, ""};
    outcome.result = scanNumber(in, outcome.value);
    for (int c; (c = getc(in)) != EOF;)
        outcome.rest += static_cast<char>(c);
    fclose(in);
    return outcome;
}

const ScanResult Stored = ScanResult::Stored, NoNumber = ScanResult::NoNumber,
                 EndOfInput = ScanResult::EndOfInput;

const ScanCase cases[] = {
    // Plain numbers; the character after one stays for the next read.
    {"  7\n", Stored, 7, "\n"},
    {"\n\n \t\n7", Stored, 7, ""},
    {"\v\f\r 8 ", Stored, 8, " "},
    {"4 3\n", Stored, 4, " 3\n"},
    {"+3", Stored, 3, ""},
    {"-1\n", Stored, -1, "\n"},
    {"-0", Stored, 0, ""},
    {"007", Stored, 7, ""},
    {"010", Stored, 10, ""},
    {"12abc\n", Stored, 12, "abc\n"},
    {"1.5\n", Stored, 1, ".5\n"},
    {"0x1A", Stored, 0, "x1A"},
    {"1,000", Stored, 1, ",000"},
    {"12\x80", Stored, 12, "\x80"},
    {std::string("5\0"
                 "6",
                 3),
     Stored, 5,
     std::string("\0"
                 "6",
                 2)},
    // The edges of the 32-bit range.
    {"2147483647\n", Stored, 2147483647, "\n"},
    {"-2147483648\n", Stored, -2147483647 - 1, "\n"},
    {std::string(100000, '0') + "5 9", Stored, 5, " 9"},
    // Out of range: all the digits go, then the rest of their line.
    {"2147483648 5\n6", NoNumber, untouched, "6"},
    {"-2147483649\n", NoNumber, untouched, ""},
    // One digit past each limit: the value goes on growing past 2^31.
    {"21474836470\n", NoNumber, untouched, ""},
    {"-21474836480\n", NoNumber, untouched, ""},
    {"21474836480\n", NoNumber, untouched, ""},
    {"4294967296\n7", NoNumber, untouched, "7"},
    {"4294967303\n", NoNumber, untouched, ""},
    {"18446744073709551617\n", NoNumber, untouched, ""},
    {"1" + std::string(100000, '0') + "\n7", NoNumber, untouched, "7"},
    {"99999999999", NoNumber, untouched, ""},
    // No number: the rest of the line goes, the next line stays.
    {"abc def\n5", NoNumber, untouched, "5"},
    {"-\n5", NoNumber, untouched, "5"},
    {"- 5\n6", NoNumber, untouched, "6"},
    {"+-5\n", NoNumber, untouched, ""},
    {"--5\n", NoNumber, untouched, ""},
    {"\xa0"
     "5\n",
     NoNumber, untouched, ""},
    {std::string("\0"
                 "5\n6",
                 4),
     NoNumber, untouched, "6"},
    {".5", NoNumber, untouched, ""},
    // The end of input before any digit.
    {"", EndOfInput, untouched, ""},
    {"  \n\n\t", EndOfInput, untouched, ""},
    {"-", EndOfInput, untouched, ""},
    {"\n+", EndOfInput, untouched, ""},
};

TEST(ScanNumber, StoresWhatIsReadAndLeavesTheRest) {
    for (const ScanCase &c : cases) {
        SCOPED_TRACE("input \"" + printable(c.input.substr(0, 40)) + "\"");
        ScanOutcome outcome = scan(c.input);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.value, c.value);
        EXPECT_EQ(outcome.rest, c.rest);
    }
}

// Numbers typed ahead on one line answer the following reads in turn.
TEST(ScanNumber, TakesNumbersTypedAheadInTurn) {
    FILE *in = tmpfile();
    fputs("1 2\n\n  -3x\n4", in);
    rewind(in);
    int32_t value = 0;
    EXPECT_EQ(scanNumber(in, value), Stored);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(scanNumber(in, value), Stored);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(scanNumber(in, value), Stored);
    EXPECT_EQ(value, -3);
    EXPECT_EQ(scanNumber(in, value), NoNumber);
    EXPECT_EQ(value, -3);
    EXPECT_EQ(scanNumber(in, value), Stored);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(scanNumber(in, value), EndOfInput);
    EXPECT_EQ(value, 4);
    fclose(in);
}

// A Windows console's read: Ctrl-Z at the start of a line ends the input,
// a read that a Ctrl-C cut short to nothing is made again, and anything
// else is a line, Ctrl-Z after its start too.
TEST(ConsoleRead, CtrlZEndsTheInputAndAReadCutShortIsMadeAgain) {
    const struct {
        std::u16string typed;
        ConsoleRead means;
    } reads[] = {
        {u"", ConsoleRead::Nothing},        {u"\x1a\r\n", ConsoleRead::EndOfInput},
        {u"\x1a", ConsoleRead::EndOfInput}, {u"7\r\n", ConsoleRead::Line},
        {u"\r\n", ConsoleRead::Line},       {u" \x1a\r\n", ConsoleRead::Line},
    };
    for (const auto &read : reads) {
        SCOPED_TRACE(testing::Message() << "read " << &read - reads);
        EXPECT_EQ(consoleReadMeans(read.typed.data(), read.typed.size()), read.means);
    }
}

} // namespace
