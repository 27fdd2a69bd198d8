// decoder.cpp -- MP3 frames into 16-bit PCM by Windows' own decoder. The
// frames come from the scanner of mp3_frames.cpp, a part of one format at a
// time; the decoder holds back a frame or two, which come out at the end.

#include "decoder.h"

#include <cstring>

bool sameFormat(const FrameHeader &a, const FrameHeader &b) {
    return a.sampleRate == b.sampleRate && a.channels == b.channels;
}

WAVEFORMATEX pcmFormat(const FrameHeader &header) {
    WAVEFORMATEX pcm = {};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = static_cast<WORD>(header.channels);
    pcm.nSamplesPerSec = static_cast<DWORD>(header.sampleRate);
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(2 * header.channels);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    return pcm;
}

const char *openDecoder(Decoder &decoder, const Frame &first) {
    const FrameHeader &header = first.header;
    MPEGLAYER3WAVEFORMAT mp3 = {};
    mp3.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    mp3.wfx.nChannels = static_cast<WORD>(header.channels);
    mp3.wfx.nSamplesPerSec = static_cast<DWORD>(header.sampleRate);
    // A free-format stream's rate is what its frames' size says.
    mp3.wfx.nAvgBytesPerSec =
        static_cast<DWORD>(first.size * header.sampleRate / header.samplesPerFrame);
    mp3.wfx.nBlockAlign = 1;
    mp3.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    mp3.wID = MPEGLAYER3_ID_MPEG;
    mp3.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
    mp3.nBlockSize = static_cast<WORD>(first.size);
    mp3.nFramesPerBlock = 1;
    WAVEFORMATEX pcm = pcmFormat(header);
    if (acmStreamOpen(&decoder.stream, nullptr, &mp3.wfx, &pcm, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != 0)
        return header.bitRate == 0 ? "no MP3 decoder for free-format streams on this system"
                                   : "no MP3 decoder for this format on this system";

    decoder.format = header;
    decoder.pending = 0;
    decoder.started = decoder.finished = false;
    decoder.header = {};
    decoder.header.cbStruct = sizeof decoder.header;
    decoder.header.pbSrc = decoder.input;
    decoder.header.cbSrcLength = sizeof decoder.input;
    decoder.header.pbDst = decoder.output;
    decoder.header.cbDstLength = sizeof decoder.output;
    if (acmStreamPrepareHeader(decoder.stream, &decoder.header, 0) != 0) {
        acmStreamClose(decoder.stream, 0);
        return "cannot set up the MP3 decoder";
    }
    return nullptr;
}

void closeDecoder(Decoder &decoder) {
    decoder.header.cbSrcLength = sizeof decoder.input;
    decoder.header.cbDstLength = sizeof decoder.output;
    acmStreamUnprepareHeader(decoder.stream, &decoder.header, 0);
    acmStreamClose(decoder.stream, 0);
}

// Moves the next frames of the decoder's part into its input.
static bool addFrames(Decoder &decoder, FrameScanner &scanner) {
    Frame frame;
    int added = 0;
    while (added < framesPerBlock && findFrame(scanner, frame) &&
           sameFormat(frame.header, decoder.format) &&
           decoder.pending + static_cast<DWORD>(frame.size) <= sizeof decoder.input) {
        memcpy(decoder.input + decoder.pending, frame.bytes, static_cast<size_t>(frame.size));
        decoder.pending += static_cast<DWORD>(frame.size);
        takeFrame(scanner, frame);
        added++;
    }
    return added > 0;
}

bool decodeBlock(Decoder &decoder, FrameScanner &scanner, DWORD &made) {
    made = 0;
    if (decoder.finished)
        return true;
    bool added = addFrames(decoder, scanner);
    DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN;
    if (!decoder.started)
        flags |= ACM_STREAMCONVERTF_START;
    if (decoder.pending == 0) { // nothing more to read: let out what is held back
        flags = ACM_STREAMCONVERTF_END;
        decoder.finished = true;
    }
    decoder.started = true;
    decoder.header.cbSrcLength = decoder.pending;
    decoder.header.cbSrcLengthUsed = decoder.header.cbDstLengthUsed = 0;
    MMRESULT result = acmStreamConvert(decoder.stream, &decoder.header, flags);
    DWORD used = decoder.header.cbSrcLengthUsed;
    made = decoder.header.cbDstLengthUsed;
    // A decoder that fails, or that takes nothing and gives nothing when no
    // more input can reach it, would hold the clip here for ever.
    if (result != 0 || (!decoder.finished && !added && used == 0 && made == 0))
        return false;
    memmove(decoder.input, decoder.input + used, decoder.pending - used);
    decoder.pending -= used;
    return true;
}
