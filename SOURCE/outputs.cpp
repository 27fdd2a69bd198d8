// outputs.cpp -- finding the sound output the user names, and listing them.
// Which outputs there are is each platform's own (outputs_posix.cpp,
// outputs_windows.cpp).

#include "outputs.h"

#include <cstdint>

/* ---------------------------- Names in any case ----------------------- */

// One letter as Unicode's case folding has it, for the alphabets that
// desktops describe their outputs in: ASCII, the Latin letters of Latin-1
// and Latin Extended-A (Polish, German, French, Czech and their
// neighbours'), Greek and Cyrillic. Anything else stays as it is.
static uint32_t foldedLetter(uint32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    // Latin Extended-A: pairs of capital and small letter, the capital
    // first, on even code points but for two runs on odd ones.
    if ((c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177))
        return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return c + (c & 1);
    if (c == 0x178) // Ÿ
        return 0xFF;
    if (c == 0x17F) // long s
        return 's';
    if ((c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c == 0x3C2) // final sigma
        return 0x3C3;
    // Greek capitals with an accent.
    if (c == 0x386)
        return 0x3AC;
    if (c >= 0x388 && c <= 0x38A)
        return c + 0x25;
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return c + 0x3F;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

// The code point that starts at `at`, which moves past it; a byte that
// starts no well-formed UTF-8 sequence stands for itself, as 0x110000 and up.
static uint32_t nextCodePoint(const std::string &text, size_t &at) {
    unsigned char first = static_cast<unsigned char>(text[at]);
    size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 1;
    if (first >= 0x80 && length == 1)
        return 0x110000 + static_cast<unsigned char>(text[at++]);
    uint32_t c = length == 1 ? first : first & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char next = at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
        if ((next & 0xC0) != 0x80)
            return 0x110000 + static_cast<unsigned char>(text[at++]);
        c = c << 6 | (next & 0x3F);
    }
    at += length;
    return c;
}

static void appendUtf8(std::string &text, uint32_t c) {
    if (c >= 0x110000) {
        text += static_cast<char>(c - 0x110000);
    } else if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | c >> 6);
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | c >> 12);
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | c >> 18);
        text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text with every letter in one case, so that names compare in any
// case: ß and ẞ as "ss", as the full folding has them, so that STRASSE
// finds Straße.
static std::string folded(const std::string &text) {
    std::string result;
    for (size_t at = 0; at < text.size();) {
        uint32_t c = nextCodePoint(text, at);
        if (c == 0xDF || c == 0x1E9E)
            result += "ss";
        else
            appendUtf8(result, foldedLetter(c));
    }
    return result;
}

/* ---------------------------- Finding one ------------------------------ */

OutputMatch findOutput(const std::vector<SoundOutput> &outputs, const std::string &wanted,
                       std::vector<size_t> &matches) {
    std::string name = folded(wanted);
    matches.clear();
    // An empty text is found at the start of every description, so without this every output would
    // match.
    if (name.empty())
        return OutputMatch::Unknown;
    // A whole name first, then a whole description: a sink named "cable"
    // is found even where another's description says "Cable".
    for (size_t i = 0; i < outputs.size(); i++)
        if (folded(outputs[i].name) == name) {
            matches.push_back(i);
            return OutputMatch::Found;
        }
    for (size_t i = 0; i < outputs.size(); i++)
        if (folded(outputs[i].description) == name) {
            matches.push_back(i);
            return OutputMatch::Found;
        }
    // Parts are looked for in descriptions, not in names. With "USB Headset" and "USB Speakers",
    // "head" finds the first alone, while "usb" collects both indices and is ambiguous.
    for (size_t i = 0; i < outputs.size(); i++)
        if (folded(outputs[i].description).find(name) != std::string::npos)
            matches.push_back(i);
    if (matches.empty())
        return OutputMatch::Unknown;
    return matches.size() == 1 ? OutputMatch::Found : OutputMatch::Ambiguous;
}

