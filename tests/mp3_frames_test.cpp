// The MP3 frame scanner of play.exe, natively: headers of each version and
// layer, and whole files made here byte by byte (tags of each kind, CRC,
// information frames, false syncs, damage, joined files, free format), each
// with the frames that must come out of it and the bytes that must be
// passed over as junk.

#include "mp3_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* ---------------------------- Making frames ---------------------------- */

// What a header says; by default 128 kbit/s, 44.1 kHz, joint stereo.
struct Spec {
    // The value 25 stands for MPEG-2.5, since the field is a whole number.
    int version = 1;      // 1, 2 or 25
    int layer = 3;        // 1, 2 or 3
    int bitRateIndex = 9; // 0 for free format
    int sampleRateIndex = 0;
    bool mono = false;
    bool crc = false;
    bool padded = false;
    // Counted without the padding byte, which sizeOf adds, and read only when bitRateIndex is 0.
    int freeFormatSize = 0; // the frame's bytes in a free-format stream
};

// The defaults give frames of 417 bytes: 144 * 128000 / 44100 is 417.96, and the fraction is
// dropped.
Spec mpeg1() {
    return Spec();
}

// Its frames are 208 bytes long: 72 * 64000 / 22050 is 208.98, rounded down.
Spec mpeg2Mono() {
    Spec spec;
    spec.version = 2;
    spec.bitRateIndex = 8; // 64 kbit/s
    spec.mono = true;      // 22.05 kHz
    return spec;
}

// Sets one of the bool fields, chosen by a pointer to member such as &Spec::crc. The spec comes in
// by value, so the caller's own stays as it was.
Spec with(Spec spec, bool Spec::*flag) {
    spec.*flag = true;
    return spec;
}

// Packs the fields into the four header bytes. The default Spec gives ff fb 90 40: version bits 3,
// layer bits 1 and no CRC make fb, and bit rate index 9 with sample rate index 0 makes 90.
std::string header(const Spec &spec) {
    int versionBits = spec.version == 1 ? 3 : spec.version == 2 ? 2 : 0;
    int layerBits = 4 - spec.layer;
    std::string bytes(4, '\0');
    bytes[0] = '\xff';
    bytes[1] = static_cast<char>(0xe0 | versionBits << 3 | layerBits << 1 | (spec.crc ? 0 : 1));
    bytes[2] =
        static_cast<char>(spec.bitRateIndex << 4 | spec.sampleRateIndex << 2 | spec.padded << 1);
    // The top two bits are the channel mode, 3 for mono and 1 for joint stereo. The rest stay 0,
    // so the emphasis is never the reserved value that parseHeader must refuse.
    bytes[3] = static_cast<char>((spec.mono ? 3 : 1) << 6);
    return bytes;
}

// The rates of the standard, written out here apart from the scanner's own.
int sampleRate(const Spec &spec) {
    // These are the MPEG-1 rates. MPEG-2 halves them and MPEG-2.5 quarters them, so index 0 gives
    // 44100, 22050 or 11025. The index must be 0 to 2.
    const int rates[3] = {44100, 48000, 32000};
    return rates[spec.sampleRateIndex] / (spec.version == 1 ? 1 : spec.version == 2 ? 2 : 4);
}

// Gives bits per second from tables in kbit/s. The index must stay below 15, the length of the
// tables. Index 0 gives 0, which is why sizeOf deals with free format before it calls this.
int bitRate(const Spec &spec) {
    const int mpeg1Layer3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const int mpeg1Layer2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const int mpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const int *table = spec.version != 1 ? mpeg2 : spec.layer == 3 ? mpeg1Layer3 : mpeg1Layer2;
    return 1000 * table[spec.bitRateIndex];
}

// The frame's length in bytes, header included. In free format the header names no bit rate, so
// the length has to come from the Spec.
int sizeOf(const Spec &spec) {
    if (spec.bitRateIndex == 0)
        return spec.freeFormatSize + spec.padded;
    // A frame holds 1152 samples, or 576 in layer III of MPEG-2 and 2.5. Divided by 8 bits to the
    // byte that makes 144 or 72. The division must round down before the padding byte is added:
    // 417 becomes 418 when padded.
    int perFrame = spec.version == 1 || spec.layer != 3 ? 144 : 72;
    return perFrame * bitRate(spec) / sampleRate(spec) + spec.padded;
}

