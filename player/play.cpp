// play.cpp -- play FILE: plays one MP3 file on the default audio device, or
// on the one named, and on a second one too where asked, each at its own
// volume, and returns when the sound has ended. The soundboard's Windows
// player.
//
// It needs nothing that Windows does not bring: the MP3 frames are found
// here (mp3_frames.cpp), Windows' own MP3 decoder (the Audio Compression
// Manager's MPEG layer III codec) turns them into 16-bit PCM, and waveOut
// plays that. The file is read, decoded and queued a few frames at a time,
// so memory stays flat for a file of any length and the sound starts at
// once. Where the format changes inside a file, as in two files joined into
// one, the decoder and the device are opened anew for each part, so that
// each plays at its own speed. With a second device, each block decoded is
// queued on both at once, so that they sound together.

#include "mp3_frames.h"
#include "outputs.h"

#include <windows.h>

#include <mmreg.h>
#include <msacm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

/* ---------------------------- Failing ---------------------------------- */

// What the player calls itself, as Windows users know it.
static const char program[] = "play.exe";

static const wchar_t *fileName; // as given, in UTF-16

// One line on standard error, and status 1: the caller goes on without sound.
[[noreturn]] static void fail(const char *reason) {
    // A console gets the line in UTF-16, so that a file name shows whatever
    // the console's code page.
    writeLine(stderr, std::string(program) + ": " + toUtf8(fileName) + ": " + reason);
    exit(1);
}

/* ---------------------------- Reading ---------------------------------- */

static size_t readFile(void *file, unsigned char *into, size_t count) {
    return fread(into, 1, count, static_cast<FILE *>(file));
}

/* ---------------------------- Decoding --------------------------------- */

// Frames decoded into each buffer of sound: about a tenth of a second.
static const int framesPerBlock = 4;

// The largest layer III frame: free format at 640 kbit/s and 32 kHz.
static const size_t largestFrame = 2881;

// Room for a block's frames and for a frame or two that the decoder held
// back from the block before, in the widest format: MPEG-1 stereo.
static const DWORD largestBlock = (framesPerBlock + 2) * 1152 * 2 * 2;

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
static bool sameFormat(const FrameHeader &a, const FrameHeader &b) {
    return a.sampleRate == b.sampleRate && a.channels == b.channels;
}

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

static void openDecoder(Decoder &decoder, const Frame &first) {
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
        fail(header.bitRate == 0 ? "no MP3 decoder for free-format streams on this system"
                                 : "no MP3 decoder for this format on this system");

    decoder.format = header;
    decoder.pending = 0;
    decoder.started = decoder.finished = false;
    decoder.header = {};
    decoder.header.cbStruct = sizeof decoder.header;
    decoder.header.pbSrc = decoder.input;
    decoder.header.cbSrcLength = sizeof decoder.input;
    decoder.header.pbDst = decoder.output;
    decoder.header.cbDstLength = sizeof decoder.output;
    if (acmStreamPrepareHeader(decoder.stream, &decoder.header, 0) != 0)
        fail("cannot set up the MP3 decoder");
}

static void closeDecoder(Decoder &decoder) {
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

// Decodes the next block of frames; returns the bytes of sound in
// decoder.output, 0 once everything has come out.
static DWORD decodeBlock(Decoder &decoder, FrameScanner &scanner) {
    if (decoder.finished)
        return 0;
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
    DWORD used = decoder.header.cbSrcLengthUsed, made = decoder.header.cbDstLengthUsed;
    // A decoder that fails, or that takes nothing and gives nothing when no
    // more input can reach it, would hold the clip here for ever.
    if (result != 0 || (!decoder.finished && !added && used == 0 && made == 0))
        fail("the MP3 decoder stopped");
    memmove(decoder.input, decoder.input + used, decoder.pending - used);
    decoder.pending -= used;
    return made;
}

/* ---------------------------- Playing ---------------------------------- */

// Buffers queued on the device at a time: enough to ride out a busy moment.
static const int bufferCount = 4;

struct Output {
    UINT device; // its number, or WAVE_MAPPER for the default one
    int volume;  // in percent of the amplitude
    HWAVEOUT handle;
    HANDLE done; // set by the device whenever a buffer has played
    WAVEFORMATEX pcm;
    WAVEHDR buffers[bufferCount];
    char data[bufferCount][largestBlock];
    bool open;
};

// The devices it plays on: one, or two.
static Output outputs[2];
static int outputCount = 1;

static HWAVEOUT volatile playingDevices[2];

// Ctrl-C or Ctrl-Break stops the sound at once and ends the player with the
// status of a program that Ctrl-C ended, never with 0: a caller must not
// take a stopped clip for one played to its end.
static BOOL WINAPI stopOnCtrlC(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    for (HWAVEOUT volatile &device : playingDevices)
        if (device != nullptr)
            waveOutReset(device);
    fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0xC000013A);
    return TRUE;
}

