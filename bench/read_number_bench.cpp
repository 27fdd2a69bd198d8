// Throughput of the number reader on long runs of digits and of white space.

#include "console.h"

#include <benchmark/benchmark.h>

#include <string>

// Counts the bytes that the reader took from the stream, not the input's
// size: a reader that stopped early would not look fast.
static void scanAll(benchmark::State &state, const std::string &input) {
    int64_t consumed = 0;
    for (auto _ : state) {
        FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
        int32_t value = 0;
        while (scanNumber(in, value) != ScanResult::EndOfInput)
            benchmark::DoNotOptimize(value);
        consumed += ftell(in);
        fclose(in);
    }
    state.SetBytesProcessed(consumed);
}

static std::string repeated(const std::string &piece, size_t size) {
    std::string out;
    while (out.size() < size)
        out += piece;
    return out;
}

static void Digits(benchmark::State &state) {
    scanAll(state, repeated("1234567890 ", 1 << 24));
}
static void WhiteSpace(benchmark::State &state) {
    scanAll(state, std::string(1 << 24, ' ') + "7\n");
}

BENCHMARK(Digits)->Unit(benchmark::kMillisecond);
BENCHMARK(WhiteSpace)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
