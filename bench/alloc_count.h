// alloc_count.h - heap allocations made by this process so far.
#ifndef ZBBENCH_ALLOC_COUNT_H
#define ZBBENCH_ALLOC_COUNT_H

#ifdef __cplusplus
extern "C" {
#endif

// Calls of malloc, calloc, realloc, the aligned allocators and every form of
// operator new, from any module of the process (the library included).
unsigned long long zbbench_allocations(void);

#ifdef __cplusplus
}
#endif

#endif
