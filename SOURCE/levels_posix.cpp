// levels_posix.cpp -- every clip at one level on POSIX systems: each clip's
// loudness measured once from its own decoded samples (libmpg123, the meter
// of loudness.cpp), kept in the user's cache folder, and the gain that
// levels it given to the player with its volume.
//
// Measuring never holds a clip up: the soundboard measures its clips ahead,
// in a process of its own, and a clip not measured yet plays as recorded.
// The measures reach the program through the cache file and through a pipe,
// which is read when a clip starts, so that a cache that cannot be written
// costs nothing but the measuring.

#include "console.h"
#include "generator.h"
#include "loudness.h"
#include "posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mpg123.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// macOS calls a file's time of change by another name.
#ifdef __APPLE__
#define st_mtim st_mtimespec
#endif

/* ---------------------------- Measuring a file ------------------------ */

// The loudness and true peak of the MP3 file at `path`; false where it
// cannot be decoded (not MP3, damaged past every frame) or measured.
static bool measureFile(const std::string &path, double &integrated, double &truePeak) {
    int error = MPG123_OK;
    mpg123_handle *decoder = mpg123_new(nullptr, &error);
    if (decoder == nullptr)
        return false;
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0);
    long rate = 0;
    int channels = 0, encoding = 0;
    bool decoded = mpg123_open(decoder, path.c_str()) == MPG123_OK &&
                   mpg123_getformat(decoder, &rate, &channels, &encoding) == MPG123_OK &&
                   encoding == MPG123_ENC_FLOAT_32 && rate > 0 && channels > 0;
    if (decoded) {
        LoudnessMeter meter(static_cast<unsigned>(channels), static_cast<unsigned>(rate));
        std::vector<float> samples(4096 * static_cast<size_t>(channels));
        for (;;) {
            size_t bytes = 0;
            int status = mpg123_read(decoder, reinterpret_cast<unsigned char *>(samples.data()),
                                     samples.size() * sizeof(float), &bytes);
            meter.add(samples.data(), bytes / sizeof(float) / static_cast<size_t>(channels));
            if (status == MPG123_DONE)
                break;
            // A stream that changes its rate or channels midway is not measured.
            if (status != MPG123_OK) {
                decoded = false;
                break;
            }
        }
        integrated = meter.integrated();
        truePeak = meter.truePeak();
        decoded = decoded && std::isfinite(integrated);
    }
    mpg123_close(decoder);
    mpg123_delete(decoder);
    return decoded;
}

/* ---------------------------- The cache ------------------------------- */

// The marks of the file as it is now, without figures.
static Measure measureOf(const struct stat &status) {
    Measure measure;
    measure.file = static_cast<unsigned long long>(status.st_ino);
    measure.size = static_cast<unsigned long long>(status.st_size);
    measure.changedSeconds = static_cast<long long>(status.st_mtim.tv_sec);
    measure.changedNanoseconds = static_cast<long long>(status.st_mtim.tv_nsec);
    return measure;
}

// $XDG_CACHE_HOME/wirbulak/loudness (else ~/.cache/...); "" without a home.
static std::string cachePath() {
    std::string folder = userFolder("XDG_CACHE_HOME", ".cache");
    return folder.empty() ? "" : folder + "/loudness";
}

static std::string readAll(int file) {
    std::string text;
    char chunk[4096];
    ssize_t count;
    while ((count = read(file, chunk, sizeof chunk)) > 0 || (count < 0 && errno == EINTR))
        if (count > 0)
            text.append(chunk, static_cast<size_t>(count));
    return text;
}

static std::map<std::string, Measure> readCache() {
    std::map<std::string, Measure> measures;
    std::string path = cachePath();
    int file = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        std::string text = readAll(file);
        takeLines(text, measures);
        close(file);
    }
    return measures;
}

