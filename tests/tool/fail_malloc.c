/* fail_malloc.c - preloaded into the zbtrace tool by its out-of-memory test:
 * every request of ZBT_FAIL_MALLOC_FROM bytes or more fails, as it does on a
 * machine out of memory; smaller ones are served by the C library. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

void *__libc_malloc(size_t n);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t n);

static size_t fail_from(void) {
    static size_t from;
    if (from == 0) {
        const char *v = getenv("ZBT_FAIL_MALLOC_FROM");
        from = v != NULL ? (size_t)strtoull(v, NULL, 10) : 0;
        if (from == 0) from = (size_t)-1;
    }
    return from;
}

void *malloc(size_t n) {
    if (n >= fail_from()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size) {
    if (size != 0 && (n > (size_t)-1 / size || n * size >= fail_from())) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n) {
    if (n >= fail_from()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(p, n);
}
