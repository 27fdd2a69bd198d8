// expected.h -- what the program must show, written out independently of the
// program's own tables, so a slip in either shows up as a difference.
//
// Screens are as they arrive through a pipe: every clear is one form feed.

#pragma once

#include <string>

struct ExpectedClip {
    int number;
    const char *label, *title, *file;
};

// clang-format off
const ExpectedClip expectedClips[] = {
    {1, "Dziaba Dziaba Dziaba", "Dziaba Dziaba Dziaba\n", "aud/dziaba.mp3"},
    {2, "Eszelegeszelekyk", "Eszelegeszelekyk\n", "aud/eszel.mp3"},
    {3, "Wszystko dla pieniedzy!", "Wszystko dla pieniedzy!\n", "aud/pieniedzy.mp3"},
    {4, "Cebula!", "Cebula!\n", "aud/cebula.mp3"},
    {5, "Buractwo!", "Buractwo!\n", "aud/buractwo.mp3"},
    {6, "Chrzan!", "Chrzan!\n", "aud/chrzan.mp3"},
    {7, "Dolary", "Dolary\n", "aud/dolary.mp3"},
    {8, "Sprzedales sie!", "Sprzedales sie!\n", "aud/sprzedales_sie.mp3"},
    {9, "Tyle w temacie!", "Tyle w temacie!\n", "aud/tyle_w_temacie.mp3"},
    {10, "Napluli mi w twarz!", "Napluli mi w twarz!\n", "aud/napluli_mi.mp3"},
    {11, "Lapatapappa!", "Lapatapappa!\n", "aud/lapatapapa.mp3"},
    {12, "francesinha (tost kielbasa kotlet boczek parowki...)",
         "francesinha (tost kielbasa kotlet boczek parowki jakies smazone mieso ser tost \n"
         "jajko sadzone - frytki i wszystko ratuje tlusty sos) :) Portugalskie \n"
         "narodowe danie\n", "aud/francesinha.mp3"},
    {13, "Musztarda!", "Musztarda!\n", "aud/musztarda.mp3"},
    {14, "Bumcfksz!", "Bumcfksz!\n", "aud/bumcfksz.mp3"},
    {15, "Kwasowosc!", "Kwasowosc!\n", "aud/kwasowosc.mp3"},
    {16, "Gorczyca!", "Gorczyca!\n", "aud/gorczyca.mp3"},
    {17, "Producenci paszy!", "Producenci paszy!\n", "aud/paszy.mp3"},
    {18, "Czas na chamska reklame!", "Czas na chamska reklame!\n", "aud/chamska_reklama.mp3"},
    {19, "Bo moge!!!", "- Dlaczego?\n- Bo moge!!!\n", "aud/moge.mp3"},
    {20, "Shadow ban", "Shadow ban\n", "aud/shadow.mp3"},
    {21, "Co zrobisz nic nie zrobisz", "Co zrobisz nic nie zrobisz\n", "aud/cozrob.mp3"},
    {22, "JAK SWINIA!", "JAK SWINIA!\n", "aud/pig.mp3"},
};

const std::string listScreenText =
    "LISTA DZWIEKOW\n"
    "1 - Dziaba Dziaba Dziaba\n"
    "2 - Eszelegeszelekyk\n"
    "3 - Wszystko dla pieniedzy!\n"
    "4 - Cebula!\n"
    "5 - Buractwo!\n"
    "6 - Chrzan!\n"
    "7 - Dolary\n"
    "8 - Sprzedales sie!\n"
    "9 - Tyle w temacie!\n"
    "10 - Napluli mi w twarz!\n"
    "11 - Lapatapappa!\n"
    "12 - francesinha (tost kielbasa kotlet boczek parowki...)\n"
    "13 - Musztarda!\n"
    "14 - Bumcfksz!\n"
    "15 - Kwasowosc!\n"
    "16 - Gorczyca!\n"
    "17 - Producenci paszy!\n"
    "18 - Czas na chamska reklame!\n"
    "19 - Bo moge!!!\n"
    "20 - Shadow ban\n"
    "21 - Co zrobisz nic nie zrobisz\n"
    "22 - JAK SWINIA!\n"
    "23 - WROC\n"
    "? ";

