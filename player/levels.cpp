// levels.cpp -- each file's loudness measured once and kept, on Windows.
//
// The cache is the POSIX one's, line for line: the file's number on its
// volume, its size and its last change, the two figures, its full path in
// UTF-8. A file changed or replaced since is measured again. A file not
// measured yet plays as recorded, measured beside the sound by a thread of
// low priority, so that its first sound is not held up; a cache that cannot
// be written costs nothing but the measuring.

#include "levels.h"

#include "decoder.h"
#include "loudness.h"
#include "outputs.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

/* ---------------------------- Measuring a file ------------------------ */

static size_t readFile(void *file, unsigned char *into, size_t count) {
    return fread(into, 1, count, static_cast<FILE *>(file));
}

// Decodes every block of the file into the meter; false where it cannot be
// decoded whole, or changes its rate or channels midway.
static bool decodeInto(std::unique_ptr<LoudnessMeter> &meter, FrameScanner &scanner) {
    Frame frame;
    if (!findFrame(scanner, frame))
        return false;
    FrameHeader format = frame.header;
    meter.reset(new LoudnessMeter(static_cast<unsigned>(format.channels),
                                  static_cast<unsigned>(format.sampleRate)));
    std::unique_ptr<Decoder> decoder(new Decoder);
    if (openDecoder(*decoder, frame) != nullptr)
        return false;
    std::vector<float> samples(largestBlock / 2);
    DWORD bytes;
    bool decoded;
    do {
        if (!(decoded = decodeBlock(*decoder, scanner, bytes)))
            break;
        const int16_t *sound = reinterpret_cast<const int16_t *>(decoder->output);
        for (DWORD at = 0; at < bytes / 2; at++)
            samples[at] = static_cast<float>(sound[at]) / 32768.0f;
        meter->add(samples.data(), bytes / 2 / static_cast<DWORD>(format.channels));
    } while (!decoder->finished);
    closeDecoder(*decoder);
    return decoded && !findFrame(scanner, frame);
}

// The loudness and true peak of the MP3 file; false where it cannot be
// decoded or measured.
static bool measureFile(const std::wstring &path, double &integrated, double &truePeak) {
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr)
        return false;
    std::unique_ptr<FrameScanner> scanner(new FrameScanner);
    startScanner(*scanner, readFile, file);
    std::unique_ptr<LoudnessMeter> meter;
    bool decoded = decodeInto(meter, *scanner);
    fclose(file);
    if (!decoded)
        return false;
    integrated = meter->integrated();
    truePeak = meter->truePeak();
    return std::isfinite(integrated);
}

/* ---------------------------- The cache ------------------------------- */

static std::wstring fullPath(const wchar_t *file) {
    DWORD size = GetFullPathNameW(file, 0, nullptr, nullptr);
    std::wstring path(size, L'\0');
    path.resize(size == 0 ? 0 : GetFullPathNameW(file, size, &path[0], nullptr));
    return path.empty() ? file : path;
}

// The marks of the file as it is now; false where it cannot be looked at.
static bool marksOf(const std::wstring &path, Measure &measure) {
    HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool looked = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!looked || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    measure.file = static_cast<unsigned long long>(information.nFileIndexHigh) << 32 |
                   information.nFileIndexLow;
    measure.size =
        static_cast<unsigned long long>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    // In the 100-nanosecond steps of Windows' clock.
    long long changed = static_cast<long long>(
        static_cast<unsigned long long>(information.ftLastWriteTime.dwHighDateTime) << 32 |
        information.ftLastWriteTime.dwLowDateTime);
    measure.changedSeconds = changed / 10000000;
    measure.changedNanoseconds = changed % 10000000 * 100;
    return true;
}

// %LOCALAPPDATA%\wirbulak\, "" without one.
static std::wstring cacheFolder() {
    const wchar_t *local = _wgetenv(L"LOCALAPPDATA");
    return local == nullptr || *local == L'\0' ? L"" : std::wstring(local) + L"\\wirbulak";
}

static std::map<std::string, Measure> readCache() {
    std::map<std::string, Measure> measures;
    std::wstring folder = cacheFolder();
    FILE *file = folder.empty() ? nullptr : _wfopen((folder + L"\\loudness").c_str(), L"rb");
    if (file == nullptr)
        return measures;
    std::string text;
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, count);
    fclose(file);
    takeLines(text, measures);
    return measures;
}

// Adds the line to the cache in one write, so that two players that write
// at once each add a whole line; nothing where it cannot be written.
static void writeToCache(const std::string &line) {
    std::wstring folder = cacheFolder();
    if (folder.empty())
        return;
    CreateDirectoryW(folder.c_str(), nullptr);
    HANDLE file = CreateFileW((folder + L"\\loudness").c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// Measures the file into the cache, unless `known` has it as it is now.
static void measureInto(const std::map<std::string, Measure> &known, const std::wstring &path) {
    Measure measure;
    if (!marksOf(path, measure))
        return;
    auto measured = known.find(toUtf8(path));
    if (measured != known.end() && sameFile(measured->second, measure))
        return;
    if (measureFile(path, measure.integrated, measure.truePeak))
        writeToCache(lineOf(toUtf8(path), measure));
}

/* ---------------------------- Levelling ------------------------------- */

static HANDLE measurer; // the thread that measures the file that plays
static std::wstring measuring;

static DWORD WINAPI measureWhilePlaying(void *) {
    measureInto({}, measuring);
    return 0;
}

double levellingGainOf(const wchar_t *file) {
    std::wstring path = fullPath(file);
    Measure now;
    if (!marksOf(path, now))
        return 0;
    std::map<std::string, Measure> known = readCache();
    auto measured = known.find(toUtf8(path));
    if (measured != known.end() && sameFile(measured->second, now))
        return levellingGain(measured->second.integrated, measured->second.truePeak);
    measuring = path;
    measurer = CreateThread(nullptr, 0, measureWhilePlaying, nullptr, 0, nullptr);
    if (measurer != nullptr)
        SetThreadPriority(measurer, THREAD_PRIORITY_LOWEST);
    return 0;
}

void finishMeasuring() {
    if (measurer != nullptr)
        WaitForSingleObject(measurer, INFINITE);
}

void measureFiles(int count, wchar_t **files) {
    std::map<std::string, Measure> known = readCache();
    for (int i = 0; i < count; i++)
        measureInto(known, fullPath(files[i]));
}
