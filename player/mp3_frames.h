// mp3_frames.h -- finding the MPEG audio layer III frames of an MP3 file.
//
// The file's bytes come in through a reader, a block at a time; out comes one
// frame at a time with what its header says. Like a careful decoder, the
// scanner trusts a stream only where several headers in a row agree, takes
// only that stream's frames while it runs, and asks the same again after
// damage or at a change of format, such as two files joined into one. Tags
// hold no sound: ID3v2 tags are skipped by their size wherever a frame could
// start, and ID3v1 and APE tags are never taken for frames. The frame that
// encoders put first to describe a stream (Xing, Info or VBRI) is skipped.
//
// Nothing here depends on a platform, so the scanner is tested and fuzzed
// natively; play.cpp feeds its frames to Windows' decoder.

#pragma once

#include <cstddef>

// What the four bytes at the start of a layer III frame say about it.
struct FrameHeader {
    int version;         // 1 for MPEG-1, 2 for MPEG-2, 25 for MPEG-2.5
    int channels;        // 1 or 2
    int sampleRate;      // samples per second
    int bitRate;         // bits per second; 0 in a free-format stream
    int samplesPerFrame; // per channel
    bool padded;         // one byte more than the bit rate asks
    bool withCrc;        // two bytes of checksum follow the header
    int sideInfoSize;    // bytes of side information
};

// Reads a layer III frame header; false for anything else, reserved values
// included. Free-format headers (bit rate index 0) are read, with bitRate 0.
bool parseHeader(const unsigned char *bytes, FrameHeader &header);

// Frames of one stream share these: MPEG version, sample rate, mono or not,
// and free format or not. A header that differs belongs to another stream.
bool sameStream(const FrameHeader &a, const FrameHeader &b);

// The bytes of a frame with this header, or 0 for a free-format frame, whose
// size only its stream tells.
int frameSize(const FrameHeader &header);

// Reads up to `count` bytes of the file into `into`; returns how many, 0 at
// its end.
typedef size_t (*ReadBytes)(void *file, unsigned char *into, size_t count);

// Room for several of the largest frames (free format at 640 kbit/s and
// 32 kHz), so that a stream's start can be confirmed in one look.
const size_t scannerWindow = 32768;

struct FrameScanner {
    ReadBytes read;
    void *file;
    unsigned char window[scannerWindow];
    size_t start, end;  // the bytes read but not yet taken
    bool ended;         // the file has nothing more
    bool synchronised;  // the frame at `start` belongs to `stream`
    FrameHeader stream; // the running stream's format
    int freeFormatSize; // in a free-format stream: an unpadded frame's bytes
    size_t skipped;     // bytes passed over that were neither a frame nor a tag
};

// One frame of audio, its header included.
struct Frame {
    FrameHeader header;
    const unsigned char *bytes; // valid until the frame is taken
    int size;
};

void startScanner(FrameScanner &scanner, ReadBytes read, void *file);

// Finds the next frame of sound without taking it; false at the end of the
// sound. A truncated last frame is left out.
bool findFrame(FrameScanner &scanner, Frame &frame);

// Takes the frame that findFrame found, so that the next one can be found.
void takeFrame(FrameScanner &scanner, const Frame &frame);

// Whether the frame only describes its stream (Xing, Info or VBRI) and
// holds no sound. findFrame skips such frames; this is for its tests.
bool isInformationFrame(const Frame &frame);