// A whole frame: its header, then bytes that hold no sync (and no empty side
// information, which would mark an information frame).
std::string frame(const Spec &spec) {
    // The size counts the four header bytes, so the filler is that much shorter. With the CRC flag
    // set no checksum is worked out: its two bytes are filler like the rest.
    return header(spec) + std::string(static_cast<size_t>(sizeOf(spec)) - 4, '\x11');
}

std::string frames(const Spec &spec, int count) {
    std::string bytes;
    for (int i = 0; i < count; i++)
        bytes += frame(spec);
    return bytes;
}

// The frame that an encoder puts first: empty side information, then the
// tag, at `offset` from the frame's start.
std::string informationFrame(const Spec &spec, const std::string &tag, int offset) {
    // The zeros are what makes the side information empty. The tag then replaces as many bytes as
    // it has, so the frame keeps the length its header promises and the next frame starts where it
    // should.
    std::string bytes = header(spec) + std::string(static_cast<size_t>(sizeOf(spec)) - 4, '\0');
    bytes.replace(static_cast<size_t>(offset), tag.size(), tag);
    return bytes;
}

// Where encoders put the Xing or Info tag: after the side information,
// counting the checksum or not.
int sideInfoEnd(const Spec &spec, bool countCrc) {
    // The side information is 32 bytes in MPEG-1 stereo, 17 in MPEG-1 mono or MPEG-2 stereo, and 9
    // in MPEG-2 mono. The tag therefore starts at byte 36 for stereo and 13 for mono22. For
    // withCrc it is 38 with the checksum counted and 36 without.
    int sideInfo = spec.version == 1 ? (spec.mono ? 17 : 32) : (spec.mono ? 9 : 17);
    return 4 + (countCrc && spec.crc ? 2 : 0) + sideInfo;
}

// Writes a size as ID3v2 does: four bytes, highest first, with seven bits in each and the top bit
// clear, so that no size byte looks like a sync. For example, 5000 is 39 * 128 + 8 and becomes 00
// 00 27 08. Sizes must fit in 28 bits.
std::string sevenBitSize(size_t size) {
    std::string bytes;
    for (int shift = 21; shift >= 0; shift -= 7)
        bytes += static_cast<char>((size >> shift) & 0x7f);
    return bytes;
}

// An ID3v2 tag of `body` bytes that hold a chain of frame headers, as a
// picture may; with the footer flag, the ten-byte footer follows.
std::string id3v2(size_t body, int version = 3, bool footer = false) {
    // The headers stand 417 bytes apart, just the frame size they state, so they bear each other
    // out like a real stream. A scanner that looked inside the tag would report frames here. The
    // loop's condition keeps the last header whole within the body, so the length stays as asked.
    std::string content(body, '\0');
    for (size_t at = 0; at + 4 <= body; at += 417)
        content.replace(at, 4, header(mpeg1()));
    std::string flags(1, footer ? '\x10' : '\0');
    // Ten bytes in all with the size: the name, the version, a zero revision, the flags, then four
    // size bytes. The size counts the body alone, without this header or the footer.
    std::string head = "ID3" + std::string(1, static_cast<char>(version)) + '\0' + flags;
    std::string tag = head + sevenBitSize(body) + content;
    if (footer)
        tag +=
            "3DI" + std::string(1, static_cast<char>(version)) + '\0' + flags + sevenBitSize(body);
    return tag;
}

// An ID3v1 tag is 128 bytes long. The filler of ff bytes keeps offering the start of a sync that
// leads to no valid header.
std::string id3v1() {
    return "TAG" + std::string(125, '\xff');
}

// As long as an APE tag's header or footer, 32 bytes, with the same ff filler as id3v1.
std::string ape() {
    return "APETAGEX" + std::string(24, '\xff');
}