static void openOutput(Output &output, int number, const WAVEFORMATEX &pcm) {
    output.pcm = pcm;
    if (waveOutOpen(&output.handle, output.device, &output.pcm,
                    reinterpret_cast<DWORD_PTR>(output.done), 0,
                    CALLBACK_EVENT) != MMSYSERR_NOERROR)
        fail(output.device == WAVE_MAPPER ? "no audio device to play it on"
                                          : "the sound output cannot be opened");
    playingDevices[number] = output.handle;
    for (int i = 0; i < bufferCount; i++) {
        output.buffers[i] = {};
        output.buffers[i].lpData = output.data[i];
        output.buffers[i].dwFlags = WHDR_DONE;
    }
    output.open = true;
}

// Called once every buffer has played.
static void closeOutput(Output &output) {
    for (WAVEHDR &buffer : output.buffers)
        if (buffer.dwFlags & WHDR_PREPARED)
            waveOutUnprepareHeader(output.handle, &buffer, sizeof buffer);
    waveOutClose(output.handle);
    output.open = false;
}

// Whether buffer `i` has played on every device, and can take the next block.
static bool bufferFree(int i) {
    for (int number = 0; number < outputCount; number++)
        if (!(outputs[number].buffers[i].dwFlags & WHDR_DONE))
            return false;
    return true;
}

// Queues a block of 16-bit sound in buffer `i` of the device, at its volume.
static void queueBlock(Output &output, int i, const unsigned char *sound, DWORD bytes) {
    WAVEHDR &buffer = output.buffers[i];
    if (buffer.dwFlags & WHDR_PREPARED)
        waveOutUnprepareHeader(output.handle, &buffer, sizeof buffer);
    memcpy(buffer.lpData, sound, bytes);
    if (output.volume != 100) {
        int16_t *samples = reinterpret_cast<int16_t *>(buffer.lpData);
        for (DWORD at = 0; at < bytes / 2; at++)
            samples[at] = static_cast<int16_t>(samples[at] * output.volume / 100);
    }
    buffer.dwBufferLength = bytes;
    buffer.dwFlags = 0;
    waveOutPrepareHeader(output.handle, &buffer, sizeof buffer);
    waveOutWrite(output.handle, &buffer, sizeof buffer);
}

// Keeps every free buffer filled and queued until the decoder runs dry,
// then waits for the queued ones to finish playing.
static void playPart(Decoder &decoder, FrameScanner &scanner) {
    HANDLE done[2] = {outputs[0].done, outputs[1].done};
    bool more = true;
    for (;;) {
        int queued = 0;
        for (int i = 0; i < bufferCount; i++) {
            if (!bufferFree(i)) {
                queued++;
                continue;
            }
            DWORD bytes = 0;
            while (more && bytes == 0)
                more = (bytes = decodeBlock(decoder, scanner)) != 0 || !decoder.finished;
            if (bytes == 0)
                continue;
            for (int number = 0; number < outputCount; number++)
                queueBlock(outputs[number], i, decoder.output, bytes);
            queued++;
        }
        if (queued == 0)
            return;
        WaitForMultipleObjects(static_cast<DWORD>(outputCount), done, FALSE, INFINITE);
    }
}

// Plays the file part by part, a part being a run of frames of one format;
// everything opened is closed again, in order, before it returns.
static void play(FrameScanner &scanner) {
    Frame frame;
    if (!findFrame(scanner, frame))
        fail("no MP3 audio frames in it");

    static Decoder decoder;
    for (int number = 0; number < outputCount; number++)
        outputs[number].done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    do {
        openDecoder(decoder, frame);
        WAVEFORMATEX pcm = pcmFormat(frame.header);
        for (int number = 0; number < outputCount; number++) {
            Output &output = outputs[number];
            if (output.open && memcmp(&pcm, &output.pcm, sizeof pcm) != 0)
                closeOutput(output);
            if (!output.open)
                openOutput(output, number, pcm);
        }
        playPart(decoder, scanner);
        closeDecoder(decoder);
    } while (findFrame(scanner, frame));
    for (int number = 0; number < outputCount; number++) {
        closeOutput(outputs[number]);
        CloseHandle(outputs[number].done);
    }
}

/* ---------------------------- Entry point ------------------------------ */

static const char usage[] = "usage: play.exe [--device NAME | -d NAME] [--monitor[=NAME]]\n"
                            "                [--volume=PERCENT] [--monitor-volume=PERCENT] FILE\n"
                            "       play.exe --list-devices\n";
static const char help[] =
    "Plays one MP3 file on the default sound output, or on the one named, and\n"
    "ends when it has played, or at Ctrl-C.\n"
    "\n"
    "  -d, --device NAME\n"
    "                   play on the sound output NAME: its name, or a part of it\n"
    "                   that no other output has; WIRBULAK_DEVICE=NAME does the\n"
    "                   same\n"
    "  --monitor[=NAME] play on NAME too, or on the default output;\n"
    "                   WIRBULAK_MONITOR=NAME too\n"
    "  --volume=PERCENT the loudness, 0 to 100 (the default; 50 is half the\n"
    "                   amplitude); WIRBULAK_VOLUME=PERCENT too\n"
    "  --monitor-volume=PERCENT\n"
    "                   the same on the monitor; WIRBULAK_MONITOR_VOLUME too\n"
    "  --list-devices   list the sound outputs, the default marked *, and exit\n"
    "  /?, -h, --help   show this help and exit\n"
    "  --version        show the version and exit\n";

