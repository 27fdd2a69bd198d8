// play.exe for the Windows tests: logs its arguments to player.log in the
// working directory, marks its start with the clip's file on standard error,
// and writes a line to standard output that the program must discard. In a
// console it also writes the console's title to console-title.txt.

#include <windows.h>

#include <cstdio>

int main(int argc, char **argv) {
    FILE *log = fopen("player.log", "ab");
    for (int i = 1; i < argc; i++)
        fprintf(log, "<%s>", argv[i]);
    fputc('\n', log);
    fclose(log);
    char title[256];
    if (GetConsoleTitleA(title, sizeof title) > 0) {
        FILE *titleFile = fopen("console-title.txt", "wb");
        fputs(title, titleFile);
        fclose(titleFile);
    }
    fprintf(stderr, "[play %s]\n", argc > 1 ? argv[argc - 1] : "");
    puts("player output");
}
