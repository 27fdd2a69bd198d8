// loudness.h -- how loud a clip is, as ITU-R BS.1770-4 measures it with
// EBU R128's gating (integrated loudness, in LUFS, and the true peak, in
// dBTP, from four times oversampled samples), and the gain that brings
// every clip to one level. Portable: the same meter on every platform.

#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class LoudnessMeter {
  public:
    LoudnessMeter(unsigned channels, unsigned rate);
    // Takes `frames` frames of interleaved samples, each out of 1.
    void add(const float *samples, size_t frames);
    // The integrated loudness of all taken so far; -HUGE_VAL where no block
    // of 400 ms is above the absolute gate (silence, or too short a clip).
    double integrated() const;
    // The true peak in dBTP; -HUGE_VAL for silence.
    double truePeak() const;

  private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double z1 = 0, z2 = 0;
        double run(double x);
    };
    unsigned channels, factor;
    std::vector<Biquad> shelf, highpass;     // the K-weighting, one of each a channel
    std::vector<double> quarterSums;         // this 100 ms's sum of squares, a channel
    size_t quarterFrames = 0, quarterLength; // frames in it, and in a whole one
    std::vector<double> quarters;            // each whole 100 ms's weighted mean square
    std::vector<std::vector<float>> history; // the last input samples, a channel
    std::vector<std::vector<double>> phases; // the oversampling filter, a phase each
    double peak = 0;                         // out of 1
};

// The level every clip is brought to: speech in a call, loud enough beside
// a voice and a little below where streaming services put music.
const double targetLoudness = -16.0;
// No clip is raised more than this, and none so far that its true peak
// goes over the ceiling.
const double mostGain = 12.0;
const double peakCeiling = -1.0;

// The gain in dB that brings a clip of the given loudness and true peak to
// the target; 0 where it could not be measured.
double levellingGain(double integrated, double truePeak);

/* ---------------------------- The cache's lines ------------------------ */

// A clip file's measure, and what tells the file it was made of: a file
// changed or replaced since is measured again. `file` is the file's number
// on its volume (its inode), `changed` its last change.
struct Measure {
    unsigned long long file = 0, size = 0;
    long long changedSeconds = 0, changedNanoseconds = 0;
    double integrated = 0, truePeak = 0;
};

// One line of the cache: the file's marks, the two figures, its full path.
std::string lineOf(const std::string &path, const Measure &measure);
bool sameFile(const Measure &a, const Measure &b);

// Takes the whole lines of `text` into `measures`, and leaves in it what
// follows the last; a later line for a file wins.
void takeLines(std::string &text, std::map<std::string, Measure> &measures);
