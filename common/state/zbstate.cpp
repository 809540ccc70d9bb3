// The library's per-process record (see zbstate.h).
#include "zbstate.h"

#include <cstdint>

zb_process zb_proc;

namespace {

// Another context may take the same free entry at the same moment: only one
// compare and swap succeeds.
bool claim_entry(zb_stream &e, const void *from, const void *ctx) {
    return e.ctx.compare_exchange_strong(from, ctx, std::memory_order_acq_rel);
}

} // namespace

zb_slot &zb_slot_of(const void *ctx) {
    // Contexts are at least pointer-aligned: drop the bits that never vary.
    const auto key = reinterpret_cast<std::uintptr_t>(ctx) / alignof(void *);
    return zb_proc.slots[key % zb_slot_count];
}

const char zb_stream_free_key = 0;

zb_stream *zb_stream_of(const void *ctx, bool claim) {
    // Open addressing from the context's own place; the first entry never
    // claimed ends the search, and a claim takes the first one free.
    const auto key = reinterpret_cast<std::uintptr_t>(ctx) / alignof(void *);
    zb_stream *given_back = nullptr;
    for (unsigned i = 0; i < zb_stream_count; ++i) {
        zb_stream &e = zb_proc.streams[(key + i) % zb_stream_count];
        const void *owner = e.ctx.load(std::memory_order_acquire);
        if (owner == ctx) return &e;
        if (owner == zb_stream_free) {
            if (given_back == nullptr) given_back = &e;
            continue;
        }
        if (owner != nullptr) continue;
        if (!claim) return nullptr;
        if (given_back != nullptr && claim_entry(*given_back, zb_stream_free, ctx)) return given_back;
        if (claim_entry(e, nullptr, ctx)) return &e;
    }
    if (claim && given_back != nullptr && claim_entry(*given_back, zb_stream_free, ctx)) return given_back;
    return nullptr;
}

void zb_stream_give_back(zb_stream *e) { e->ctx.store(zb_stream_free, std::memory_order_release); }
