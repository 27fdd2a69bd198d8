// outputs_windows.cpp -- the sound outputs of Windows: the playback devices
// that waveOut can open, by the names the Sound settings show (cut to 31
// letters by waveOut). A device's number is its place in the list.

#include "outputs.h"

#include <windows.h>

#include <mmddk.h>

std::wstring fromUtf8(const std::string &text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], size);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string toUtf8(const std::wstring &text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], size, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

bool listSoundOutputs(std::vector<SoundOutput> &outputs, std::string &reason) {
    // winmm learns its devices at the first count: the default one is asked
    // for after it.
    UINT count = waveOutGetNumDevs();
    DWORD preferred = WAVE_MAPPER, flags = 0;
    waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER)),
                   DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&preferred),
                   reinterpret_cast<DWORD_PTR>(&flags));
    outputs.clear();
    for (UINT device = 0; device < count; device++) {
        WAVEOUTCAPSW capabilities;
        std::string name;
        if (waveOutGetDevCapsW(device, &capabilities, sizeof capabilities) == MMSYSERR_NOERROR)
            name = toUtf8(capabilities.szPname);
        outputs.push_back({name, name, device == preferred});
    }
    if (outputs.empty()) {
        reason = "no sound output: no sound device, or its driver is not running";
        return false;
    }
    return true;
}

// A console takes the line in UTF-16, whatever its code page; a pipe or a
// file takes it in UTF-8.
static HANDLE handleOf(FILE *stream) {
    return GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

size_t consoleWidth(FILE *stream) {
    CONSOLE_SCREEN_BUFFER_INFO console;
    if (!GetConsoleScreenBufferInfo(handleOf(stream), &console))
        return 80;
    return static_cast<size_t>(console.srWindow.Right - console.srWindow.Left + 1);
}

void writeLine(FILE *stream, const std::string &text) {
    std::string line = stream == stderr ? fitted(text, consoleWidth(stream)) : text;
    HANDLE handle = handleOf(stream);
    DWORD mode, written;
    if (GetConsoleMode(handle, &mode)) {
        fflush(stream);
        std::string ended;
        for (char c : line + "\n")
            ended += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::wstring wide = fromUtf8(ended);
        WriteConsoleW(handle, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    fprintf(stream, "%s\n", line.c_str());
}
