// play.cpp -- play FILE: plays one MP3 file on the default audio device, or
// on the one named, and on a second one too where asked, each at its own
// volume, at the loudness that every file is brought to (levels.cpp), and
// returns when the sound has ended. The soundboard's Windows player.
//
// It needs nothing that Windows does not bring: the MP3 frames are found
// here (mp3_frames.cpp), Windows' own MP3 decoder (the Audio Compression
// Manager's MPEG layer III codec, decoder.cpp) turns them into 16-bit PCM,
// and waveOut plays that. The file is read, decoded and queued a few frames at a time,
// so memory stays flat for a file of any length and the sound starts at
// once. Where the format changes inside a file, as in two files joined into
// one, the decoder and the device are opened anew for each part, so that
// each plays at its own speed. With a second device, each block decoded is
// queued on both at once, so that they sound together.

#include "decoder.h"
#include "levels.h"
#include "mp3_frames.h"
#include "outputs.h"

#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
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

// The amplitude that brings the file to the common level, out of 1.
static double levelling = 1.0;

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
    double scale = output.volume / 100.0 * levelling;
    if (scale != 1.0) {
        int16_t *samples = reinterpret_cast<int16_t *>(buffer.lpData);
        for (DWORD at = 0; at < bytes / 2; at++) {
            // Held at full scale, never wrapped round: the gain comes
            // from the cache, a file of the user's that may say anything.
            double sample = samples[at] * scale;
            samples[at] = static_cast<int16_t>(sample > 32767    ? 32767
                                               : sample < -32768 ? -32768
                                                                 : sample);
        }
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
            while (more && bytes == 0) {
                if (!decodeBlock(decoder, scanner, bytes))
                    fail("the MP3 decoder stopped");
                more = bytes != 0 || !decoder.finished;
            }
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
        if (const char *reason = openDecoder(decoder, frame))
            fail(reason);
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
                            "                [--volume=PERCENT] [--monitor-volume=PERCENT]\n"
                            "                [--as-recorded] FILE\n"
                            "       play.exe --measure FILE...\n"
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
    "  --as-recorded    play the file as recorded, not at the common loudness;\n"
    "                   WIRBULAK_AS_RECORDED=1 too\n"
    "  --measure FILE...\n"
    "                   measure the files' loudness for the next time, and exit\n"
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
static bool asRecorded;

static const wchar_t *readArguments(int argc, wchar_t **argv) {
    // A microphone is the soundboard's to make, on Linux alone.
    OutputSettings settings = {fromVariable("WIRBULAK_DEVICE"), fromVariable("WIRBULAK_MONITOR"),
                               fromVariable("WIRBULAK_VOLUME"),
                               fromVariable("WIRBULAK_MONITOR_VOLUME"), Setting()};
    asRecorded = fromVariable("WIRBULAK_AS_RECORDED").given;
    const wchar_t *file = nullptr;
    for (int i = 1; i < argc; i++) {
        const wchar_t *argument = argv[i];
        if ((wcscmp(argument, L"--device") == 0 || wcscmp(argument, L"-d") == 0) && i + 1 < argc)
            settings.device = optionSetting(toUtf8(argv[++i]).c_str());
        else if (isOption(argument, L"--monitor", settings.monitor)) {
        } else if (isOption(argument, L"--volume", settings.volume) && settings.volume.named) {
        } else if (isOption(argument, L"--monitor-volume", settings.monitorVolume) &&
                   settings.monitorVolume.named) {
        } else if (wcscmp(argument, L"--as-recorded") == 0) {
            asRecorded = true;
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
    if (argc >= 2 && wcscmp(argv[1], L"--measure") == 0) {
        if (argc == 2)
            refuse("missing file name");
        measureFiles(argc - 2, argv + 2);
        return 0;
    }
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
    if (!asRecorded)
        levelling = pow(10.0, levellingGainOf(fileName) / 20.0);
    play(scanner);
    fclose(file);
    finishMeasuring();
    // Everything is played and closed. The runtime's exit would now unload
    // the sound driver, which under Wine sometimes crashed after the last
    // sound; ending the process here skips that.
    fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
