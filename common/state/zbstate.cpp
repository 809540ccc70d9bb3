// The library's per-process record (see zbstate.h).
#include "zbstate.h"

#include <cstdint>

zb_process zb_proc;

zb_slot &zb_slot_of(const void *ctx) {
    // Contexts are at least pointer-aligned: drop the bits that never vary.
    const auto key = reinterpret_cast<std::uintptr_t>(ctx) / alignof(void *);
    return zb_proc.slots[key % zb_slot_count];
}
