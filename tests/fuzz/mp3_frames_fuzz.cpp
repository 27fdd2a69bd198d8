// libFuzzer target for play.exe's frame scanner: any bytes in, as a file
// read in blocks of one size and then of another. Every frame that comes out
// must be a layer III frame lying wholly inside the input, and the frames
// must not depend on how the reads were cut.

#include "mp3_frames.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t *data;
    size_t size, at, block;
};

size_t readBlock(void *file, unsigned char *into, size_t count) {
    Input &input = *static_cast<Input *>(file);
    size_t step = count < input.block ? count : input.block;
    if (step > input.size - input.at)
        step = input.size - input.at;
    memcpy(into, input.data + input.at, step);
    input.at += step;
    return step;
}

[[noreturn]] void failed(const char *what) {
    fprintf(stderr, "mp3_frames: %s\n", what);
    abort();
}

// The frames found, each as its size and its first four bytes.
std::vector<uint64_t> scan(const uint8_t *data, size_t size, size_t block) {
    static FrameScanner scanner;
    Input input = {data, size, 0, block};
    startScanner(scanner, readBlock, &input);
    std::vector<uint64_t> found;
    size_t bytes = 0;
    Frame frame;
    while (findFrame(scanner, frame)) {
        FrameHeader header;
        if (!parseHeader(frame.bytes, header) || frame.size < 4)
            failed("a frame without a layer III header");
        if (frame.bytes < scanner.window || frame.bytes + frame.size > scanner.window + scanner.end)
            failed("a frame outside the window");
        bytes += static_cast<size_t>(frame.size);
        if (bytes + scanner.skipped > size)
            failed("more bytes out than in");
        uint32_t head;
        memcpy(&head, frame.bytes, 4);
        found.push_back(static_cast<uint64_t>(frame.size) << 32 | head);
        takeFrame(scanner, frame);
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t small = 1 + (size > 0 ? data[0] % 97 : 0);
    if (scan(data, size, scannerWindow) != scan(data, size, small))
        failed("the frames depend on how the file is read");
    return 0;
}
