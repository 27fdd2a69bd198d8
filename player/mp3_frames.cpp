// mp3_frames.cpp -- finding the MPEG audio layer III frames of an MP3 file:
// headers, tags, synchronisation, and the frames that only describe a stream.

#include "mp3_frames.h"

#include <cstring>
#include <initializer_list>

/* ---------------------------- Frame headers ---------------------------- */

static const int bitRatesMpeg1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 160, 192, 224, 256, 320, 0};
static const int bitRatesMpeg2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                      64, 80, 96, 112, 128, 144, 160, 0};
static const int sampleRatesMpeg1[3] = {44100, 48000, 32000};

bool parseHeader(const unsigned char *bytes, FrameHeader &header) {
    if (bytes[0] != 0xff || (bytes[1] & 0xe0) != 0xe0)
        return false;
    int versionBits = (bytes[1] >> 3) & 3, layerBits = (bytes[1] >> 1) & 3;
    int bitRateIndex = bytes[2] >> 4, sampleRateIndex = (bytes[2] >> 2) & 3;
    if (versionBits == 1 || layerBits != 1 || bitRateIndex == 15 || sampleRateIndex == 3 ||
        (bytes[3] & 3) == 2)
        return false;

    header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    header.channels = (bytes[3] >> 6) == 3 ? 1 : 2;
    int divisor = header.version == 1 ? 1 : header.version == 2 ? 2 : 4;
    header.sampleRate = sampleRatesMpeg1[sampleRateIndex] / divisor;
    header.bitRate = 1000 * (header.version == 1 ? bitRatesMpeg1 : bitRatesMpeg2)[bitRateIndex];
    header.samplesPerFrame = header.version == 1 ? 1152 : 576;
    header.padded = (bytes[2] >> 1) & 1;
    header.withCrc = !(bytes[1] & 1);
    header.sideInfoSize =
        header.version == 1 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
    return true;
}

bool sameStream(const FrameHeader &a, const FrameHeader &b) {
    return a.version == b.version && a.sampleRate == b.sampleRate && a.channels == b.channels &&
           (a.bitRate == 0) == (b.bitRate == 0);
}

int frameSize(const FrameHeader &header) {
    if (header.bitRate == 0)
        return 0;
    return header.samplesPerFrame / 8 * header.bitRate / header.sampleRate + header.padded;
}

// The smallest frame: a header, its checksum and its side information.
static int smallestFrame(const FrameHeader &header) {
    return 4 + (header.withCrc ? 2 : 0) + header.sideInfoSize;
}

// The largest free-format frame that decoders take: 640 kbit/s at 32 kHz.
static const int largestFreeFormatFrame = 2881;

/* ---------------------------- Reading ---------------------------------- */

void startScanner(FrameScanner &scanner, ReadBytes read, void *file) {
    scanner.read = read;
    scanner.file = file;
    scanner.start = scanner.end = 0;
    scanner.ended = false;
    scanner.synchronised = false;
    scanner.freeFormatSize = 0;
    scanner.skipped = 0;
}

// Makes `count` bytes available from `start`, as far as the file goes;
// returns how many are.
static size_t available(FrameScanner &scanner, size_t count) {
    if (count > scannerWindow)
        count = scannerWindow;
    if (scanner.end - scanner.start < count) {
        memmove(scanner.window, scanner.window + scanner.start, scanner.end - scanner.start);
        scanner.end -= scanner.start;
        scanner.start = 0;
        while (!scanner.ended && scanner.end < count) {
            size_t got = scanner.read(scanner.file, scanner.window + scanner.end,
                                      scannerWindow - scanner.end);
            scanner.ended = got == 0;
            scanner.end += got;
        }
    }
    return scanner.end - scanner.start;
}

// Passes over `count` bytes, reading what is not in the window yet.
static void skip(FrameScanner &scanner, size_t count) {
    while (count > 0 && available(scanner, 1) > 0) {
        size_t here = scanner.end - scanner.start;
        size_t step = count < here ? count : here;
        scanner.start += step;
        count -= step;
    }
}

/* ---------------------------- Tags ------------------------------------- */

// The bytes of the ID3v2 tag at `bytes` (its header, footer included), or 0
// where none starts there: "ID3", a version, flags and a size in seven-bit
// digits.
static size_t id3v2TagSize(const unsigned char *bytes, size_t count) {
    if (count < 10 || memcmp(bytes, "ID3", 3) != 0 || bytes[3] == 0xff || bytes[4] == 0xff ||
        ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80))
        return 0;
    size_t size = 10 + (static_cast<size_t>(bytes[6]) << 21 | static_cast<size_t>(bytes[7]) << 14 |
                        static_cast<size_t>(bytes[8]) << 7 | bytes[9]);
    if (bytes[5] & 0x10) // a footer follows the tag
        size += 10;
    return size;
}

// Whether a tag starts at `bytes`: ID3v2 before a file's frames, ID3v1 or
// APE after them. Where one follows a frame, the stream has ended there.
static bool tagStarts(const unsigned char *bytes, size_t count) {
    return id3v2TagSize(bytes, count) > 0 || (count >= 3 && memcmp(bytes, "TAG", 3) == 0) ||
           (count >= 8 && memcmp(bytes, "APETAGEX", 8) == 0);
}