// Adds the line to the cache, making its folders where they are missing;
// nothing where it cannot be written.
static void writeToCache(const std::string &line) {
    std::string path = cachePath();
    for (size_t slash = 1; (slash = path.find('/', slash)) != std::string::npos; slash++)
        mkdir(path.substr(0, slash).c_str(), 0700);
    int file =
        path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    if (write(file, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    } // a full disk: the measure is made again next time
    close(file);
}

/* ---------------------------- Measuring ahead ------------------------- */

// A clip file by its full path, which the cache knows it by from every
// working folder; as it is where it has none.
static std::string fullPath(const std::string &file) {
    char resolved[PATH_MAX];
    return realpath(file.c_str(), resolved) != nullptr ? resolved : file;
}

static bool asRecorded = false;
static std::map<std::string, Measure> known; // from the cache, and as they come
static bool knownRead = false;
static std::vector<std::string> asked; // each file given to be measured, as it was then
// The pipes from the processes that measure, and what came of a line so far.
static std::vector<int> measuresComing;
static std::string partLine;

void playClipsAsRecorded() {
    asRecorded = true;
}

static void readKnown() {
    if (!knownRead)
        known = readCache();
    knownRead = true;
}

// Measures each file that has no measure yet, and says each measure on
// `out` and into the cache; with `program`, ends where the program that
// started it has (0: measures them all).
static void measureEach(const std::vector<std::string> &files, int out, pid_t program) {
    for (const std::string &file : files) {
        struct stat status;
        if ((program != 0 && getppid() != program) || stat(file.c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        auto measured = known.find(file);
        if (measured != known.end() && sameFile(measured->second, measureOf(status)))
            continue;
        Measure measure = measureOf(status);
        if (!measureFile(file, measure.integrated, measure.truePeak))
            continue;
        std::string line = lineOf(file, measure);
        writeToCache(line);
        if (write(out, line.data(), line.size()) < 0) {
        } // the program has ended, and only the cache is told
    }
}

// A file as it is now, to tell whether it was given to be measured so.
static std::string askedAs(const std::string &file, const struct stat &status) {
    return lineOf(file, measureOf(status));
}

// Has the files measured by a process of its own, at a low priority, with
// none of the program's descriptors but the pipe it answers on, in a
// process group of its own, out of the way of the terminal's keys. With
// `whileRunning`, it stops where the program has ended; else it measures
// them all, for the cache.
static void measureAhead(const std::vector<std::string> &files, bool whileRunning) {
    for (const std::string &file : files) {
        struct stat status;
        if (stat(file.c_str(), &status) == 0)
            asked.push_back(askedAs(file, status));
    }
    int ends[2];
    if (pipe(ends) != 0)
        return;
    pid_t program = whileRunning ? getpid() : 0;
    pid_t measurer = fork();
    if (measurer == 0) {
        signalsAsAtStart();
        signal(SIGPIPE, SIG_IGN);
        setpgid(0, 0);
        long most = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (most > 0 && most < 4096 ? most : 4096); fd++)
            if (fd != ends[1])
                close(fd);
        if (nice(10) < 0) {
        } // at the usual priority, then
        measureEach(files, ends[1], program);
        _exit(0);
    }
    close(ends[1]);
    if (measurer < 0) {
        close(ends[0]);
        return;
    }
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    measuresComing.push_back(ends[0]);
}

void measureClipsAhead() {
    if (asRecorded)
        return;
    readKnown();
    std::vector<std::string> files;
    bool found;
    files.push_back(fullPath(clipFile("aud/intro.mp3", found, false)));
    for (int32_t number = 1; number <= clipCount; number++)
        files.push_back(fullPath(clipFile(findClip(number)->file, found, false)));
    measureAhead(files, true);
}

// Takes what the processes that measure have said so far.
static void takeMeasuresComing() {
    for (size_t i = 0; i < measuresComing.size();) {
        char chunk[4096];
        ssize_t count = read(measuresComing[i], chunk, sizeof chunk);
        if (count > 0) {
            partLine.append(chunk, static_cast<size_t>(count));
            takeLines(partLine, known);
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            close(measuresComing[i]); // it has said all
            measuresComing.erase(measuresComing.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    }
}

double clipGain(const std::string &clip) {
    if (asRecorded)
        return 0;
    std::string file = fullPath(clip);
    readKnown();
    takeMeasuresComing();
    struct stat status;
    auto measured = known.find(file);
    if (stat(file.c_str(), &status) != 0)
        return 0;
    if (measured != known.end() && sameFile(measured->second, measureOf(status)))
        return levellingGain(measured->second.integrated, measured->second.truePeak);
    // Not measured yet: as recorded this time, measured for the next.
    if (std::find(asked.begin(), asked.end(), askedAs(file, status)) == asked.end())
        measureAhead({file}, false);
    return 0;
}
