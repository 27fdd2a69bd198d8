// Replays every input of the fuzz corpus through the fuzz target's model
// check, without libFuzzer, so that each test run covers the cases that
// fuzzing found worth keeping. The target aborts on a difference, after
// saying what differed; this says which input it was.

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: replay CORPUS_FOLDER\n", stderr);
        return 2;
    }
    DIR *folder = opendir(argv[1]);
    if (folder == nullptr) {
        perror(argv[1]);
        return 1;
    }
    int replayed = 0;
    while (const dirent *entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string path = std::string(argv[1]) + "/" + entry->d_name;
        std::ifstream file(path, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        std::string input = content.str();
        fprintf(stderr, "%s\n", path.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
        replayed++;
    }
    closedir(folder);
    if (replayed == 0) {
        fprintf(stderr, "%s holds no inputs\n", argv[1]);
        return 1;
    }
    return 0;
}