/* ---------------------------- Synchronisation -------------------------- */

// Headers in a row that must agree before a stream is trusted.
static const int headersToAgree = 3;

// In a free-format stream the frame size is the distance to the next header
// of the same stream. Returns the unpadded size, or 0 where none is found.
static int measureFreeFormat(const unsigned char *bytes, size_t count, const FrameHeader &first) {
    int limit = largestFreeFormatFrame + 1;
    for (int distance = smallestFrame(first); distance <= limit; distance++) {
        FrameHeader next;
        if (static_cast<size_t>(distance) + 4 > count)
            return 0;
        if (parseHeader(bytes + distance, next) && sameStream(first, next))
            return distance - first.padded;
    }
    return 0;
}

// The size of a frame of the stream whose unpadded free-format size is
// `freeFormatSize` (unused where the bit rate tells).
static int sizeInStream(const FrameHeader &header, int freeFormatSize) {
    return header.bitRate == 0 ? freeFormatSize + header.padded : frameSize(header);
}

// Whether a stream starts at the front of the window: its header and the
// ones that follow at the distances they give agree, or the frames reach the
// end of the file (or a frame cut off by it) or a tag first. Sets the
// stream's format.
static bool streamStarts(FrameScanner &scanner) {
    size_t count = available(scanner, headersToAgree * (largestFreeFormatFrame + 1) + 8);
    const unsigned char *bytes = scanner.window + scanner.start;
    FrameHeader first;
    if (count < 4 || !parseHeader(bytes, first))
        return false;
    int freeFormatSize = 0;
    if (first.bitRate == 0 && (freeFormatSize = measureFreeFormat(bytes, count, first)) == 0)
        return false;

    size_t at = 0;
    FrameHeader header = first;
    for (int agreed = 1; agreed < headersToAgree; agreed++) {
        int size = sizeInStream(header, freeFormatSize);
        if (size < smallestFrame(header))
            return false;
        at += static_cast<size_t>(size);
        if ((at == count && scanner.ended) || (at < count && tagStarts(bytes + at, count - at)))
            break;
        if (at + 4 > count || !parseHeader(bytes + at, header) || !sameStream(first, header))
            return false;
        if (scanner.ended && at + static_cast<size_t>(sizeInStream(header, freeFormatSize)) > count)
            break; // the file ends inside the next frame
    }
    scanner.stream = first;
    scanner.freeFormatSize = freeFormatSize;
    return true;
}

/* ---------------------------- Information frames ----------------------- */

// Encoders write the tag where the side information would start, counting
// the checksum or not, and leave the side information before it empty; that
// emptiness tells their frame from sound that happens to hold the word.
static bool tagAt(const Frame &frame, int offset, const char *tag) {
    if (offset + 4 > frame.size || offset < 10)
        return false;
    for (int i = offset - 6; i < offset; i++)
        if (frame.bytes[i] != 0)
            return false;
    return memcmp(frame.bytes + offset, tag, 4) == 0;
}

bool isInformationFrame(const Frame &frame) {
    int sideInfo = 4 + frame.header.sideInfoSize;
    for (int offset : {sideInfo, sideInfo + (frame.header.withCrc ? 2 : 0)})
        if (tagAt(frame, offset, "Xing") || tagAt(frame, offset, "Info"))
            return true;
    return tagAt(frame, 36, "VBRI");
}

/* ---------------------------- Frames ----------------------------------- */

// The frame at the front of the window, where the running stream says the
// next one is; false where something else is there.
static bool streamFrameAtFront(FrameScanner &scanner, Frame &frame) {
    size_t count = available(scanner, 4);
    if (count < 4 || !parseHeader(scanner.window + scanner.start, frame.header) ||
        !sameStream(frame.header, scanner.stream))
        return false;
    frame.size = sizeInStream(frame.header, scanner.freeFormatSize);
    if (frame.size < smallestFrame(frame.header) ||
        available(scanner, static_cast<size_t>(frame.size)) < static_cast<size_t>(frame.size))
        return false;
    frame.bytes = scanner.window + scanner.start;
    return true;
}

// Moves to where the next frame may start: past an ID3v2 tag, or on to a
// place where a stream starts, one byte at a time. False at the end.
static bool synchronise(FrameScanner &scanner) {
    for (;;) {
        size_t count = available(scanner, 10);
        if (count < 4)
            return false;
        size_t tag = id3v2TagSize(scanner.window + scanner.start, count);
        if (tag > 0) {
            skip(scanner, tag);
            continue;
        }
        if (streamStarts(scanner))
            return true;
        scanner.start++;
        scanner.skipped++;
    }
}

bool findFrame(FrameScanner &scanner, Frame &frame) {
    for (;;) {
        if (!scanner.synchronised || !streamFrameAtFront(scanner, frame)) {
            scanner.synchronised = synchronise(scanner);
            if (!scanner.synchronised || !streamFrameAtFront(scanner, frame))
                return false;
        }
        if (!isInformationFrame(frame))
            return true;
        takeFrame(scanner, frame);
    }
}

void takeFrame(FrameScanner &scanner, const Frame &frame) {
    scanner.start += static_cast<size_t>(frame.size);
}
