// Every clip at one loudness: each clip file measured once and kept in the
// user's cache folder, its gain given to the player with the volume (here
// the fake player, which logs it), within the peak's ceiling and the most
// that a clip is raised; as recorded where asked, or where a clip cannot be
// measured. The loudness on a real sink is the server tests' matter.

#include "harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Real MP3 files for some clips, made by SoX; the others stay empty.
struct LevelsSandbox : Sandbox {
    std::string cache;
    LevelsSandbox() : cache(folder() + "/.cache/wirbulak/loudness") {
        setVariable("WIRBULAK_AS_RECORDED", nullptr);
    }

    void makeClip(const char *clip, const std::string &synthesis) {
        EXPECT_TRUE(runShell("cd '" + workDirectory() + "/aud' && rm -f " + clip + " && sox -n " +
                             clip + " " + synthesis));
    }

    // Plays the clip from outside, as a key does, and returns the factor
    // its volume was given (1 where none was).
    double factorOf(const char *clip, const std::vector<std::string> &more = {},
                    const std::vector<std::string> &variables = {}) {
        runShell("rm -f '" + folder() + "/player.log'");
        std::vector<std::string> command = {WIRBULAK_PATH, std::string("--play=") + clip};
        command.insert(command.end(), more.begin(), more.end());
        std::vector<std::string> environment = this->environment();
        environment.insert(environment.end(), variables.begin(), variables.end());
        runCommand("", command, environment);
        std::vector<std::string> log = playerLog();
        if (log.size() != 1)
            return -1;
        size_t at = log[0].find("<-v><");
        return at == std::string::npos ? 1.0 : atof(log[0].c_str() + at + 5);
    }

    // Waits until the cache has a measure of the clip as it is now: a line
    // that begins with its file's inode, size and time, and ends with its
    // full path.
    bool measured(const char *clip) {
        char full[PATH_MAX];
        struct stat status;
        std::string file = workDirectory() + "/aud/" + clip;
        if (realpath(file.c_str(), full) == nullptr || stat(full, &status) != 0)
            return false;
        std::string begins = std::to_string(status.st_ino) + "\t" + std::to_string(status.st_size) +
                             "\t" + std::to_string(status.st_mtim.tv_sec) + "\t" +
                             std::to_string(status.st_mtim.tv_nsec) + "\t";
        std::string ends = std::string("\t") + full + "\n";
        for (int tries = 0; tries < 1000; tries++) {
            std::string text = readFile(cache);
            for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                std::string line = text.substr(start, end + 1 - start);
                if (line.compare(0, begins.size(), begins) == 0 && line.size() > ends.size() &&
                    line.compare(line.size() - ends.size(), ends.size(), ends) == 0)
                    return true;
            }
            usleep(10000);
        }
        return false;
    }
};

// A loud and a quiet clip come to one level: their amplitudes, with their
// gains, are the same. The first time a clip is asked for it plays as
// recorded and is measured; from then on it is levelled.
TEST(Levels, ALoudAndAQuietClipComeToOneLevel) {
    LevelsSandbox sandbox;
    sandbox.makeClip("dolary.mp3", "synth 2 sine 440 vol 0.5"); // -6 dBFS
    sandbox.makeClip("cebula.mp3", "synth 2 sine 440 vol 0.1"); // -20 dBFS
    EXPECT_EQ(sandbox.factorOf("dolary"), 1.0);
    EXPECT_EQ(sandbox.factorOf("cebula"), 1.0);
    ASSERT_TRUE(sandbox.measured("dolary.mp3") && sandbox.measured("cebula.mp3"))
        << readFile(sandbox.cache);
    double loud = sandbox.factorOf("dolary"), quiet = sandbox.factorOf("cebula");
    EXPECT_LT(loud, 1.0);
    EXPECT_GT(quiet, 1.0);
    EXPECT_NEAR(0.5 * loud / (0.1 * quiet), 1.0, 0.02) << loud << " and " << quiet;
}