// Bytes that look random, the same on every run, with a frame header's
// first two bytes every so often.
std::string noise(size_t size) {
    // The result may be a byte or two longer than asked, because the sync bytes go in as a pair.
    // Callers that need the length take it from the result's size().
    std::string bytes;
    uint32_t state = 12345;
    while (bytes.size() < size) {
        // The arithmetic wraps at 32 bits, which is well defined for an unsigned type, so the
        // sequence is the same on each platform. The low bits of such a generator repeat soon, so
        // the output is taken from higher up.
        state = state * 1103515245 + 12345;
        bytes += static_cast<char>(state >> 23);
        if (bytes.size() % 97 == 0)
            bytes += "\xff\xfb";
    }
    return bytes;
}

/* ---------------------------- Scanning --------------------------------- */

struct Memory {
    // Stands in for an open file: the bytes, and how far they have been read.
    std::string bytes;
    size_t at = 0;
};

// The read function handed to startScanner, whose last argument comes back here as `file`. It
// gives at most what is left, then 0 at the end, and `at` never passes the size.
size_t readMemory(void *file, unsigned char *into, size_t count) {
    Memory &memory = *static_cast<Memory *>(file);
    size_t step = std::min(count, memory.bytes.size() - memory.at);
    memory.bytes.copy(reinterpret_cast<char *>(into), step, memory.at);
    memory.at += step;
    return step;
}

// What comes out of a file: each frame's sample rate, channels and size.
struct Scan {
    std::vector<std::string> frames;
    size_t skipped = 0;
};

// Makes text such as "44100 stereo 417", so that a failed comparison of two lists shows in words
// which frame differs.
std::string describe(int sampleRate, int channels, int size) {
    return std::to_string(sampleRate) + (channels == 1 ? " mono " : " stereo ") +
           std::to_string(size);
}

// The expected side of the comparison. It is worked out from the Spec by the functions above, not
// by the scanner's code, so a mistake in the scanner's tables cannot cancel itself out.
std::string describe(const Spec &spec) {
    return describe(sampleRate(spec), spec.mono ? 1 : 2, sizeOf(spec));
}

// Runs the scanner over the bytes as its user would: find a frame, then take it, until none is
// found. The scanner is static and shared by all calls, so each scan relies on startScanner to
// clear what the one before left.
Scan scan(const std::string &bytes) {
    static FrameScanner scanner;
    Memory memory;
    memory.bytes = bytes;
    startScanner(scanner, readMemory, &memory);
    Scan result;
    Frame frame;
    while (findFrame(scanner, frame)) {
        result.frames.push_back(
            describe(frame.header.sampleRate, frame.header.channels, frame.size));
        takeFrame(scanner, frame);
    }
    result.skipped = scanner.skipped;
    return result;
}

// The counterpart of frames(): the descriptions that so many equal frames should give.
std::vector<std::string> repeated(const Spec &spec, int count) {
    return std::vector<std::string>(static_cast<size_t>(count), describe(spec));
}

// Joins expected lists, so that a case can name its frames in the same order as it joins its
// bytes.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* ---------------------------- Headers ---------------------------------- */

struct HeaderCase {
    const char *what;
    std::string bytes;
    bool valid;
    // Compared only for valid headers; the refused ones hold zeros here. In free format the size
    // is 0, as the header alone cannot tell it.
    int version, sampleRate, channels, size;
};

