/* version_resource.c - reads a file's version resource back through the
 * Windows version API and compares it with what the build put in.
 *
 * usage: version_resource FILE [NAME=VALUE ...]
 * NAME is a string of the resource (FileVersion, ProductName, ...) or
 * "fixed.file" / "fixed.product" for the binary versions, printed a.b.c.d.
 * Every value read is printed; the exit status is 1 if any NAME is missing
 * or differs. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The value of NAME from the resource in BLOCK, or NULL. FIXED_TEXT holds
 * the formatted binary versions. */
static const char *lookup(void *block, const char *name, const char *fixed_file, const char *fixed_product) {
    struct { WORD lang, codepage; } *tr;
    UINT len = 0;
    char query[128];
    char *value = NULL;
    if (strcmp(name, "fixed.file") == 0) return fixed_file;
    if (strcmp(name, "fixed.product") == 0) return fixed_product;
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", (void **)&tr, &len) || len < sizeof *tr)
        return NULL;
    snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", tr->lang, tr->codepage, name);
    if (!VerQueryValueA(block, query, (void **)&value, &len) || len == 0) return NULL;
    return value;
}

int main(int argc, char **argv) {
    DWORD handle = 0, size;
    void *block;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT len = 0;
    char fixed_file[64], fixed_product[64];
    int i, bad = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: version_resource FILE [NAME=VALUE ...]\n");
        return 2;
    }
    size = GetFileVersionInfoSizeA(argv[1], &handle);
    if (size == 0 || (block = malloc(size)) == NULL || !GetFileVersionInfoA(argv[1], 0, size, block)) {
        printf("%s: no version resource (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    if (!VerQueryValueA(block, "\\", (void **)&fixed, &len) || len < sizeof *fixed) {
        printf("%s: no fixed version information\n", argv[1]);
        return 1;
    }
    snprintf(fixed_file, sizeof fixed_file, "%lu.%lu.%lu.%lu",
             (unsigned long)HIWORD(fixed->dwFileVersionMS), (unsigned long)LOWORD(fixed->dwFileVersionMS),
             (unsigned long)HIWORD(fixed->dwFileVersionLS), (unsigned long)LOWORD(fixed->dwFileVersionLS));
    snprintf(fixed_product, sizeof fixed_product, "%lu.%lu.%lu.%lu",
             (unsigned long)HIWORD(fixed->dwProductVersionMS), (unsigned long)LOWORD(fixed->dwProductVersionMS),
             (unsigned long)HIWORD(fixed->dwProductVersionLS), (unsigned long)LOWORD(fixed->dwProductVersionLS));
    for (i = 2; i < argc; ++i) {
        const char *eq = strchr(argv[i], '=');
        char name[64];
        const char *got;
        size_t n = eq ? (size_t)(eq - argv[i]) : strlen(argv[i]);
        if (n >= sizeof name) n = sizeof name - 1;
        memcpy(name, argv[i], n);
        name[n] = '\0';
        got = lookup(block, name, fixed_file, fixed_product);
        printf("%s: %s=%s\n", argv[1], name, got ? got : "(missing)");
        if (got == NULL || (eq && strcmp(got, eq + 1) != 0)) {
            if (eq) printf("%s: %s: expected \"%s\"\n", argv[1], name, eq + 1);
            bad = 1;
        }
    }
    free(block);
    return bad;
}
