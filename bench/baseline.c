/* The least a main menu can cost: read a number, write the same screen
 * bytes, once per pass, with C stdio. The soundboard is measured against it. */
#include <stdio.h>

static const char screen[] =
    "\f\n"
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
    "\n\nWirbulak Zidaduziz v0.2 alpha release 2 (C++ edition)"
    "\n\n1 - Wygeneruj Wirbusa!\n2 - Zesraj sie!\n3 - KONIEC\n\n? ";

int main(void) {
    int choice = 0;
    do {
        fputs(screen, stdout);
        fflush(stdout);
    } while (scanf("%d", &choice) == 1 && choice != 3);
    return 0;
}
