// play.cpp -- play FILE: plays one MP3 file on the default audio device and
// returns when the sound has ended. The soundboard's Windows player.
//
// It needs nothing that Windows does not bring: the MP3 frames are found
// here, Windows' own MP3 decoder (the Audio Compression Manager's MPEG
// layer III codec) turns them into 16-bit PCM, and waveOut plays that. The
// file is read, decoded and queued a few frames at a time, so memory stays
// flat for a file of any length and the sound starts at once.

#include <windows.h>

#include <mmreg.h>
#include <msacm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

/* ---------------------------- Failing ---------------------------------- */

static const wchar_t *fileName; // as given, in UTF-16

// Writes a line to standard error. A console gets it in UTF-16, so that a
// file name shows whatever the console's code page; a pipe or a file gets
// UTF-8.
static void writeErrorLine(const char *utf8) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(error, &mode)) {
        fprintf(stderr, "%s\n", utf8);
        return;
    }
    wchar_t wide[2048];
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 2046);
    if (length <= 0)
        return;
    wcscpy(wide + length - 1, L"\r\n");
    DWORD written;
    WriteConsoleW(error, wide, static_cast<DWORD>(length + 1), &written, nullptr);
}

// One line on standard error, and status 1: the caller goes on without sound.
[[noreturn]] static void fail(const char *reason) {
    char name[1024], line[1536];
    if (WideCharToMultiByte(CP_UTF8, 0, fileName, -1, name, sizeof name, nullptr, nullptr) == 0)
        strcpy(name, "?");
    snprintf(line, sizeof line, "play: %s: %s", name, reason);
    writeErrorLine(line);
    exit(1);
}

/* ---------------------------- Frame headers ---------------------------- */

// What the four bytes at the start of an MPEG audio frame say about it.
struct FrameHeader {
    int version;         // 1 for MPEG-1, 2 for MPEG-2, 25 for MPEG-2.5
    int channels;        // 1 or 2
    int sampleRate;      // samples per second
    int bitRate;         // bits per second
    int size;            // bytes in the whole frame, its header included
    int samplesPerFrame; // per channel
    int sideInfoOffset;  // where the frame's side information ends
};

static const int bitRatesMpeg1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 160, 192, 224, 256, 320, 0};
static const int bitRatesMpeg2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                      64, 80, 96, 112, 128, 144, 160, 0};
static const int sampleRatesMpeg1[3] = {44100, 48000, 32000};

// Reads a layer III frame header; false for anything else, free-format
// frames and reserved values included.
static bool parseHeader(const unsigned char *bytes, FrameHeader &header) {
    if (bytes[0] != 0xff || (bytes[1] & 0xe0) != 0xe0)
        return false;
    int versionBits = (bytes[1] >> 3) & 3, layerBits = (bytes[1] >> 1) & 3;
    int bitRateIndex = bytes[2] >> 4, sampleRateIndex = (bytes[2] >> 2) & 3;
    bool padded = (bytes[2] >> 1) & 1, withCrc = !(bytes[1] & 1);
    if (versionBits == 1 || layerBits != 1 || bitRateIndex == 0 || bitRateIndex == 15 ||
        sampleRateIndex == 3 || (bytes[3] & 3) == 2)
        return false;

    header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    header.channels = (bytes[3] >> 6) == 3 ? 1 : 2;
    int divisor = header.version == 1 ? 1 : header.version == 2 ? 2 : 4;
    header.sampleRate = sampleRatesMpeg1[sampleRateIndex] / divisor;
    header.bitRate = 1000 * (header.version == 1 ? bitRatesMpeg1 : bitRatesMpeg2)[bitRateIndex];
    header.samplesPerFrame = header.version == 1 ? 1152 : 576;
    header.size = header.samplesPerFrame / 8 * header.bitRate / header.sampleRate + padded;
    int sideInfo =
        header.version == 1 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
    header.sideInfoOffset = 4 + (withCrc ? 2 : 0) + sideInfo;
    return true;
}

// Frames of one stream share these; a header that differs belongs elsewhere.
static bool sameStream(const FrameHeader &a, const FrameHeader &b) {
    return a.version == b.version && a.sampleRate == b.sampleRate;
}

/* ---------------------------- Reading frames --------------------------- */

// The file, read in blocks into a window that the frames are taken from.
struct Source {
    FILE *file;
    unsigned char window[16384]; // several of the largest frames, and their next header
    size_t start, end;           // the bytes not yet taken
    bool synchronised;           // the last frame taken pointed at the next one
    FrameHeader stream;          // the first frame's header
};

// The largest layer III frame: 320 kbit/s at 32 kHz, padded.
static const size_t largestFrame = 1441;

