// The installed program: `cmake --install` into a prefix of its own puts the
// program, its manual page, the demo clips and the documents in place, and
// the program plays the installed clips wherever it is started, unless the
// user has recordings of their own.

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

// Where each clip comes from: one's own recording in aud/ of the working
// folder wins, then one in the user's data folder, then the installed one;
// where none is there, the player gets the relative path and its message
// names the file. Each clip on its own: one recording of one's own leaves
// the others as they were.
enum class From { WorkingFolder, DataFolder, Installed, Nowhere };

struct ClipPlace {
    int number; // 0 for the intro
    From from;
};

const ClipPlace clipPlaces[] = {
    {0, From::Installed},
    {7, From::WorkingFolder}, // also in the data folder: the working folder's wins
    {22, From::DataFolder},
    {4, From::Nowhere}, // taken out of the install
    {5, From::Installed},
};

// How the user's data folder is named: XDG_DATA_HOME, or ~/.local/share
// where it is unset, empty or relative. A relative one would name a folder
// in every working folder, so clips put there must not play.
struct DataFolderCase {
    const char *what;
    const char *setting; // XDG_DATA_HOME's value, nullptr for unset
    bool relative;       // the setting as it is, or else under the sandbox's top
    const char *folder;  // the data folder, under the sandbox's top (HOME)
};

const DataFolderCase dataFolderCases[] = {
    {"XDG_DATA_HOME set", "/xdg", false, "/xdg"},
    {"XDG_DATA_HOME unset", nullptr, false, "/.local/share"},
    {"XDG_DATA_HOME empty", "", false, "/.local/share"},
    {"XDG_DATA_HOME relative", "xdgrel", true, "/.local/share"},
};

std::string clipFile(int number) {
    return number == 0 ? "aud/intro.mp3" : expectedClips[number - 1].file;
}

TEST(Install, EachClipComesFromTheFirstPlaceThatHasIt) {
    Installed install;
    ASSERT_TRUE(install.installed);
    const std::string installed = install.prefix + "/share/games/wirbulak/";
    ASSERT_EQ(unlink((installed + clipFile(4)).c_str()), 0);
    for (const DataFolderCase &c : dataFolderCases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        sandbox.removeClips();
        std::string data = sandbox.folder() + c.folder + "/wirbulak/";
        ASSERT_TRUE(runShell("mkdir -p '" + data + "aud' '" + sandbox.workDirectory() + "/aud'"));
        std::vector<std::string> environment = sandbox.environment();
        if (c.setting != nullptr)
            environment.push_back("XDG_DATA_HOME=" + (*c.setting && !c.relative
                                                          ? sandbox.folder() + c.setting
                                                          : std::string(c.setting)));
        std::string decoy = sandbox.workDirectory() + "/xdgrel/wirbulak/";
        ASSERT_TRUE(runShell("mkdir -p '" + decoy + "aud'"));

        std::string input = "1\n", screens = intro + mainMenu + generator;
        std::vector<std::string> log;
        for (const ClipPlace &place : clipPlaces) {
            std::string file = clipFile(place.number), where;
            if (place.from == From::WorkingFolder) {
                writeFile(sandbox.workDirectory() + "/" + file, "own", 0644);
                writeFile(data + file, "data", 0644);
            } else if (place.from == From::DataFolder) {
                writeFile(data + file, "data", 0644);
                writeFile(decoy + file, "decoy", 0644);
                where = data;
            } else if (place.from == From::Installed) {
                where = installed;
            }
            log.push_back("<-q><" + where + file + ">");
            if (place.number != 0) {
                input += "2\n" + std::to_string(place.number) + "\n";
                screens += list + clip(place.number) + generator;
            }
        }

        Transcript transcript =
            sandbox.runCommand(input + "3\n3\n", {install.prefix + "/bin/wirbulak"}, environment);
        EXPECT_EQ(sandbox.playerLog(), log);
        // The screens are the same wherever a clip comes from; only the fake
        // player's markers show the path.
        std::string output = transcript.output;
        for (const std::string &where : {installed, data})
            for (size_t at; (at = output.find(where)) != std::string::npos;)
                output.erase(at, where.size());
        EXPECT_EQ(output, screens + mainMenu + exitScreen);
        EXPECT_TRUE(exitedCleanly(transcript));
    }
}

