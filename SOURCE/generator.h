// generator.h -- the clip catalogue and the generator menu: a clip picked at
// random or from the numbered list, its title on the screen while it plays.

#pragma once

#include <cstdint>
#include <string>

struct Clip {
    int32_t number;    // 1 to clipCount, the number on the list screen
    const char *label; // its line on the list screen
    const char *title; // on the screen while it plays; ends with a line feed
    const char *file;  // handed to the player, relative to the working directory
};

const int32_t clipCount = 22;

// The clip with this number, or nullptr for a number without one.
const Clip *findClip(int32_t number);

// The whole list screen: heading, one line per clip, the back entry, prompt.
const char *listScreen();

// A clip's title on one line: its inner line feeds as spaces, its last
// dropped; for lists that scripts read.
std::string titleOnOneLine(const Clip &clip);

// A clip number picked at random as "Losuj!" picks it, seeded from the clock.
int32_t randomClipNumber();

// The line written above and below a clip's title while it plays.
extern const char separator[];

// The generator menu; returns when the user goes back to the main menu.
void Wirbulak();
