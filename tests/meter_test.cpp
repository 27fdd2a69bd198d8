// The loudness meter of our own against libebur128, a well-kept meter, on
// the same signals: tones, noise, bursts and silences, mono and stereo, at
// the rates clips come in. The two agree within 0.1 LU, and on the true
// peak within 0.3 dB.

#include "loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Signal {
    const char *name;
    unsigned channels, rate;
    std::vector<float> samples; // interleaved
};

// A few seconds of a signal from a sample-by-sample rule.
template <typename Rule>
Signal made(const char *name, unsigned channels, unsigned rate, double seconds, Rule rule) {
    Signal signal{name, channels, rate, {}};
    size_t frames = static_cast<size_t>(seconds * rate);
    for (size_t n = 0; n < frames; n++)
        for (unsigned c = 0; c < channels; c++)
            signal.samples.push_back(static_cast<float>(rule(n, c, rate)));
    return signal;
}

std::vector<Signal> signals() {
    const double pi = 3.14159265358979323846;
    std::vector<Signal> all;
    for (unsigned rate : {44100u, 48000u}) {
        for (unsigned channels : {1u, 2u}) {
            all.push_back(
                made("a 440 Hz tone", channels, rate, 3, [&](size_t n, unsigned, unsigned r) {
                    return 0.3 * std::sin(2 * pi * 440 * n / r);
                }));
            all.push_back(
                made("a 5 kHz tone", channels, rate, 3, [&](size_t n, unsigned, unsigned r) {
                    return 0.2 * std::sin(2 * pi * 5000 * n / r);
                }));
            // Where the K-weighting's high-pass takes its part.
            all.push_back(
                made("a 40 Hz hum", channels, rate, 3, [&](size_t n, unsigned, unsigned r) {
                    return 0.5 * std::sin(2 * pi * 40 * n / r);
                }));
            std::mt19937 noise(7);
            std::uniform_real_distribution<double> uniform(-1, 1);
            all.push_back(made("noise", channels, rate, 3,
                               [&](size_t, unsigned, unsigned) { return 0.25 * uniform(noise); }));
            // Speech-like: bursts of a tone with pauses, and a click.
            all.push_back(made("bursts and a click", channels, rate, 4,
                               [&](size_t n, unsigned c, unsigned r) {
                                   double t = static_cast<double>(n) / r;
                                   if (n == r / 2)
                                       return 0.98;
                                   bool on = static_cast<int>(t * 3) % 2 == 0;
                                   return on ? (0.4 - 0.1 * c) * std::sin(2 * pi * 300 * t) : 0.0;
                               }));
        }
    }
    return all;
}

TEST(Meter, AgreesWithLibebur128) {
    for (const Signal &signal : signals()) {
        SCOPED_TRACE(std::string(signal.name) + ", " + std::to_string(signal.channels) +
                     " channel(s) at " + std::to_string(signal.rate) + " Hz");
        size_t frames = signal.samples.size() / signal.channels;
        LoudnessMeter ours(signal.channels, signal.rate);
        ours.add(signal.samples.data(), frames);
        ebur128_state *theirs =
            ebur128_init(signal.channels, signal.rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(theirs, nullptr);
        ebur128_add_frames_float(theirs, signal.samples.data(), frames);
        double integrated = 0, truePeak = 0;
        ebur128_loudness_global(theirs, &integrated);
        for (unsigned c = 0; c < signal.channels; c++) {
            double peak = 0;
            ebur128_true_peak(theirs, c, &peak);
            truePeak = std::max(truePeak, peak);
        }
        ebur128_destroy(&theirs);
        EXPECT_NEAR(ours.integrated(), integrated, 0.1);
        EXPECT_NEAR(ours.truePeak(), 20 * std::log10(truePeak), 0.3);
    }
}

} // namespace
