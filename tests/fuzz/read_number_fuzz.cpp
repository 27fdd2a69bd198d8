// libFuzzer target for reading whole numbers: any bytes in, and the result
// checked against a plain model of the rules written here: what is stored (or
// nothing), and which bytes are left for the next read.

#include "console.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The value counts only when the result is Stored; it is 64 bits wide so that a number outside the
// 32-bit range can be held until it is rejected.
struct Expected {
    ScanResult result;
    int64_t value;
    size_t rest; // where the unread bytes start
};

bool isWhiteSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Without a newline the rest of the input is dropped, so nothing is left to read.
size_t afterLine(const std::string &in, size_t from) {
    size_t end = in.find('\n', from);
    return end == std::string::npos ? in.size() : end + 1;
}

Expected model(const std::string &in) {
    size_t i = 0;
    while (i < in.size() && isWhiteSpace(static_cast<unsigned char>(in[i])))
        i++;
    bool negative = false;
    // The sign is consumed before the end check, so a lone "-" is EndOfInput, while "+-5" is
    // NoNumber and loses its line.
    if (i < in.size() && (in[i] == '+' || in[i] == '-'))
        negative = in[i++] == '-';
    if (i == in.size())
        return {ScanResult::EndOfInput, 0, i};
    if (!isDigit(static_cast<unsigned char>(in[i])))
        return {ScanResult::NoNumber, 0, afterLine(in, i)};

    size_t end = i;
    while (end < in.size() && isDigit(static_cast<unsigned char>(in[end])))
        end++;
    std::string digits = in.substr(i, end - i);
    // Leading zeros must not count towards the length below, but one digit has to stay: "007"
    // becomes "7" and "000" becomes "0".
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    // Over ten significant digits is out of range anyway; INT64_MAX stands in because std::stoll
    // could throw, and it can be negated without overflow.
    int64_t value = digits.size() > 10 ? INT64_MAX : std::stoll(digits);
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX)
        return {ScanResult::NoNumber, 0, afterLine(in, end)};
    // Only the digits are consumed: "12 7\n" leaves " 7\n".
    return {ScanResult::Stored, value, end};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    Expected expected = model(input);

    FILE *in = tmpfile();
    fwrite(data, 1, size, in);
    rewind(in);
    // Shows whether a read that stores nothing still wrote to the variable.
    const int32_t untouched = 4242;
    int32_t value = untouched;
    ScanResult result = scanNumber(in, value);
    std::string rest;
    // Reading on from the same stream shows exactly which bytes scanNumber left.
    for (int c; (c = getc(in)) != EOF;)
        rest += static_cast<char>(c);
    fclose(in);

    if (result != expected.result || rest != input.substr(expected.rest) ||
        value != (result == ScanResult::Stored ? expected.value : untouched)) {
        fprintf(stderr,
                "read number differs from the model: result %d (expected %d), value %d "
                "(expected %lld), %zu bytes left (expected %zu)\n",
                static_cast<int>(result), static_cast<int>(expected.result), value,
                static_cast<long long>(expected.result == ScanResult::Stored ? expected.value
                                                                             : untouched),
                rest.size(), input.size() - expected.rest);
        abort();
    }
    return 0;
}
