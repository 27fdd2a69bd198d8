// main.cpp -- Wirbulak Zidaduziz, a text-menu soundboard.
//
// The entry point plays the intro once and then loops over the main screen:
// 1 opens the generator menu, 2 a placeholder screen, 3 the exit screen.
// Every screen is a clear followed by fixed texts, written as they appear.
// Its options --help and --version only print and exit.

#include "console.h"
#include "generator.h"
#include "options.h"

#include <cstdint>

static bool bStartUp; // the intro has been played
static int32_t menu;  // the last choice read at the main menu's prompt
static int32_t m;     // the main loop runs until this is 99

/* ---------------------------- Banners ---------------------------------- */

static const char nameBanner[] = "\n"
                                 " #     #                               \n"
                                 " #  #  # # #####  #####  #    #  ####  \n"
                                 " #  #  # # #    # #    # #    # #      \n"
                                 " #  #  # # #    # #####  #    #  ####  \n"
                                 " #  #  # # #####  #    # #    #      # \n"
                                 " #  #  # # #   #  #    # #    # #    # \n"
                                 "  ## ##  # #    # #####   ####   ####\n";

static const char generatorBanner[] =
    "\n"
    "  #####                                                         \n"
    " #     # ###### #    # ###### #####    ##   #####  ####  #####  \n"
    " #       #      ##   # #      #    #  #  #    #   #    # #    # \n"
    " #  #### #####  # #  # #####  #    # #    #   #   #    # #    # \n"
    " #     # #      #  # # #      #####  ######   #   #    # #####  \n"
    " #     # #      #   ## #      #   #  #    #   #   #    # #   #  \n"
    "  #####  ###### #    # ###### #    # #    #   #    ####  #    # ";

/* ---------------------------- Screens ---------------------------------- */

// The main menu's choice 2: a screen for what is still to come.
static void kupa() {
    clearScreen("cls");
    writeText("Under Construction...\n\n");
    writeText("Wcisnij przycisk...");
    waitForKey();
}

static void showExitScreen() {
    m = 99;
    clearScreen("cls");
    writeText(" _ _ _ _     _       _     _     _____ _   _       _         _\n");
    writeText("| | | |_|___| |_ _ _| |___| |_  |__   |_|_| |___ _| |_ _ ___|_|___\n");
    writeText("| | | | |  _| . | | | | .'| '_| |   __| | . | .'| . | | |- _| |- _|\n");
    writeText("|_____|_|_| |___|___|_|__,|_,_| |_____|_|___|__,|___|___|___|_|___|\n\n");
    writeText("Dzieki za uzywanie!!!\n");
    writeText("Autor: Tadomir Wirbalak\n");
    writeText("\nWcisnij dowolny klawisz aby wyjsc...");
    waitForKey();
    closeConsole();
}

/* ---------------------------- Entry point ------------------------------ */

int main(int argc, char **argv) {
    startConsole();
    int status = answerOptions(argc, argv);
    if (status != runSoundboard)
        return status;

    if (!bStartUp) {
        // Written below whatever the console showed before the start.
        writeText("Tadomir Wirbalak przedstawia...");
        endLine();
        playClip("aud/intro.mp3");
        clearScreen("CLS");
        bStartUp = true;
    }
    listenForCommands();

    while (m != 99) {
        clearScreen("CLS");
        writeText(nameBanner);
        writeText(generatorBanner);
        writeText("\n\nWirbulak Zidaduziz v0.2 alpha release 2 (C++ edition)");
        writeText("\n\n1 - Wygeneruj Wirbusa!\n2 - Zesraj sie!\n3 - KONIEC\n\n? ");
        if (!readNumber(menu))
            continue;

        if (menu == 1) {
            Wirbulak();
        } else if (menu == 2) {
            kupa();
        } else if (menu == 3) {
            showExitScreen();
            return 0;
        }
    }
    return 0;
}