// The limits: no clip raised more than 12 dB, none so far that its true
// peak goes over -1 dBTP; as recorded where asked, or where it cannot be
// measured (not MP3, damaged, empty).
TEST(Levels, TheLimitsAndTheClipsPlayedAsRecorded) {
    LevelsSandbox sandbox;
    sandbox.makeClip("cebula.mp3", "synth 2 sine 440 vol 0.001"); // -60 dBFS
    // Quiet but for a click at full scale.
    ASSERT_TRUE(runShell("cd '" + sandbox.workDirectory() +
                         "/aud' && sox -n quiet.wav synth 2 "
                         "sine 440 vol 0.01 && sox -n click.wav synth 0.01 sine 1000 && "
                         "sox quiet.wav click.wav chrzan.mp3 && rm quiet.wav click.wav"));
    writeFile(sandbox.workDirectory() + "/aud/buractwo.mp3", "not a sound at all\n", 0644);
    ASSERT_TRUE(runShell("cd '" + sandbox.workDirectory() +
                         "/aud' && sox -n whole.mp3 synth 2 "
                         "sine 440 && head -c 300 whole.mp3 > pieniedzy.mp3 && "
                         "head -c 5000 /dev/urandom >> pieniedzy.mp3 && rm whole.mp3"));
    for (const char *clip : {"cebula", "chrzan", "buractwo", "pieniedzy", "dolary"})
        sandbox.factorOf(clip);
    ASSERT_TRUE(sandbox.measured("cebula.mp3") && sandbox.measured("chrzan.mp3"))
        << readFile(sandbox.cache);
    EXPECT_NEAR(sandbox.factorOf("cebula"), std::pow(10.0, 12.0 / 20), 0.0001) << "+12 dB at most";
    // Raised as far as its true peak (the cache's last figure) allows.
    double peaky = sandbox.factorOf("chrzan");
    std::string cached = readFile(sandbox.cache);
    size_t path = cached.rfind('\t', cached.find("/chrzan.mp3\n"));
    double truePeak = atof(cached.c_str() + cached.rfind('\t', path - 1) + 1);
    EXPECT_NEAR(20 * std::log10(peaky) + truePeak, -1.0, 0.01) << cached;
    const struct {
        const char *clip, *why;
        std::vector<std::string> options, variables;
    } asRecorded[] = {
        {"cebula", "--as-recorded", {"--as-recorded"}, {}},
        {"cebula", "WIRBULAK_AS_RECORDED", {}, {"WIRBULAK_AS_RECORDED=1"}},
        {"buractwo", "not MP3", {}, {}},
        {"pieniedzy", "damaged", {}, {}},
        {"dolary", "empty", {}, {}},
    };
    for (const auto &c : asRecorded) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(sandbox.factorOf(c.clip, c.options, c.variables), 1.0);
    }
}

// A clip file changed since it was measured is measured again; one that
// is not is measured once, whatever folder it is played from.
TEST(Levels, TheCacheIsUsedAndAChangedClipMeasuredAgain) {
    LevelsSandbox sandbox;
    sandbox.makeClip("dolary.mp3", "synth 2 sine 440 vol 0.1");
    sandbox.factorOf("dolary");
    ASSERT_TRUE(sandbox.measured("dolary.mp3")) << readFile(sandbox.cache);
    double quiet = sandbox.factorOf("dolary");
    std::string once = readFile(sandbox.cache);
    EXPECT_EQ(sandbox.factorOf("dolary"), quiet);
    EXPECT_EQ(readFile(sandbox.cache), once) << "measured again";
    sandbox.makeClip("dolary.mp3", "synth 2 sine 440 vol 0.5");
    EXPECT_EQ(sandbox.factorOf("dolary"), 1.0) << "the old measure was used";
    ASSERT_TRUE(sandbox.measured("dolary.mp3")) << readFile(sandbox.cache);
    EXPECT_NEAR(sandbox.factorOf("dolary") * 5, quiet, 0.02 * quiet);
}

} // namespace