// Makes `count` bytes available from `start`, as far as the file goes;
// returns how many are.
static size_t available(Source &source, size_t count) {
    if (source.end - source.start < count) {
        memmove(source.window, source.window + source.start, source.end - source.start);
        source.end -= source.start;
        source.start = 0;
        source.end +=
            fread(source.window + source.end, 1, sizeof source.window - source.end, source.file);
    }
    return source.end - source.start;
}

// An ID3v2 tag at the start of the file holds no sound: its size, in the
// tag's own seven-bit digits, tells how much to skip.
static void skipId3v2Tags(Source &source) {
    while (available(source, 10) >= 10) {
        const unsigned char *tag = source.window + source.start;
        if (memcmp(tag, "ID3", 3) != 0 || ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80))
            return;
        long size = 10 + ((long)tag[6] << 21 | (long)tag[7] << 14 | (long)tag[8] << 7 | tag[9]);
        if (tag[5] & 0x10) // a footer follows the tag
            size += 10;
        long inWindow = static_cast<long>(source.end - source.start);
        if (size <= inWindow) {
            source.start += static_cast<size_t>(size);
        } else {
            fseek(source.file, size - inWindow, SEEK_CUR);
            source.start = source.end = 0;
        }
    }
}

// The frame at the front of the window, if it is one that can be trusted:
// the stream's next frame, where the last one said it would be, or a frame
// whose own next header follows where it should. The data may also end with
// the frame. Stray 0xFF bytes in a tag or other data pass neither test.
static bool frameAtFront(Source &source, FrameHeader &header) {
    size_t count = available(source, largestFrame + 4);
    if (count < 4 || !parseHeader(source.window + source.start, header))
        return false;
    if (source.synchronised)
        return sameStream(header, source.stream) && count >= static_cast<size_t>(header.size);
    if (count == static_cast<size_t>(header.size))
        return true;
    FrameHeader next;
    return count >= static_cast<size_t>(header.size) + 4 &&
           parseHeader(source.window + source.start + header.size, next) &&
           sameStream(header, next);
}

// Finds the next frame, skipping what is not one; false at the end of the
// sound. A truncated last frame is left out.
static bool nextFrame(Source &source, FrameHeader &header) {
    while (!frameAtFront(source, header)) {
        if (available(source, 4) < 4)
            return false;
        if (source.synchronised) {
            source.synchronised = false;
            continue;
        }
        source.start++;
    }
    if (source.stream.version == 0)
        source.stream = header;
    source.synchronised = true;
    return true;
}

static void takeFrame(Source &source, const FrameHeader &header) {
    source.start += static_cast<size_t>(header.size);
}

// The frame an encoder puts first to describe the file (Xing, Info or VBRI)
// carries no sound.
static bool isInformationFrame(const Source &source, const FrameHeader &header) {
    const unsigned char *frame = source.window + source.start;
    const unsigned char *xing = frame + header.sideInfoOffset;
    return (header.sideInfoOffset + 4 <= header.size &&
            (memcmp(xing, "Xing", 4) == 0 || memcmp(xing, "Info", 4) == 0)) ||
           (36 + 4 <= header.size && memcmp(frame + 36, "VBRI", 4) == 0);
}

/* ---------------------------- Decoding --------------------------------- */

// Frames decoded into each buffer of sound: about a tenth of a second.
static const int framesPerBlock = 4;

struct Decoder {
    HACMSTREAM stream;
    ACMSTREAMHEADER header;
    unsigned char input[framesPerBlock * largestFrame];
    unsigned char *output;
    DWORD outputSize;
    DWORD pending; // input bytes the decoder has not taken yet
    bool started, finished;
};

static WAVEFORMATEX pcmFormat(const FrameHeader &header) {
    WAVEFORMATEX pcm = {};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = static_cast<WORD>(header.channels);
    pcm.nSamplesPerSec = static_cast<DWORD>(header.sampleRate);
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(2 * header.channels);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    return pcm;
}

