// The loudness meter against EBU Tech 3341's test signals that fit a clip,
// made here sample by sample, within the tolerances the document gives;
// and the gain that levels a clip.

#include "loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double pi = 3.14159265358979323846;

// One stretch of a stereo sine on both channels: its seconds and its level
// in dBFS (the peak of each channel's sine).
struct Stretch {
    double seconds, level;
};

double measure(const std::vector<Stretch> &signal, unsigned rate, double frequency = 1000,
               double phase = 0, double *truePeak = nullptr) {
    LoudnessMeter meter(2, rate);
    std::vector<float> samples;
    size_t n = 0;
    for (const Stretch &stretch : signal) {
        double amplitude = std::pow(10.0, stretch.level / 20.0);
        size_t frames = static_cast<size_t>(stretch.seconds * rate + 0.5);
        samples.clear();
        for (size_t i = 0; i < frames; i++, n++) {
            float x =
                static_cast<float>(amplitude * std::sin(2 * pi * frequency * n / rate + phase));
            samples.push_back(x);
            samples.push_back(x);
        }
        meter.add(samples.data(), frames);
    }
    if (truePeak != nullptr)
        *truePeak = meter.truePeak();
    return meter.integrated();
}

// Tech 3341's cases 1 to 5 (at its -23 and -33 dBFS, and at -20 and -30),
// at the two rates clips come in: within +-0.1 LU.
TEST(Loudness, MeetsTech3341sIntegratedCases) {
    const struct {
        const char *name;
        std::vector<Stretch> signal;
        double expected;
    } cases[] = {
        {"1 kHz at -20 dBFS", {{20, -20}}, -20},
        {"1 kHz at -23 dBFS (case 1)", {{20, -23}}, -23},
        {"1 kHz at -30 dBFS", {{20, -30}}, -30},
        {"1 kHz at -33 dBFS (case 2)", {{20, -33}}, -33},
        {"case 3: -36, -23, -36", {{10, -36}, {60, -23}, {10, -36}}, -23},
        {"case 4: -72, -36, -23, -36, -72",
         {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}},
         -23},
        {"case 5: -26, -20, -26", {{20, -26}, {20.1, -20}, {20, -26}}, -23},
    };
    for (unsigned rate : {44100u, 48000u})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate) + " Hz");
            EXPECT_NEAR(measure(c.signal, rate), c.expected, 0.1);
        }
}

TEST(Loudness, SilenceAndTooShortAClipHaveNone) {
    EXPECT_EQ(measure({{5, -200}}, 48000), -HUGE_VAL);
    EXPECT_EQ(measure({{0.3, -20}}, 48000), -HUGE_VAL); // less than one block
    EXPECT_EQ(measure({{5, -75}}, 48000), -HUGE_VAL);   // under the absolute gate
}

// A sine at a quarter of the rate, sampled between its crests, peaks on
// the samples 3 dB under its true peak: the oversampled peak finds it,
// within Tech 3341's +0.2/-0.4 dB.
TEST(Loudness, FindsTheTruePeakBetweenTheSamples) {
    for (unsigned rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        double truePeak;
        measure({{1, -6}}, rate, rate / 4.0, pi / 4, &truePeak);
        EXPECT_GE(truePeak, -6.4);
        EXPECT_LE(truePeak, -5.8);
    }
}

// The gain to the target, held under the peak's ceiling and the most that
// a clip is raised; none where the clip could not be measured.
TEST(Loudness, TheGainLevelsAClipWithinItsLimits) {
    const struct {
        const char *clip;
        double integrated, truePeak, gain;
    } cases[] = {
        {"a loud clip", -8, -0.5, targetLoudness + 8},
        {"a quiet one", -24, -12, targetLoudness + 24},
        {"one whose peak would go over", -30, -5, peakCeiling + 5},
        {"a near-silent one", -60, -40, mostGain},
        {"at the target", targetLoudness, -10, 0},
        {"one not measured", -HUGE_VAL, -HUGE_VAL, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clip);
        EXPECT_DOUBLE_EQ(levellingGain(c.integrated, c.truePeak), c.gain);
    }
}

} // namespace
