// printable.h -- bytes shown in a test's messages: printable ASCII as it is,
// every other byte as \x and its decimal value.

#pragma once

#include <string>

inline std::string printable(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out +=
            c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
    return out;
}
