// cfgList.cpp - the list of entries the reader fills: each entry's heap
// copies, the list's growth, the loader's allocation (the host's, or the
// standard one) and its out-of-memory exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../state/zbstate.h"
#include "../trace/appTrace.h"
#include "cfgParts.h"

// ---------------------------------------------------------------- allocation

namespace {

const cfgu_allocator kStandardAllocator = {std::malloc, std::realloc, std::free};

const cfgu_allocator &allocator() { return zb_proc.alloc ? *zb_proc.alloc : kStandardAllocator; }

void *cfgu_resize(void *p, std::size_t n) { return allocator().resize(p, n); }

// Heap copy of s; out of memory ends the process.
char *copy_text(trace_context *ctx, const char *s) {
    const std::size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(cfgu_alloc(n));
    if (p == nullptr) {
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_fill_name_value_structure", 50,
                           "Unable to allocate memeor for size %u\n", static_cast<unsigned>(n));
        cfgu_exit_out_of_memory();
    }
    std::memcpy(p, s, n);
    return p;
}

} // namespace

void cfgu_set_allocator(const cfgu_allocator *a) { zb_proc.alloc = a; }
void *cfgu_alloc(std::size_t n) { return allocator().alloc(n); }
void cfgu_release(void *p) { allocator().release(p); }

void cfgu_exit_out_of_memory() { std::exit(zbos_exit_nomem); }
void cfgu_fill_name_value_structure(trace_context *ctx, name_value_entry *entry, const char *name,
                                    const char *value) {
    std::memset(entry, 0, sizeof *entry);
    entry->name = copy_text(ctx, name);
    entry->value = copy_text(ctx, value);
}

void cfgu_grow_name_value_list(name_value_list *list, std::uint64_t new_capacity) {
    if (new_capacity <= list->capacity) return;
    const std::size_t old_bytes = static_cast<std::size_t>(list->capacity * list->entry_size);
    const std::size_t bytes = static_cast<std::size_t>(new_capacity * list->entry_size);
    void *p = cfgu_resize(list->items, bytes);
    if (p == nullptr) {
        std::fprintf(stderr, "Unable to allocate memory for size %u\n", static_cast<unsigned>(bytes));
        cfgu_exit_out_of_memory();
    }
    std::memset(static_cast<char *>(p) + old_bytes, 0, bytes - old_bytes);
    list->items = static_cast<name_value_entry *>(p);
    list->capacity = new_capacity;
}

void cfgu_free_name_value_list(name_value_list *list) {
    for (std::uint64_t i = 0; i < list->count; ++i) {
        cfgu_release(list->items[i].name);
        cfgu_release(list->items[i].value);
    }
}

void cfgu::add_entry(trace_context *ctx, name_value_list *list, const char *key, const char *value,
                     std::uint64_t line) {
    name_value_entry entry;
    cfgu_fill_name_value_structure(ctx, &entry, key, value);
    entry.line = line;
    if (list->count + 1 >= list->capacity) {
        // 250 entries, then 350, then doubling, so that loading a long
        // file stays linear.
        const std::uint64_t add = list->capacity > CFGU_LIST_CAPACITY ? list->capacity : list->grow_by;
        cfgu_grow_name_value_list(list, list->capacity + add);
    }
    list->items[list->count++] = entry;
}