// Started in the folder of the installed demo clips, the program takes its
// aud/ for the demo clips they are: one's own recording in the user's folder
// comes first, and the others play by their path as it stands.
TEST(Install, InTheProgramsOwnFolderTheUsersClipsComeFirst) {
    Installed install;
    ASSERT_TRUE(install.installed);
    const std::string installed = install.prefix + "/share/games/wirbulak";
    Sandbox sandbox;
    std::string data = sandbox.folder() + "/.local/share/wirbulak/";
    ASSERT_TRUE(runShell("mkdir -p '" + data + "aud'"));
    writeFile(data + clipFile(7), "own", 0644);
    Transcript transcript =
        sandbox.runCommand("1\n2\n7\n2\n4\n3\n3\n", {install.prefix + "/bin/wirbulak"},
                           sandbox.environment(), installed);
    EXPECT_TRUE(exitedCleanly(transcript));
    std::vector<std::string> log = {"<-q><aud/intro.mp3>", "<-q><" + data + clipFile(7) + ">",
                                    "<-q><" + clipFile(4) + ">"};
    EXPECT_EQ(sandbox.playerLog(), log);
}

// The program built in a clone and not installed plays the clips its build
// made beside it, from any folder; one's own recordings still come first.
// In the build folder itself, its aud/ is the demo clips.
TEST(Install, BuiltAndNotInstalledItFindsTheBuildsClips) {
    const std::string build = std::string(BUILD_DIR) + "/";
    Sandbox sandbox;
    sandbox.removeClips();
    std::string data = sandbox.folder() + "/.local/share/wirbulak/";
    ASSERT_TRUE(runShell("mkdir -p '" + data + "aud'"));
    writeFile(data + clipFile(7), "own", 0644);
    const struct {
        const char *where;
        std::string directory;
        std::string demos; // where the demo clips are played from
    } cases[] = {
        {"another folder", "", build},
        {"the build folder", build, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        Transcript transcript = sandbox.runCommand("1\n2\n7\n2\n4\n3\n3\n", {BUILT_PROGRAM_PATH},
                                                   sandbox.environment(), c.directory);
        EXPECT_TRUE(exitedCleanly(transcript));
        std::vector<std::string> log = {"<-q><" + c.demos + "aud/intro.mp3>",
                                        "<-q><" + data + clipFile(7) + ">",
                                        "<-q><" + c.demos + clipFile(4) + ">"};
        EXPECT_EQ(sandbox.playerLog(), log);
        ASSERT_TRUE(runShell("rm '" + sandbox.folder() + "/player.log'"));
    }
}

// Where the program cannot learn its own path (a minimal system, a chroot,
// with no /proc), it plays the demo clips from the folder that the build
// was made to install them in. Seen in a mount namespace of the test's own,
// where /proc is empty and that folder holds clip 7.
TEST(Install, WithoutProcItFindsTheClipsWhereTheBuildPutsThem) {
    if (getuid() != 0 || !runShell("unshare --mount true 2> /dev/null"))
        GTEST_SKIP() << "a mount namespace of the test's own needs root, and unshare";
    // A sanitizer's runtime reads even its options from /proc.
    if (getenv("ASAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "a sanitizer build does not run without /proc";
    Sandbox sandbox;
    sandbox.removeClips();
    const std::string installed = INSTALLED_CLIPS_FOLDER;
    // A folder of the namespace's own in place of the nearest one there is,
    // never one the system needs.
    std::string script = "d='" + installed +
                         "'; while [ ! -d \"$d\" ]; do d=$(dirname \"$d\"); done; "
                         "case $d in /|/usr|/usr/share) exit 77;; esac; "
                         "mount -t tmpfs none \"$d\" && mkdir -p '" +
                         installed + "/aud' && : > '" + installed + "/" + clipFile(7) +
                         "' && mount -t tmpfs none /proc && exec \"$0\" --play=7";
    Transcript transcript =
        sandbox.runCommand("", {"unshare", "--mount", "--fork", "sh", "-c", script, WIRBULAK_PATH},
                           sandbox.environment());
    if (WIFEXITED(transcript.status) && WEXITSTATUS(transcript.status) == 77)
        GTEST_SKIP() << "no folder to stand in for " << installed;
    EXPECT_TRUE(exitedCleanly(transcript)) << transcript.output;
    EXPECT_EQ(sandbox.playerLog(),
              std::vector<std::string>{"<-q><" + installed + "/" + clipFile(7) + ">"});
}

} // namespace
