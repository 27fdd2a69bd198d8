// clip_catalogue -- prints the program's clip catalogue, one clip a line:
// its audio file, a tab, and its title text on one line (its inner line
// feeds as spaces, its last dropped). The demo clips are made from it, so
// they always match the files the program plays.

#include "generator.h"

#include <cstdio>

int main() {
    for (int32_t number = 1; number <= clipCount; number++) {
        const Clip *clip = findClip(number);
        printf("%s\t%s\n", clip->file, titleOnOneLine(*clip).c_str());
    }
}
