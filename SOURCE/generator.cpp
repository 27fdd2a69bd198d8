// generator.cpp -- the clip catalogue and the generator menu.
//
// The menu remembers the last clip number for the whole run: a choice that
// picks nothing new plays the last clip again, even in a later visit.

#include "generator.h"

#include "console.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

/* ---------------------------- Catalogue -------------------------------- */

static const Clip clips[clipCount] = {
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
     "narodowe danie\n",
     "aud/francesinha.mp3"},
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

const Clip *findClip(int32_t number) {
    if (number < 1 || number > clipCount)
        return nullptr;
    return &clips[number - 1];
}

std::string titleOnOneLine(const Clip &clip) {
    std::string title = clip.title;
    title.pop_back();
    for (char &c : title)
        if (c == '\n')
            c = ' ';
    return title;
}

/* ---------------------------- List screen ------------------------------ */

// The number the list screen offers for going back to the menu.
static const int32_t backEntry = clipCount + 1;

static const char *composeListScreen(char *screen, size_t size) {
    size_t length = static_cast<size_t>(snprintf(screen, size, "LISTA DZWIEKOW\n"));
    for (const Clip &clip : clips)
        length += static_cast<size_t>(
            snprintf(screen + length, size - length, "%d - %s\n", clip.number, clip.label));
    snprintf(screen + length, size - length, "%d - WROC\n? ", backEntry);
    return screen;
}

const char *listScreen() {
    // Made once, in static storage: the list never changes while the program runs.
    static char screen[1024];
    static const char *composed = composeListScreen(screen, sizeof screen);
    return composed;
}

/* ---------------------------- Generator menu --------------------------- */

static int32_t WirbulakMenu1; // the last choice read at the menu's prompt
static int32_t liczba;        // the current clip number, kept for the whole run

const char separator[] = "-----------------------------------------------------\n";

// Seeded anew from the clock at every pick, so a pick depends only on the
// second in which it is made.
int32_t randomClipNumber() {
    srand(static_cast<unsigned>(time(nullptr)));
    return rand() % clipCount + 1;
}

static void randomPick() {
    clearScreen("cls");
    liczba = randomClipNumber();
}

static void listPick() {
    do {
        clearScreen("cls");
        writeText(listScreen());
    } while (!readNumber(liczba));
}

// Shows the current clip's title between two separator lines and plays it;
// a number without a clip gets a message, the back entry nothing.
static void clipStep() {
    clearScreen("cls");
    writeText(separator);
    if (liczba == backEntry)
        return;
    const Clip *clip = findClip(liczba);
    if (clip == nullptr) {
        writeText("Uh, oh! Cos sie zepsulo!");
        holdUntilKey();
        return;
    }
    writeText(clip->title);
    writeText(separator);
    playClip(clip->file);
}

void Wirbulak() {
    for (;;) {
        clearScreen("cls");
        writeText("WIRBULAK GENERATOR - ZASKOCZ ZNAJOMYCH TADOMIREM!");
        endLine();
        writeText("\n1 - Losuj!");
        writeText("\n2 - Wybierz z listy");
        writeText("\n3 - WROC\n\n? ");
        if (!readNumber(WirbulakMenu1))
            continue;

        if (WirbulakMenu1 == 3)
            return;
        if (WirbulakMenu1 == 1)
            randomPick();
        else if (WirbulakMenu1 == 2)
            listPick();
        clipStep();
    }
}