// The bytes are written by hand, apart from header(). Each refused case changes a single field of
// the first one, so it can fail for that reason alone. Bytes with a zero among them need the
// length spelled out, or the string would end there.
const HeaderCase headerCases[] = {
    {"MPEG-1 128 kbit/s 44.1 kHz", "\xff\xfb\x90\x44", true, 1, 44100, 2, 417},
    {"padded", "\xff\xfb\x92\x44", true, 1, 44100, 2, 418},
    {"with CRC", std::string("\xff\xfa\x90\x44", 4), true, 1, 44100, 2, 417},
    {"MPEG-1 320 kbit/s 32 kHz mono", "\xff\xfb\xe8\xc4", true, 1, 32000, 1, 1440},
    {"MPEG-1 48 kHz", "\xff\xfb\x94\x44", true, 1, 48000, 2, 384},
    {"MPEG-2 64 kbit/s 22.05 kHz", "\xff\xf3\x80\xc4", true, 2, 22050, 1, 208},
    {"MPEG-2 16 kHz", "\xff\xf3\x88\xc4", true, 2, 16000, 1, 288},
    {"MPEG-2.5 8 kbit/s 8 kHz", "\xff\xe3\x18\xc4", true, 25, 8000, 1, 72},
    {"free format", std::string("\xff\xfb\x00\x44", 4), true, 1, 44100, 2, 0},
    {"layer II", "\xff\xfd\x90\x44", false, 0, 0, 0, 0},
    {"layer I", "\xff\xff\x90\x44", false, 0, 0, 0, 0},
    {"reserved layer", "\xff\xf9\x90\x44", false, 0, 0, 0, 0},
    {"reserved version", "\xff\xeb\x90\x44", false, 0, 0, 0, 0},
    {"bit rate index 15", "\xff\xfb\xf0\x44", false, 0, 0, 0, 0},
    {"sample rate index 3", "\xff\xfb\x9c\x44", false, 0, 0, 0, 0},
    {"reserved emphasis", "\xff\xfb\x90\x46", false, 0, 0, 0, 0},
    {"no sync", "\xff\x7b\x90\x44", false, 0, 0, 0, 0},
};

TEST(Mp3Frames, ReadsLayerThreeHeadersOnly) {
    for (const HeaderCase &c : headerCases) {
        SCOPED_TRACE(c.what);
        FrameHeader parsed;
        bool valid = parseHeader(reinterpret_cast<const unsigned char *>(c.bytes.data()), parsed);
        // Stops the test on a mismatch, since the fields of a header wrongly taken or refused
        // would mean nothing.
        ASSERT_EQ(valid, c.valid);
        if (!valid)
            continue;
        EXPECT_EQ(parsed.version, c.version);
        EXPECT_EQ(parsed.sampleRate, c.sampleRate);
        EXPECT_EQ(parsed.channels, c.channels);
        EXPECT_EQ(frameSize(parsed), c.size);
    }
}

// Every entry of the bit-rate and sample-rate tables, for each version:
// the frame size that the standard's tables give, written out above.
TEST(Mp3Frames, ReadsEveryBitRateAndSampleRate) {
    // Bit rate index 0 is free format and 15 is not valid, so neither has a size to compare. That
    // leaves 3 * 14 * 3 = 126 headers.
    for (int version : {1, 2, 25})
        for (int bitRateIndex = 1; bitRateIndex < 15; bitRateIndex++)
            for (int sampleRateIndex = 0; sampleRateIndex < 3; sampleRateIndex++) {
                Spec spec;
                spec.version = version;
                spec.bitRateIndex = bitRateIndex;
                spec.sampleRateIndex = sampleRateIndex;
                SCOPED_TRACE("MPEG-" + std::to_string(version) + ", bit rate index " +
                             std::to_string(bitRateIndex) + ", sample rate index " +
                             std::to_string(sampleRateIndex));
                std::string bytes = header(spec);
                FrameHeader parsed;
                ASSERT_TRUE(
                    parseHeader(reinterpret_cast<const unsigned char *>(bytes.data()), parsed));
                EXPECT_EQ(parsed.sampleRate, sampleRate(spec));
                EXPECT_EQ(frameSize(parsed), sizeOf(spec));
            }
}

/* ---------------------------- Files ------------------------------------ */

struct FileCase {
    const char *what;
    std::string bytes;
    std::vector<std::string> frames;
    // The most bytes that may be passed over as junk. Information frames and ID3v2 tags count for
    // nothing here, while ID3v1 and APE tags do.
    size_t skipped;
};

