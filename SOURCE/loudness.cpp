// loudness.cpp -- the BS.1770-4 / EBU R128 meter (see loudness.h): the
// K-weighting of each channel, mean squares over blocks of 400 ms that
// overlap by 75 %, the absolute gate at -70 LUFS and the relative one 10 LU
// below what passes it, and the true peak from a windowed-sinc interpolator.

#include "loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

/* ---------------------------- K-weighting ----------------------------- */

double LoudnessMeter::Biquad::run(double x) {
    double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}

// The two stages of BS.1770's K-weighting, from their analog prototypes, so
// that they hold at any sample rate (at 48 kHz they are the standard's own
// coefficients).
static void kWeighting(unsigned rate, double shelf[5], double highpass[5]) {
    const double pi = 3.14159265358979323846;
    double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan(pi * f0 / rate);
    double vh = std::pow(10.0, gain / 20.0), vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    shelf[0] = (vh + vb * k / q + k * k) / a0;
    shelf[1] = 2.0 * (k * k - vh) / a0;
    shelf[2] = (vh - vb * k / q + k * k) / a0;
    shelf[3] = 2.0 * (k * k - 1.0) / a0;
    shelf[4] = (1.0 - k / q + k * k) / a0;
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(pi * f0 / rate);
    a0 = 1.0 + k / q + k * k;
    highpass[0] = 1.0;
    highpass[1] = -2.0;
    highpass[2] = 1.0;
    highpass[3] = 2.0 * (k * k - 1.0) / a0;
    highpass[4] = (1.0 - k / q + k * k) / a0;
}

/* ---------------------------- The meter ------------------------------- */

// Taps of the interpolator for each of the oversampled phases.
static const size_t tapsPerPhase = 12;

LoudnessMeter::LoudnessMeter(unsigned channels, unsigned rate)
    : channels(channels), factor(rate < 96000    ? 4
                                 : rate < 192000 ? 2
                                                 : 1),
      quarterSums(channels, 0.0), quarterLength(rate / 10),
      history(channels, std::vector<float>(tapsPerPhase, 0.0f)) {
    double s[5], h[5];
    kWeighting(rate, s, h);
    shelf.assign(channels, Biquad{s[0], s[1], s[2], s[3], s[4]});
    highpass.assign(channels, Biquad{h[0], h[1], h[2], h[3], h[4]});
    // A sinc for the oversampled rate, in a Hann window, each phase summed
    // to 1 so that a steady signal keeps its level.
    size_t length = tapsPerPhase * factor;
    double centre = (static_cast<double>(length) - 1.0) / 2.0;
    phases.assign(factor, std::vector<double>(tapsPerPhase, 0.0));
    for (size_t t = 0; t < length; t++) {
        double x = (static_cast<double>(t) - centre) / factor;
        double sinc =
            x == 0 ? 1.0 : std::sin(3.14159265358979323846 * x) / (3.14159265358979323846 * x);
        double window =
            0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * (t + 1.0) / (length + 1.0));
        phases[t % factor][t / factor] = sinc * window;
    }
    for (std::vector<double> &phase : phases) {
        double sum = 0;
        for (double tap : phase)
            sum += tap;
        for (double &tap : phase)
            tap /= sum;
    }
}

void LoudnessMeter::add(const float *samples, size_t frames) {
    for (size_t frame = 0; frame < frames; frame++) {
        for (unsigned c = 0; c < channels; c++) {
            float x = samples[frame * channels + c];
            double weighted = highpass[c].run(shelf[c].run(x));
            quarterSums[c] += weighted * weighted;
            std::vector<float> &past = history[c];
            std::rotate(past.rbegin(), past.rbegin() + 1, past.rend());
            past[0] = x;
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
            if (factor > 1)
                for (const std::vector<double> &phase : phases) {
                    double y = 0;
                    for (size_t j = 0; j < tapsPerPhase; j++)
                        y += phase[j] * past[j];
                    peak = std::max(peak, std::fabs(y));
                }
        }
        if (++quarterFrames == quarterLength) {
            // Mono and stereo channels weigh 1 each (BS.1770's L, R and C).
            double sum = 0;
            for (double &channelSum : quarterSums) {
                sum += channelSum;
                channelSum = 0;
            }
            quarters.push_back(sum / static_cast<double>(quarterLength));
            quarterFrames = 0;
        }
    }
}

static double loudnessOf(double meanSquare) {
    return -0.691 + 10.0 * std::log10(meanSquare);
}

double LoudnessMeter::integrated() const {
    // Each block of 400 ms is four quarters, one quarter after the last.
    std::vector<double> blocks;
    for (size_t last = 3; last < quarters.size(); last++)
        blocks.push_back(
            (quarters[last - 3] + quarters[last - 2] + quarters[last - 1] + quarters[last]) / 4.0);
    double threshold = -70.0;
    for (int pass = 0; pass < 2; pass++) {
        double sum = 0;
        size_t count = 0;
        for (double block : blocks)
            if (block > 0 && loudnessOf(block) > threshold) {
                sum += block;
                count++;
            }
        if (count == 0)
            return -HUGE_VAL;
        if (pass == 1)
            return loudnessOf(sum / static_cast<double>(count));
        threshold = std::max(threshold, loudnessOf(sum / static_cast<double>(count)) - 10.0);
    }
    return -HUGE_VAL;
}

double LoudnessMeter::truePeak() const {
    return peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
}

double levellingGain(double integrated, double truePeak) {
    if (!std::isfinite(integrated) || !std::isfinite(truePeak))
        return 0.0;
    return std::min({targetLoudness - integrated, mostGain, peakCeiling - truePeak});
}

/* ---------------------------- The cache's lines ------------------------ */

std::string lineOf(const std::string &path, const Measure &measure) {
    char line[160];
    snprintf(line, sizeof line, "%llu\t%llu\t%lld\t%lld\t%.4f\t%.4f\t", measure.file, measure.size,
             measure.changedSeconds, measure.changedNanoseconds, measure.integrated,
             measure.truePeak);
    return line + path + "\n";
}

bool sameFile(const Measure &a, const Measure &b) {
    return a.file == b.file && a.size == b.size && a.changedSeconds == b.changedSeconds &&
           a.changedNanoseconds == b.changedNanoseconds;
}

void takeLines(std::string &text, std::map<std::string, Measure> &measures) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        Measure measure;
        int pathAt = 0;
        if (sscanf(line.c_str(), "%llu\t%llu\t%lld\t%lld\t%lf\t%lf\t%n", &measure.file,
                   &measure.size, &measure.changedSeconds, &measure.changedNanoseconds,
                   &measure.integrated, &measure.truePeak, &pathAt) == 6 &&
            pathAt > 0)
            measures[line.substr(static_cast<size_t>(pathAt))] = measure;
    }
    text.erase(0, start);
}
