// Every clip at one loudness on a real sound server's sink, with each
// player: a loud clip and a quiet one of the user's own come out within
// 1 LU of each other (the same tone, so within 1 dB of RMS).

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {

class Levelling : public testing::TestWithParam<ServerKind> {};

INSTANTIATE_TEST_SUITE_P(PulseAudio, Levelling, testing::Values(ServerKind::PulseAudio));
INSTANTIATE_TEST_SUITE_P(PipeWire, Levelling, testing::Values(ServerKind::PipeWire));

TEST_P(Levelling, ALoudAndAQuietClipSoundAsLoudWithEveryPlayer) {
    SoundServer &sound = sharedServer(GetParam());
    for (const char *player : {"play", "mpg123", "ffplay", "mpv"}) {
        SCOPED_TRACE(player);
        Sandbox sandbox;
        std::string players = sandbox.folder() + "/players", aud = sandbox.workDirectory() + "/aud";
        sandbox.removeClips();
        ASSERT_TRUE(runShell("mkdir -p '" + players + "' '" + aud + "' && ln -s \"$(command -v " +
                             player + ")\" '" + players + "/' && cd '" + aud +
                             "' && sox -n dolary.mp3 synth 1 sine 440 vol 0.5 && "
                             "sox -n cebula.mp3 synth 1 sine 440 vol 0.1"))
            << player << " is not installed";
        std::string command = "cd '" + sandbox.workDirectory() + "' && PATH='" + players +
                              "' HOME='" + sandbox.folder() + "' PIPEWIRE_DEBUG=0 " + WIRBULAK_PATH;
        // Played once each, they are measured for the next time.
        for (const char *clip : {"dolary", "cebula"})
            ASSERT_TRUE(sound.shell(command + " --play=" + clip + " 2> /dev/null"));
        std::string cache = sandbox.folder() + "/.cache/wirbulak/loudness";
        auto lines = [&] {
            std::string text = readFile(cache);
            return std::count(text.begin(), text.end(), '\n');
        };
        for (int tries = 0; tries < 1000 && lines() < 2; tries++)
            usleep(10000);
        double rms[2];
        const char *clips[] = {"dolary", "cebula"};
        for (int i = 0; i < 2; i++) {
            sound.record();
            ASSERT_TRUE(sound.shell(command + " --play=" + clips[i] + " 2> /dev/null"));
            rms[i] = sound.heard("speakers").rms;
            ASSERT_GT(rms[i], 0) << clips[i] << " was not heard";
        }
        EXPECT_NEAR(20 * std::log10(rms[0] / rms[1]), 0.0, 1.0)
            << "the loud one at " << rms[0] << ", the quiet one at " << rms[1];
    }
}

} // namespace
