// decoder.h -- MP3 frames into 16-bit PCM by Windows' own decoder (the Audio
// Compression Manager's MPEG layer III codec), a block of frames at a time,
// for the player and for its loudness meter alike.

#pragma once

#include "mp3_frames.h"

#include <windows.h>

#include <mmreg.h>
#include <msacm.h>

// Frames decoded into each block of sound: about a tenth of a second.
const int framesPerBlock = 4;

// The largest layer III frame: free format at 640 kbit/s and 32 kHz.
const size_t largestFrame = 2881;

// Room for a block's frames and for a frame or two that the decoder held
// back from the block before, in the widest format: MPEG-1 stereo.
const DWORD largestBlock = (framesPerBlock + 2) * 1152 * 2 * 2;

struct Decoder {
    FrameHeader format; // the part of the file that it decodes
    HACMSTREAM stream;
    ACMSTREAMHEADER header;
    unsigned char input[framesPerBlock * largestFrame];
    unsigned char output[largestBlock];
    DWORD pending; // input bytes the decoder has not taken yet
    bool started, finished;
};

// The decoder and the device take one format each: a frame of another
// sample rate or channel count starts a new part.
bool sameFormat(const FrameHeader &a, const FrameHeader &b);

// The 16-bit PCM that a part of this format decodes to.
WAVEFORMATEX pcmFormat(const FrameHeader &header);

// Opens the decoder for the part that `first` begins: nullptr, or why it
// cannot be opened.
const char *openDecoder(Decoder &decoder, const Frame &first);
void closeDecoder(Decoder &decoder);

// Decodes the next block of frames of the part into decoder.output: `made`
// bytes of sound, 0 once everything has come out. False where the decoder
// stopped.
bool decodeBlock(Decoder &decoder, FrameScanner &scanner, DWORD &made);