// Frames of 500 bytes, or 501 padded. Nothing in the header says so: the length can be learnt only
// from the distance between one header and the next.
Spec freeFormat(bool padded = false) {
    Spec spec;
    spec.bitRateIndex = 0;
    spec.freeFormatSize = 500;
    spec.padded = padded;
    return spec;
}

// Mono frames at 22.05 kHz with a bit rate of choice. Indexes 8, 3 and 1 give 208, 78 and 26
// bytes, and index 12 padded gives 418.
Spec mpeg2(int bitRateIndex, bool padded = false) {
    Spec spec = mpeg2Mono();
    spec.bitRateIndex = bitRateIndex;
    spec.padded = padded;
    return spec;
}

// An MP2 file, renamed .mp3.
std::string layerTwoStream() {
    // The frames have the right length for layer II, 522 bytes at 160 kbit/s, so the headers
    // follow one another properly and the layer is the one ground for refusing them.
    Spec layer2;
    layer2.layer = 2;
    return frames(layer2, 10);
}

// These must stay above fileCases, which uses them while it is being built: objects in one source
// file are initialized from top to bottom.
const Spec stereo = mpeg1(), mono22 = mpeg2Mono(), withCrc = with(mpeg1(), &Spec::crc);

// Each case sets the bytes beside the frames expected from them. Where a stream breaks off, the
// junk is what remains: 4 header bytes and 300 of filler make 304, and a last frame cut to 200
// bytes counts as 200.
const FileCase fileCases[] = {
    {"a plain stream", frames(stereo, 10), repeated(stereo, 10), 0},
    {"padded and unpadded frames",
     frame(stereo) + frame(with(stereo, &Spec::padded)) + frame(stereo),
     repeated(stereo, 1) + repeated(with(stereo, &Spec::padded), 1) + repeated(stereo, 1), 0},
    {"bit rates that change frame by frame (VBR)",
     frame(mpeg2(8)) + frame(mpeg2(3)) + frame(mpeg2(12, true)) + frame(mpeg2(1)),
     repeated(mpeg2(8), 1) + repeated(mpeg2(3), 1) + repeated(mpeg2(12, true), 1) +
         repeated(mpeg2(1), 1),
     0},
    {"an ID3v2.3 tag with frame headers inside", id3v2(5000) + frames(stereo, 5),
     repeated(stereo, 5), 0},
    {"an ID3v2.4 tag with a footer", id3v2(3000, 4, true) + frames(stereo, 5), repeated(stereo, 5),
     0},
    {"an ID3v2.2 tag", id3v2(700, 2) + frames(mono22, 4), repeated(mono22, 4), 0},
    {"two ID3v2 tags in a row", id3v2(2000) + id3v2(1500, 4) + frames(stereo, 5),
     repeated(stereo, 5), 0},
    {"ID3v1 and APE tags at the end", frames(stereo, 5) + ape() + id3v1(), repeated(stereo, 5),
     ape().size() + id3v1().size()},
    {"an Info frame",
     informationFrame(stereo, "Info", sideInfoEnd(stereo, true)) + frames(stereo, 5),
     repeated(stereo, 5), 0},
    {"a Xing frame in MPEG-2 mono",
     informationFrame(mono22, "Xing", sideInfoEnd(mono22, true)) + frames(mono22, 5),
     repeated(mono22, 5), 0},
    {"a VBRI frame", informationFrame(stereo, "VBRI", 36) + frames(stereo, 5), repeated(stereo, 5),
     0},
    // At byte 36 whatever the side information: in mono it ends elsewhere.
    {"a VBRI frame in MPEG-2 mono", informationFrame(mono22, "VBRI", 36) + frames(mono22, 5),
     repeated(mono22, 5), 0},
    {"CRC, the Info tag after the checksum",
     informationFrame(withCrc, "Info", sideInfoEnd(withCrc, true)) + frames(withCrc, 5),
     repeated(withCrc, 5), 0},
    {"CRC, the Info tag where it would be without the checksum",
     informationFrame(withCrc, "Info", sideInfoEnd(withCrc, false)) + frames(withCrc, 5),
     repeated(withCrc, 5), 0},
    {"the word Info in a frame of sound",
     [] {
         // The tag's name stands where an Info tag would, but the side information before it is
         // filler, not zeros. The frame is therefore sound, and five frames are expected, not
         // four.
         std::string bytes = frame(stereo);
         bytes.replace(static_cast<size_t>(sideInfoEnd(stereo, true)), 4, "Info");
         return bytes + frames(stereo, 4);
     }(),
     repeated(stereo, 5), 0},
    {"two files of different formats joined",
     id3v2(1000) + informationFrame(stereo, "Info", 36) + frames(stereo, 5) + id3v1() + id3v2(800) +
         informationFrame(mono22, "Info", sideInfoEnd(mono22, true)) + frames(mono22, 5),
     repeated(stereo, 5) + repeated(mono22, 5), id3v1().size()},
    {"two files of one format joined, the second with its Info frame",
     frames(stereo, 3) + informationFrame(stereo, "Info", 36) + frames(stereo, 3),
     repeated(stereo, 6), 0},
    {"a change of format without a tag", frames(stereo, 4) + frames(mono22, 4),
     repeated(stereo, 4) + repeated(mono22, 4), 0},
    {"random bytes with many false syncs", noise(100000), {}, noise(100000).size()},
    {"a header of another format where the next frame should be",
     frames(stereo, 5) + header(mono22) + std::string(300, '\x11'), repeated(stereo, 5), 304},
    {"damage between frames", frames(stereo, 4) + noise(3000) + frames(stereo, 4),
     repeated(stereo, 8), noise(3000).size()},
    {"a lone frame before a tag", frame(stereo) + id3v1(), repeated(stereo, 1), id3v1().size()},
    {"a lone frame at the end", frame(mono22), repeated(mono22, 1), 0},
    {"two frames, the last truncated", frame(stereo) + frame(stereo).substr(0, 300),
     repeated(stereo, 1), 300},
    {"a truncated last frame", frames(stereo, 5) + frame(stereo).substr(0, 200),
     repeated(stereo, 5), 200},
    {"a layer II stream", layerTwoStream(), {}, layerTwoStream().size()},
    {"free format", frames(freeFormat(), 3) + frame(freeFormat(true)) + frames(freeFormat(), 2),
     repeated(freeFormat(), 3) + repeated(freeFormat(true), 1) + repeated(freeFormat(), 2), 0},
    {"free format, the first frame padded", frame(freeFormat(true)) + frames(freeFormat(), 4),
     repeated(freeFormat(true), 1) + repeated(freeFormat(), 4), 0},
    {"only an ID3v2 tag", id3v2(8192), {}, 0},
    {"nothing", "", {}, 0},
};