namespace screen {

// The start: the intro line, the intro clip, and the clear after it.
const std::string intro =
    "Tadomir Wirbalak przedstawia...\n"
    "[play aud/intro.mp3]\n"
    "\f";

const std::string mainMenu =
    "\f"
    "\n"
    " #     #                               \n"
    " #  #  # # #####  #####  #    #  ####  \n"
    " #  #  # # #    # #    # #    # #      \n"
    " #  #  # # #    # #####  #    #  ####  \n"
    " #  #  # # #####  #    # #    #      # \n"
    " #  #  # # #   #  #    # #    # #    # \n"
    "  ## ##  # #    # #####   ####   ####\n"
    "\n"
    "  #####                                                         \n"
    " #     # ###### #    # ###### #####    ##   #####  ####  #####  \n"
    " #       #      ##   # #      #    #  #  #    #   #    # #    # \n"
    " #  #### #####  # #  # #####  #    # #    #   #   #    # #    # \n"
    " #     # #      #  # # #      #####  ######   #   #    # #####  \n"
    " #     # #      #   ## #      #   #  #    #   #   #    # #   #  \n"
    "  #####  ###### #    # ###### #    # #    #   #    ####  #    # \n"
    "\n"
    "Wirbulak Zidaduziz v0.2 alpha release 2 (C++ edition)\n"
    "\n"
    "1 - Wygeneruj Wirbusa!\n"
    "2 - Zesraj sie!\n"
    "3 - KONIEC\n"
    "\n"
    "? ";

const std::string placeholder =
    "\f"
    "Under Construction...\n"
    "\n"
    "Wcisnij przycisk...";

const std::string exitScreen =
    "\f"
    " _ _ _ _     _       _     _     _____ _   _       _         _\n"
    "| | | |_|___| |_ _ _| |___| |_  |__   |_|_| |___ _| |_ _ ___|_|___\n"
    "| | | | |  _| . | | | | .'| '_| |   __| | . | .'| . | | |- _| |- _|\n"
    "|_____|_|_| |___|___|_|__,|_,_| |_____|_|___|__,|___|___|___|_|___|\n"
    "\n"
    "Dzieki za uzywanie!!!\n"
    "Autor: Tadomir Wirbalak\n"
    "\n"
    "Wcisnij dowolny klawisz aby wyjsc...";

const std::string generator =
    "\f"
    "WIRBULAK GENERATOR - ZASKOCZ ZNAJOMYCH TADOMIREM!\n"
    "\n"
    "1 - Losuj!\n"
    "2 - Wybierz z listy\n"
    "3 - WROC\n"
    "\n"
    "? ";

const std::string list = "\f" + listScreenText;

const std::string separator = "-----------------------------------------------------\n";

// The clip step for a number without a clip, and for the list's back entry.
const std::string broken = "\f" + separator + "Uh, oh! Cos sie zepsulo!";
const std::string back = "\f" + separator;

// The clip step for a clip: the title between separators, then the player.
inline std::string clip(int number) {
    const ExpectedClip &c = expectedClips[number - 1];
    return "\f" + separator + c.title + separator + "[play " + c.file + "]\n";
}

// What the program says on standard error, once per clip, where no player
// is on PATH: what is missing and how to install it.
const std::string noPlayerMessage =
    "wirbulak: cannot run play: No such file or directory\n"
    "wirbulak: no MP3 player on PATH (play, mpg123, ffplay, mpv or afplay);\n"
    "to install SoX's play: sudo apt install sox libsox-fmt-mp3 (Debian, Ubuntu)\n"
    "or brew install sox (macOS)\n";

} // namespace screen
// clang-format on
