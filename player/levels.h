// levels.h -- every file at one level: play.exe measures each file's
// loudness once (the meter of loudness.cpp, on the samples Windows' decoder
// makes of it), keeps it in %LOCALAPPDATA%\wirbulak\loudness, and plays the
// file at the gain that brings it to the common level.

#pragma once

// The gain in dB that levels the file, from the cache. 0 where the file
// has no measure yet: it is measured while it plays, for the next time.
double levellingGainOf(const wchar_t *file);

// Waits until the measure that levellingGainOf began is in the cache.
void finishMeasuring();

// Measures each file that has no measure yet, into the cache.
void measureFiles(int count, wchar_t **files);