TEST(Mp3Frames, FindsTheFramesOfSoundAndNothingElse) {
    for (const FileCase &c : fileCases) {
        SCOPED_TRACE(c.what);
        Scan result = scan(c.bytes);
        EXPECT_EQ(result.frames, c.frames);
        // Where junk is expected, the count is an upper bound; elsewhere it must be exactly 0. A
        // case with neither frames nor junk takes the first branch, but a bound of 0 on an
        // unsigned count demands the same.
        if (c.skipped > 0 || c.frames.empty())
            EXPECT_LE(result.skipped, c.skipped) << "bytes passed over as junk";
        else
            EXPECT_EQ(result.skipped, 0u) << "bytes passed over as junk";
    }
}

// A file larger than the scanner's window, with a tag larger than it too.
TEST(Mp3Frames, ReadsFilesLargerThanItsWindow) {
    // The tag's body is 17 bytes longer than three windows, so the scanner must refill its window
    // several times before it meets the first frame. The 500 frames after it add 208500 bytes, and
    // losing its place at any refill would show in the list or the count.
    std::string bytes = id3v2(3 * scannerWindow + 17) + frames(stereo, 500);
    Scan result = scan(bytes);
    EXPECT_EQ(result.frames, repeated(stereo, 500));
    EXPECT_EQ(result.skipped, 0u);
}

} // namespace