static void openDecoder(Decoder &decoder, const FrameHeader &header, WAVEFORMATEX &pcm) {
    MPEGLAYER3WAVEFORMAT mp3 = {};
    mp3.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    mp3.wfx.nChannels = static_cast<WORD>(header.channels);
    mp3.wfx.nSamplesPerSec = static_cast<DWORD>(header.sampleRate);
    mp3.wfx.nAvgBytesPerSec = static_cast<DWORD>(header.bitRate / 8);
    mp3.wfx.nBlockAlign = 1;
    mp3.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    mp3.wID = MPEGLAYER3_ID_MPEG;
    mp3.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
    mp3.nBlockSize = static_cast<WORD>(header.size);
    mp3.nFramesPerBlock = 1;
    if (acmStreamOpen(&decoder.stream, nullptr, &mp3.wfx, &pcm, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != 0)
        fail("no MP3 decoder for this format on this system");

    // Room for the block's frames and for a frame or two that the decoder
    // held back from the block before.
    decoder.outputSize =
        static_cast<DWORD>((framesPerBlock + 2) * header.samplesPerFrame) * pcm.nBlockAlign;
    decoder.output = static_cast<unsigned char *>(malloc(decoder.outputSize));
    decoder.header.cbStruct = sizeof decoder.header;
    decoder.header.pbSrc = decoder.input;
    decoder.header.cbSrcLength = sizeof decoder.input;
    decoder.header.pbDst = decoder.output;
    decoder.header.cbDstLength = decoder.outputSize;
    if (decoder.output == nullptr || acmStreamPrepareHeader(decoder.stream, &decoder.header, 0))
        fail("cannot set up the MP3 decoder");
}

// Decodes the next block of frames; returns the bytes of sound in
// decoder.output, 0 once everything has come out.
static DWORD decodeBlock(Decoder &decoder, Source &source) {
    FrameHeader header;
    for (int frames = 0; frames < framesPerBlock && nextFrame(source, header); frames++) {
        if (decoder.pending + static_cast<DWORD>(header.size) > sizeof decoder.input)
            break;
        memcpy(decoder.input + decoder.pending, source.window + source.start, header.size);
        decoder.pending += static_cast<DWORD>(header.size);
        takeFrame(source, header);
    }
    if (decoder.finished)
        return 0;

    DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN;
    if (!decoder.started)
        flags |= ACM_STREAMCONVERTF_START;
    if (decoder.pending == 0) { // nothing more to read: let out what is held back
        flags = ACM_STREAMCONVERTF_END;
        decoder.finished = true;
    }
    decoder.started = true;
    decoder.header.cbSrcLength = decoder.pending;
    decoder.header.cbDstLengthUsed = 0;
    if (acmStreamConvert(decoder.stream, &decoder.header, flags) != 0)
        return 0;
    DWORD used = decoder.header.cbSrcLengthUsed;
    memmove(decoder.input, decoder.input + used, decoder.pending - used);
    decoder.pending -= used;
    return decoder.header.cbDstLengthUsed;
}

/* ---------------------------- Playing ---------------------------------- */

// Buffers queued on the device at a time: enough to ride out a busy moment.
static const int bufferCount = 4;

static HWAVEOUT device;

// Ctrl-C stops the sound at once; the default handling then ends the program.
static BOOL WINAPI stopOnCtrlC(DWORD) {
    waveOutReset(device);
    return FALSE;
}

static void play(Source &source) {
    FrameHeader first;
    if (!nextFrame(source, first))
        fail("no MP3 audio frames in it");
    if (isInformationFrame(source, first))
        takeFrame(source, first);

    WAVEFORMATEX pcm = pcmFormat(first);
    static Decoder decoder;
    openDecoder(decoder, first, pcm);

    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (waveOutOpen(&device, WAVE_MAPPER, &pcm, reinterpret_cast<DWORD_PTR>(done), 0,
                    CALLBACK_EVENT) != MMSYSERR_NOERROR)
        fail("no audio device to play it on");
    SetConsoleCtrlHandler(stopOnCtrlC, TRUE);

    WAVEHDR buffers[bufferCount] = {};
    for (WAVEHDR &buffer : buffers) {
        buffer.lpData = static_cast<char *>(malloc(decoder.outputSize));
        buffer.dwFlags = WHDR_DONE;
    }

    // Keep every free buffer filled and queued until the decoder runs dry,
    // then wait for the queued ones to finish playing.
    bool more = true;
    for (;;) {
        int queued = 0;
        for (WAVEHDR &buffer : buffers) {
            if (!(buffer.dwFlags & WHDR_DONE)) {
                queued++;
                continue;
            }
            if (buffer.dwFlags & WHDR_PREPARED)
                waveOutUnprepareHeader(device, &buffer, sizeof buffer);
            DWORD bytes = 0;
            while (more && bytes == 0)
                more = (bytes = decodeBlock(decoder, source)) != 0 || !decoder.finished;
            if (bytes == 0)
                continue;
            memcpy(buffer.lpData, decoder.output, bytes);
            buffer.dwBufferLength = bytes;
            buffer.dwFlags = 0;
            waveOutPrepareHeader(device, &buffer, sizeof buffer);
            waveOutWrite(device, &buffer, sizeof buffer);
            queued++;
        }
        if (queued == 0)
            break;
        WaitForSingleObject(done, INFINITE);
    }
    waveOutClose(device);
}

/* ---------------------------- Entry point ------------------------------ */

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        fputs("usage: play FILE\n", stderr);
        return 2;
    }
    fileName = argv[1];
    static Source source;
    source.file = _wfopen(fileName, L"rb");
    if (source.file == nullptr)
        fail(strerror(errno));
    if (available(source, 1) == 0)
        fail(ferror(source.file) ? strerror(errno) : "empty file");
    skipId3v2Tags(source);
    play(source);
    return 0;
}
