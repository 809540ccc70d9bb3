/* holder.c - keeps a file open for reading, as a log viewer or a backup
 * program does, until its standard input ends. On Windows the file is
 * opened the way the C runtime opens it: shared for reading and writing but
 * not for deletion, so no other process can rename or delete it meanwhile
 * (unless --share-delete).
 * Prints "ok" once the file is open. */
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

/* With --share-delete the file is shared for deletion too, as a reader that
 * lets writers rotate it opens it (the same as without on POSIX). */
static FILE *open_held(const char *path, int share_delete) {
#ifdef _WIN32
    if (share_delete) {
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        int fd;
        if (h == INVALID_HANDLE_VALUE) return NULL;
        fd = _open_osfhandle((intptr_t)h, _O_RDONLY);
        return fd < 0 ? NULL : _fdopen(fd, "rb");
    }
#else
    (void)share_delete;
#endif
    return fopen(path, "rb");
}

int main(int argc, char **argv) {
    char line[64];
    FILE *f;
    const int share_delete = argc == 3 && strcmp(argv[2], "--share-delete") == 0;
    if (argc != 2 && !share_delete) return 2;
    f = open_held(argv[1], share_delete);
    if (f == NULL) return 3;
    fputs("ok\n", stdout);
    fflush(stdout);
    while (fgets(line, sizeof line, stdin) != NULL) {
    }
    fclose(f);
    return 0;
}
