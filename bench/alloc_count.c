/* alloc_count.c - a counting layer over the C library's allocator.
 *
 * The benchmark binary defines malloc and its relatives, so every module of
 * the process - libzozazoru.so, libspdlog.so, libstdc++ - calls these first;
 * they count and hand over to the C library's own entry points. A single
 * calling thread is assumed, like the library itself; a relaxed atomic keeps
 * a stray helper thread from tearing the count. */
#include "alloc_count.h"

#include <errno.h>
#include <stddef.h>
#include <stdatomic.h>

extern void *__libc_malloc(size_t n);
extern void *__libc_calloc(size_t count, size_t n);
extern void *__libc_realloc(void *p, size_t n);
extern void *__libc_memalign(size_t align, size_t n);
extern void __libc_free(void *p);

static atomic_ullong g_allocations;

static void zbbench_count_allocation(void) {
    atomic_fetch_add_explicit(&g_allocations, 1, memory_order_relaxed);
}

unsigned long long zbbench_allocations(void) {
    return atomic_load_explicit(&g_allocations, memory_order_relaxed);
}

void *malloc(size_t n) {
    zbbench_count_allocation();
    return __libc_malloc(n);
}

void *calloc(size_t count, size_t n) {
    zbbench_count_allocation();
    return __libc_calloc(count, n);
}

void *realloc(void *p, size_t n) {
    /* Shrinking to nothing frees; everything else may take new memory. */
    if (n != 0 || p == NULL) zbbench_count_allocation();
    return __libc_realloc(p, n);
}

void free(void *p) { __libc_free(p); }

void *memalign(size_t align, size_t n) {
    zbbench_count_allocation();
    return __libc_memalign(align, n);
}

void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void **out, size_t align, size_t n) {
    if (align < sizeof(void *) || (align & (align - 1)) != 0) return EINVAL;
    void *p = memalign(align, n);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}
