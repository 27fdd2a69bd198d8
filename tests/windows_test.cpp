// The Windows build under Wine, end to end: for the same input its transcript
// is the POSIX build's, less the form feeds (the interpreter's "cls" writes
// nothing into a pipe) and with every line feed written as CR LF by the
// runtime's text mode. The player is a fake play.exe from the same toolchain.
//
// Run by `make test-windows`, which passes WINE, WIRBULAK_EXE and PLAY_EXE.

#include "expected.h"
#include "harness.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string setting(const char *name) {
    const char *value = getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) + " is not set; run make test-windows");
    return value;
}

// One Wine prefix for the whole run: its first start takes seconds.
class WinePrefix : public ::testing::Environment {
  public:
    static std::string path;

    void SetUp() override {
        char pattern[] = "/tmp/wirbulak-wine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        path = pattern;
        ASSERT_EQ(system(wine("wineboot -i").c_str()), 0);
    }
    void TearDown() override {
        if (system(("WINEPREFIX=" + path + " wineserver -k; rm -rf " + path).c_str()) != 0)
            perror("wineserver -k");
    }

  private:
    std::string wine(const std::string &arguments) {
        return "WINEPREFIX=" + path + " WINEDEBUG=-all " + setting("WINE") + " " + arguments +
               " > /dev/null 2>&1 < /dev/null";
    }
};
std::string WinePrefix::path;

std::string asWindowsWritesIt(const std::string &posixOutput) {
    std::string out;
    for (char c : posixOutput) {
        if (c == '\f')
            continue;
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::vector<std::string> withoutQuietFlag(std::vector<std::string> log) {
    for (std::string &line : log)
        if (line.compare(0, 4, "<-q>") == 0)
            line.erase(0, 4);
    return log;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    return result;
}

std::string allClipsInput() {
    std::string input = "1\n";
    for (int number = 1; number <= 22; number++)
        input += "2\n" + std::to_string(number) + "\n";
    return input + "3\n3\n";
}

struct WindowsCase {
    const char *what;
    std::string input;
};

const WindowsCase windowsCases[] = {
    {"a typical run through the list", "1\n2\n7\n3\n3\n"},
    {"every clip of the list", allClipsInput()},
    {"the placeholder", "2\n3\n"},
    {"numbers typed ahead", "4 3\n1\n2 7\n3\n3\n"},
    {"a line without a number", "abc\n1\n2\nx\n5\n9\n3\n3\n"},
    {"numbers without a clip", "1\n0\n2\n24\n2\n23\n3\n3\n"},
    {"the end of input at the main menu", "2\n"},
    {"the end of input at the list", "1\n2\n"},
};

TEST(Windows, WritesWhatThePosixBuildWrites) {
    for (const WindowsCase &c : windowsCases) {
        SCOPED_TRACE(c.what);
        Sandbox posix;
        Transcript expected = posix.run(c.input);

        Sandbox windows;
        std::string work = windows.workDirectory();
        ASSERT_EQ(system(("cp '" + setting("PLAY_EXE") + "' '" + work + "/play.exe'").c_str()), 0);
        Transcript transcript =
            windows.runCommand(c.input, {setting("WINE"), setting("WIRBULAK_EXE")},
                               {"PATH=/usr/bin:/bin", "HOME=" + windows.folder(),
                                "WINEPREFIX=" + WinePrefix::path, "WINEDEBUG=-all"});

        EXPECT_EQ(transcript.output, asWindowsWritesIt(expected.output));
        EXPECT_TRUE(exitedCleanly(transcript));
        EXPECT_EQ(lines(readFile(work + "/player.log")), withoutQuietFlag(posix.playerLog()));
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WinePrefix);
    return RUN_ALL_TESTS();
}