static bool isHelp(const wchar_t *argument) {
    return wcscmp(argument, L"/?") == 0 || wcscmp(argument, L"-h") == 0 ||
           wcscmp(argument, L"--help") == 0;
}

// A setting of the environment, as the soundboard passes it on.
static Setting fromVariable(const char *variable) {
    const wchar_t *value = _wgetenv(fromUtf8(variable).c_str());
    return variableSetting(variable, value != nullptr ? toUtf8(value).c_str() : nullptr);
}

// `argument` is `option` with its value after "=", or without one.
static bool isOption(const wchar_t *argument, const wchar_t *option, Setting &setting) {
    size_t length = wcslen(option);
    if (wcsncmp(argument, option, length) != 0 ||
        (argument[length] != L'\0' && argument[length] != L'='))
        return false;
    setting =
        optionSetting(argument[length] == L'=' ? toUtf8(argument + length + 1).c_str() : nullptr);
    return true;
}

// What was wrong with the arguments, then the usage, and status 2.
[[noreturn]] static void refuse(const std::string &what) {
    writeLine(stderr, std::string(program) + ": " + what);
    fputs(usage, stderr);
    exit(2);
}

// Reads the options before FILE into the outputs to play on; ends the
// program where they are wrong, or where an output named is not there:
// the clip then fails rather than play anywhere else.
static const wchar_t *readArguments(int argc, wchar_t **argv) {
    // A microphone is the soundboard's to make, on Linux alone.
    OutputSettings settings = {fromVariable("WIRBULAK_DEVICE"), fromVariable("WIRBULAK_MONITOR"),
                               fromVariable("WIRBULAK_VOLUME"),
                               fromVariable("WIRBULAK_MONITOR_VOLUME"), Setting()};
    const wchar_t *file = nullptr;
    for (int i = 1; i < argc; i++) {
        const wchar_t *argument = argv[i];
        if ((wcscmp(argument, L"--device") == 0 || wcscmp(argument, L"-d") == 0) && i + 1 < argc)
            settings.device = optionSetting(toUtf8(argv[++i]).c_str());
        else if (isOption(argument, L"--monitor", settings.monitor)) {
        } else if (isOption(argument, L"--volume", settings.volume) && settings.volume.named) {
        } else if (isOption(argument, L"--monitor-volume", settings.monitorVolume) &&
                   settings.monitorVolume.named) {
        } else if (argument[0] != L'-') {
            if (file != nullptr)
                refuse("one file at a time");
            file = argument;
        } else if (wcscmp(argument, L"--device") == 0 || wcscmp(argument, L"-d") == 0) {
            refuse("missing sound output after '" + toUtf8(argument) + "'");
        } else if (wcscmp(argument, L"--volume") == 0 ||
                   wcscmp(argument, L"--monitor-volume") == 0) {
            refuse("missing volume after '" + toUtf8(argument) + "' (" + toUtf8(argument) +
                   "=PERCENT)");
        } else {
            refuse("unknown option '" + toUtf8(argument) + "'");
        }
    }
    if (file == nullptr)
        refuse("missing file name");
    OutputChoice choice;
    if (!chooseFrom(program, settings, choice))
        exit(2);
    std::vector<Playback> playbacks;
    int status = choosePlaybacks(program, choice, playbacks);
    if (status != 0)
        exit(status);
    outputCount = static_cast<int>(playbacks.size());
    for (int number = 0; number < outputCount; number++) {
        const Playback &playback = playbacks[static_cast<size_t>(number)];
        outputs[number].device =
            playback.index < 0 ? WAVE_MAPPER : static_cast<UINT>(playback.index);
        outputs[number].volume = playback.volume;
    }
    return file;
}

int wmain(int argc, wchar_t **argv) {
    SetConsoleCtrlHandler(stopOnCtrlC, TRUE);
    if (argc == 2 && isHelp(argv[1])) {
        printf("%s%s", usage, help);
        return 0;
    }
    if (argc == 2 && wcscmp(argv[1], L"--version") == 0) {
        printf("%s %s\n", program, WIRBULAK_VERSION);
        return 0;
    }
    if (argc == 2 && wcscmp(argv[1], L"--list-devices") == 0)
        return printOutputs(program, stdout);
    fileName = readArguments(argc, argv);
    DWORD attributes = GetFileAttributesW(fileName);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        fail("a folder, not a file");
    FILE *file = _wfopen(fileName, L"rb");
    if (file == nullptr)
        fail(strerror(errno));
    static FrameScanner scanner;
    startScanner(scanner, readFile, file);
    unsigned char first;
    if (fread(&first, 1, 1, file) == 0)
        fail(ferror(file) ? strerror(errno) : "empty file");
    rewind(file);
    play(scanner);
    fclose(file);
    // Everything is played and closed. The runtime's exit would now unload
    // the sound driver, which under Wine sometimes crashed after the last
    // sound; ending the process here skips that.
    fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