// Lists the outputs afresh on each call, so the index returned belongs to what `outputs` holds
// after it. Success leaves `status` as it was: the caller sets it to 0 beforehand.
int chooseOutput(const char *program, const std::string &wanted, const char *from,
                 std::vector<SoundOutput> &outputs, int &status) {
    std::string reason;
    if (!listSoundOutputs(outputs, reason)) {
        writeLine(stderr, std::string(program) + ": " + reason);
        status = 1;
        return -1;
    }
    std::vector<size_t> matches;
    switch (findOutput(outputs, wanted, matches)) {
    case OutputMatch::Found:
        return static_cast<int>(matches[0]);
    case OutputMatch::Ambiguous: {
        std::string line = std::string(program) + ": sound output '" + wanted + "'" + from +
                           " is ambiguous; possibilities:";
        for (size_t i : matches)
            line += " '" + outputs[i].description + "'";
        writeLine(stderr, line);
        break;
    }
    case OutputMatch::Unknown:
        writeLine(stderr, std::string(program) + ": no sound output named '" + wanted + "'" + from);
        writeLine(stderr, std::string("Try '") + program + " --list-devices'.");
        break;
    }
    status = 2;
    return -1;
}

// The system's default output, as chooseOutput finds a named one.
static int defaultOutput(const char *program, std::vector<SoundOutput> &outputs, int &status) {
    std::string reason;
    if (!listSoundOutputs(outputs, reason)) {
        writeLine(stderr, std::string(program) + ": " + reason);
        status = 1;
        return -1;
    }
    for (size_t i = 0; i < outputs.size(); i++)
        if (outputs[i].isDefault)
            return static_cast<int>(i);
    // `status` stays untouched here, so callers must test it and not the index: -1 is also a valid
    // answer.
    return -1; // none is marked: the player's default, as without a name
}

int choosePlaybacks(const char *program, const OutputChoice &choice,
                    std::vector<Playback> &playbacks) {
    playbacks = {{"", -1, choice.volume}};
    // Two defaults are one output, whatever the system's is called.
    if (choice.device == nullptr && (!choice.monitor || choice.monitorName == nullptr))
        return 0;
    std::vector<SoundOutput> outputs;
    int status = 0;
    // Without a named device the index found here serves only to compare with the monitor's below;
    // the first playback keeps "" and -1.
    int first = choice.device != nullptr
                    ? chooseOutput(program, choice.device, choice.deviceFrom, outputs, status)
                    : defaultOutput(program, outputs, status);
    if (status != 0)
        return status;
    // The name is copied out before the monitor's lookup fills `outputs` again.
    if (choice.device != nullptr)
        playbacks[0] = {outputs[static_cast<size_t>(first)].name, first, choice.volume};
    if (!choice.monitor)
        return 0;
    int second = choice.monitorName != nullptr ? chooseOutput(program, choice.monitorName,
                                                              choice.monitorFrom, outputs, status)
                                               : defaultOutput(program, outputs, status);
    if (status != 0)
        return status;
    // With the device at 2, a monitor at 0 adds a second playback; a monitor at 2 adds none, and
    // its volume goes unused. A `second` of -1 must not index the list: it stands for the player's
    // default.
    if (second != first)
        playbacks.push_back({second < 0 ? "" : outputs[static_cast<size_t>(second)].name, second,
                             choice.monitorVolume});
    return 0;
}

Setting variableSetting(const char *variable, const char *value) {
    std::string text = value != nullptr ? unquoted(value) : "";
    if (text.empty())
        return {};
    // For WIRBULAK_DEVICE, `from` becomes " (WIRBULAK_DEVICE)", which the messages put straight
    // after the quoted value.
    return {true, true, text, std::string(" (") + variable + ")"};
}

// An option's empty value still counts as given and named, unlike a variable's, and is then
// refused where it is looked up or read.
Setting optionSetting(const char *value) {
    return {true, value != nullptr, value != nullptr ? value : "", ""};
}

// A volume is a whole number from 0 to 100; false after a refusal.
static bool readVolume(const char *program, const Setting &setting, int &volume) {
    const std::string &text = setting.value;
    bool valid = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    int value = 0;
    // Stopping at the first value above 100 keeps long digit strings from overflowing: "1000" goes
    // 1, 10, 100, 1000 and ends there. Leading zeros pass, so "007" is 7.
    for (size_t at = 0; valid && at < text.size(); at++)
        valid = (value = value * 10 + (text[at] - '0')) <= 100;
    if (valid) {
        volume = value;
        return true;
    }
    writeLine(stderr, std::string(program) + ": volume '" + text + "'" + setting.from +
                          " is not a whole number from 0 to 100");
    return false;
}

