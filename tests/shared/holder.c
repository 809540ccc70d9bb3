/* holder.c - keeps a file open for reading, as a log viewer or a backup
 * program does, until its standard input ends. On Windows the file is
 * opened the way the C runtime opens it: shared for reading and writing but
 * not for deletion, so no other process can rename or delete it meanwhile.
 * Prints "ok" once the file is open. */
#include <stdio.h>

int main(int argc, char **argv) {
    char line[64];
    FILE *f;
    if (argc != 2) return 2;
    f = fopen(argv[1], "rb");
    if (f == NULL) return 3;
    fputs("ok\n", stdout);
    fflush(stdout);
    while (fgets(line, sizeof line, stdin) != NULL) {
    }
    fclose(f);
    return 0;
}
