// outputs.h -- the sound outputs (a PulseAudio or PipeWire sink, a Windows
// playback device) and finding the one the user names: by its name or its
// description, in any case, or by a part of the description that only one
// output has. Shared by the soundboard and play.exe.

#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct SoundOutput {
    std::string name;        // what the system calls it, in UTF-8
    std::string description; // what its sound settings show; on Windows the name
    bool isDefault;
};

// The outputs there are; false with the reason, in one line, where there is
// nobody to ask (no sound server, no sound device). Each platform has its own.
bool listSoundOutputs(std::vector<SoundOutput> &outputs, std::string &reason);

// Writes one line of UTF-8 text and its end, in the letters it has: a Windows
// console takes them in UTF-16. On standard error, a message, it is fitted
// to the console's width.
void writeLine(FILE *stream, const std::string &line);

// The width of the console `stream` writes to, in characters; 80 where it
// writes to no console. Each platform has its own.
size_t consoleWidth(FILE *stream);

// The text with each line longer than fits in `width` columns (that is,
// of `width` characters or more: a full line would wrap by itself on some
// consoles) broken at spaces, so that no word is cut; a word longer than a
// line stays whole. Spaces that indent a line are kept.
std::string fitted(const std::string &text, size_t width);

// A name as a variable of the environment holds it: cmd's `set NAME="a b"`
// keeps the quotes in the value, so one pair of double quotes around the
// whole of it is dropped.
std::string unquoted(const std::string &value);

enum class OutputMatch { Found, Unknown, Ambiguous };

// The output that `wanted` names: its name or description, whole, in any
// case; or else a part of the description that only one has. `matches` gets
// the index of the one found, or of every output a part fits.
OutputMatch findOutput(const std::vector<SoundOutput> &outputs, const std::string &wanted,
                       std::vector<size_t> &matches);

// Looks up `wanted` among the system's outputs as `program` ("wirbulak",
// "play"): its index in `outputs`, or -1 after a line on standard error
// saying why not, with `status` the exit status to end with (1: nobody to
// ask; 2: no such output, or more than one). `from` says where the name
// came from, after it in the message: "" for an option.
int chooseOutput(const char *program, const std::string &wanted, const char *from,
                 std::vector<SoundOutput> &outputs, int &status);

// Where every clip plays, as the user chose it: an output by name (nullptr:
// the system's default) and, with `monitor`, a second one that plays every
// clip too, so that one hears what a call hears (`monitorName` nullptr: the
// default output). Each `from` says where its name came from ("" for an
// option). The volumes are in percent of the amplitude.
//
// With `microphone`, the soundboard makes the call's microphone, which
// carries the user's own (`microphoneName`, nullptr: the default source)
// and the clips, which play into it in place of `device`.
struct OutputChoice {
    const char *device = nullptr, *deviceFrom = "";
    bool monitor = false;
    const char *monitorName = nullptr, *monitorFrom = "";
    int volume = 100, monitorVolume = 100;
    bool microphone = false;
    const char *microphoneName = nullptr, *microphoneFrom = "";
};

// One output a clip plays on: its name as the system knows it ("" for the
// default output, left to the player), its index among the outputs (-1
// for the default), and the volume there.
struct Playback {
    std::string output;
    int index;
    int volume;
};

// The outputs of the choice, the first output's first: one, or two where
// the monitor is another output than the first (the same output named
// twice plays once). Returns 0, or the exit status after a line on
// standard error, as chooseOutput does.
int choosePlaybacks(const char *program, const OutputChoice &choice,
                    std::vector<Playback> &playbacks);

// A choice that an option or a variable of the environment makes; the
// option wins. A variable that is empty, or holds only a pair of quotes,
// chooses nothing.
struct Setting {
    bool given = false;
    bool named = false; // with a value: --monitor alone has none
    std::string value;
    std::string from; // " (VARIABLE)", where the variable made it
};

// The setting of a variable whose value (UTF-8, or nullptr where it is not
// set) the environment holds; one of an option with its value, or nullptr.
Setting variableSetting(const char *variable, const char *value);
Setting optionSetting(const char *value);

// Where the clips play, as the options and variables set it.
struct OutputSettings {
    Setting device, monitor, volume, monitorVolume, microphone;
};

// The choice that the settings make; `choice` points into them. False
// after a line on standard error, as `program`, where a volume is not a
// whole number from 0 to 100 in decimal digits, or both a device and the
// microphone are chosen.
bool chooseFrom(const char *program, const OutputSettings &settings, OutputChoice &choice);

// Writes the outputs one per line, the default marked with "*", the name
// and, where it says more, the description. Status 0, or 1 after a line on
// standard error where there is nobody to ask.
int printOutputs(const char *program, FILE *out);
// The same for the devices given.
void printDevices(FILE *out, const std::vector<SoundOutput> &devices);

#ifdef _WIN32
#include <string>

// Between the system's UTF-16 and the UTF-8 of the names above.
std::wstring fromUtf8(const std::string &text);
std::string toUtf8(const std::wstring &text);
#endif