bool chooseFrom(const char *program, const OutputSettings &settings, OutputChoice &choice) {
    if (settings.volume.given && !readVolume(program, settings.volume, choice.volume))
        return false;
    if (settings.monitorVolume.given &&
        !readVolume(program, settings.monitorVolume, choice.monitorVolume))
        return false;
    if (settings.device.given) {
        choice.device = settings.device.value.c_str();
        choice.deviceFrom = settings.device.from.c_str();
    }
    choice.monitor = settings.monitor.given;
    if (settings.monitor.named) {
        choice.monitorName = settings.monitor.value.c_str();
        choice.monitorFrom = settings.monitor.from.c_str();
    }
    choice.microphone = settings.microphone.given;
    if (settings.microphone.named) {
        choice.microphoneName = settings.microphone.value.c_str();
        choice.microphoneFrom = settings.microphone.from.c_str();
    }
    if (settings.device.given && settings.microphone.given) {
        writeLine(stderr, std::string(program) + ": --device" + settings.device.from +
                              " and --microphone" + settings.microphone.from +
                              " do not go together: the clips play into the microphone");
        return false;
    }
    return true;
}

int printOutputs(const char *program, FILE *out) {
    std::vector<SoundOutput> outputs;
    std::string reason;
    if (!listSoundOutputs(outputs, reason)) {
        writeLine(stderr, std::string(program) + ": " + reason);
        return 1;
    }
    printDevices(out, outputs);
    return 0;
}

void printDevices(FILE *out, const std::vector<SoundOutput> &outputs) {
    size_t width = 0;
    for (const SoundOutput &output : outputs)
        if (output.name.size() > width)
            width = output.name.size();
    for (const SoundOutput &output : outputs) {
        std::string line = output.isDefault ? "* " : "  ";
        line += output.name;
        if (output.description != output.name)
            line += std::string(width - output.name.size() + 2, ' ') + output.description;
        writeLine(out, line);
    }
}

std::string unquoted(const std::string &value) {
    // A lone quote is both front and back; the size test keeps it whole and keeps size - 2 from
    // wrapping around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

// The byte where the character `count` of the UTF-8 text begins, or its size.
static size_t byteOfCharacter(const std::string &text, size_t count) {
    size_t at = 0;
    // Bytes of the form 10xxxxxx continue a character and leave `count` alone. In "aéb", character
    // 2 begins at byte 3, as é takes two bytes.
    for (; at < text.size(); at++)
        if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80 && count-- == 0)
            break;
    return at;
}

static std::string fittedLine(std::string line, size_t width) {
    std::string result;
    for (;;) {
        // A line of width - 1 characters ends at `limit` and fits; one more character and it is
        // broken.
        size_t limit = byteOfCharacter(line, width - 1);
        if (limit >= line.size())
            break;
        size_t indent = line.find_first_not_of(' ');
        // At width 10, "play the clip now" has its limit at byte 9 and the last space before it at
        // 8, giving "play the" and "clip now".
        size_t cut = line.rfind(' ', limit);
        // A space inside the indent is no place to break, as it would leave a blank line; the line
        // then runs on to the first space after the long word.
        if (cut == std::string::npos || indent == std::string::npos || cut <= indent)
            cut = line.find(' ', limit);
        if (cut == std::string::npos)
            break;
        result += line.substr(0, cut) + "\n";
        // Drops the space at the break, so the rest is shorter each time and the loop ends.
        line = line.substr(cut + 1);
    }
    return result + line;
}

// Line ends already in the text are kept, and each line between them is fitted by itself. A width
// below 2 is raised to 2, since fittedLine subtracts 1 from it and 0 would wrap around.
std::string fitted(const std::string &text, size_t width) {
    std::string result;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        result += fittedLine(text.substr(start, end == std::string::npos ? end : end - start),
                             width < 2 ? 2 : width);
        if (end == std::string::npos)
            return result;
        result += "\n";
        start = end + 1;
    }
}
