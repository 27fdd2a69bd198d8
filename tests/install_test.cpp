// The installed program: `cmake --install` into a prefix of its own puts the
// program, its manual page, the demo clips and the documents in place, and
// the program plays the installed clips wherever it is started, unless the
// folder it is started in has clips of its own.

#include "expected.h"
#include "harness.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

using namespace screen;

// An install into a fresh prefix, removed afterwards.
class Installed {
  public:
    Installed() {
        char pattern[] = "/tmp/wirbulak-prefix-XXXXXX";
        char resolved[PATH_MAX];
        if (mkdtemp(pattern) == nullptr || realpath(pattern, resolved) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        prefix = resolved;
        std::string command =
            "cmake --install '" BUILD_DIR "' --prefix '" + prefix + "' > /dev/null";
        installed = system(command.c_str()) == 0;
    }
    ~Installed() {
        if (system(("rm -rf '" + prefix + "'").c_str()) != 0)
            perror("rm");
    }
    std::string prefix;
    bool installed;
};

bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

TEST(Install, PutsEverythingInPlace) {
    Installed install;
    ASSERT_TRUE(install.installed);
    std::vector<std::string> files = {
        "bin/wirbulak", "share/man/man6/wirbulak.6.gz", "share/doc/wirbulak/copyright",
        "share/doc/wirbulak/changelog.gz", "share/games/wirbulak/aud/intro.mp3"};
    for (const ExpectedClip &clip : expectedClips)
        files.push_back(std::string("share/games/wirbulak/") + clip.file);
    for (const std::string &file : files)
        EXPECT_TRUE(exists(install.prefix + "/" + file)) << file;
}

// From a folder without clips the player gets the installed ones; from a
// folder with `aud` (even an empty one), the relative path as always.
TEST(Install, PlaysTheInstalledClipsUnlessTheFolderHasItsOwn) {
    Installed install;
    ASSERT_TRUE(install.installed);
    const std::string program = install.prefix + "/bin/wirbulak";
    const std::string clips = install.prefix + "/share/games/wirbulak/";
    for (bool ownClips : {false, true}) {
        SCOPED_TRACE(ownClips ? "a folder with aud" : "an empty folder");
        Sandbox sandbox;
        if (ownClips) {
            ASSERT_EQ(system(("mkdir '" + sandbox.workDirectory() + "/aud'").c_str()), 0);
        }
        Transcript transcript =
            sandbox.runCommand("1\n2\n7\n3\n3\n", {program}, sandbox.environment());
        std::string where = ownClips ? "" : clips;
        // The screens are the same; only the fake player's markers show the path.
        std::string output = transcript.output;
        for (size_t at; !where.empty() && (at = output.find(where)) != std::string::npos;)
            output.erase(at, where.size());
        EXPECT_EQ(output, intro + mainMenu + generator + list + clip(7) + generator + mainMenu +
                              exitScreen);
        EXPECT_TRUE(exitedCleanly(transcript));
        EXPECT_EQ(sandbox.playerLog(),
                  (std::vector<std::string>{"<-q><" + where + "aud/intro.mp3>",
                                            "<-q><" + where + "aud/dolary.mp3>"}));
    }
}

} // namespace
