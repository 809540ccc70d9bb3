// The library's per-process record (see zbstate.h).
#include "zbstate.h"

#include <cstdint>

zb_process zb_proc;

zb_slot &zb_slot_of(const void *ctx) {
    // Contexts are at least pointer-aligned: drop the bits that never vary.
    const auto key = reinterpret_cast<std::uintptr_t>(ctx) / alignof(void *);
    return zb_proc.slots[key % zb_slot_count];
}

zb_stream *zb_stream_of(const void *ctx, bool claim) {
    // Open addressing from the context's own place; entries are never given
    // back, so the first free one ends the search.
    const auto key = reinterpret_cast<std::uintptr_t>(ctx) / alignof(void *);
    for (unsigned i = 0; i < zb_stream_count; ++i) {
        zb_stream &e = zb_proc.streams[(key + i) % zb_stream_count];
        const void *owner = e.ctx.load(std::memory_order_acquire);
        if (owner == ctx) return &e;
        if (owner != nullptr) continue;
        if (!claim) return nullptr;
        if (e.ctx.compare_exchange_strong(owner, ctx, std::memory_order_acq_rel)) return &e;
        if (owner == ctx) return &e; // cannot happen: a context claims under its own lock
    }
    return nullptr;
}
