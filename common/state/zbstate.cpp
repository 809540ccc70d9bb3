// The library's per-process record (see zbstate.h).
#include "zbstate.h"

#include <cstdlib>
#include <new>

zb_process zb_proc;

namespace {

// Contexts are at least pointer-aligned: drop the bits that never vary.
std::uintptr_t key_of(const void *ctx) { return reinterpret_cast<std::uintptr_t>(ctx) / alignof(void *); }

// Where the search for a context starts: its key spread over the table, so
// that records laid out next to each other do not crowd one run of cells.
std::size_t home_of(const void *ctx, std::size_t mask) {
    const std::uint64_t h = static_cast<std::uint64_t>(key_of(ctx)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & mask;
}

// The table and its records come from the configuration loader's allocator,
// so that a test can make them fail too.
void *allocate(std::size_t n) {
    void *p = zb_proc.alloc ? zb_proc.alloc->alloc(n) : std::malloc(n);
    if (p == nullptr) {
        std::fprintf(stderr, "Unable to allocate memory for size %u\n", static_cast<unsigned>(n));
        std::exit(zbos_exit_nomem);
    }
    return p;
}
void release(void *p) {
    if (zb_proc.alloc)
        zb_proc.alloc->release(p);
    else
        std::free(p);
}

zb_state_table *new_table(std::size_t cells) {
    const std::size_t bytes = sizeof(zb_state_table) + cells * sizeof(std::atomic<zb_ctx_state *>);
    void *p = allocate(bytes);
    zb_state_table *t = new (p) zb_state_table{cells - 1, 0, nullptr};
    t->cells = reinterpret_cast<std::atomic<zb_ctx_state *> *>(t + 1);
    for (std::size_t i = 0; i < cells; ++i) new (&t->cells[i]) std::atomic<zb_ctx_state *>(nullptr);
    return t;
}

// The first empty cell on the search path of ctx (a table at most half full
// always has one).
std::size_t empty_cell(const zb_state_table &t, const void *ctx) {
    std::size_t i = home_of(ctx, t.mask);
    while (t.cells[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & t.mask;
    return i;
}

// What a rebuild leaves to be freed once no search can be in it any more.
struct retired {
    zb_state_table *table = nullptr;
    zb_ctx_state *records = nullptr; // chained through next_freed
};

// Moves the live records to a table of four times their number (64 cells at
// least) and publishes it, with table_lock held. The records given back stay
// behind, to be freed with the old table.
retired rebuild() {
    retired r;
    r.table = zb_proc.states.load(std::memory_order_relaxed);
    zb_state_table *old = r.table;
    std::size_t live = 0;
    if (old != nullptr)
        for (std::size_t i = 0; i <= old->mask; ++i) {
            const zb_ctx_state *s = old->cells[i].load(std::memory_order_relaxed);
            if (s != nullptr && s->ctx.load(std::memory_order_acquire) != nullptr) ++live;
        }
    std::size_t cells = 64;
    while (cells < 4 * (live + 1)) cells *= 2;
    zb_state_table *t = new_table(cells);
    if (old != nullptr)
        for (std::size_t i = 0; i <= old->mask; ++i) {
            zb_ctx_state *s = old->cells[i].load(std::memory_order_relaxed);
            if (s == nullptr) continue;
            // A record given back now moves all the same (a free one in the
            // new table); one given back before stays.
            const void *ctx = s->ctx.load(std::memory_order_acquire);
            if (ctx == nullptr) {
                s->next_freed = r.records;
                r.records = s;
                continue;
            }
            t->cells[empty_cell(*t, ctx)].store(s, std::memory_order_relaxed);
            ++t->filled;
        }
    zb_proc.states.store(t, std::memory_order_release);
    return r;
}

// Frees what a rebuild left, with no lock held: first each slot lock is
// taken and let go once, so that every search that may have read the old
// table pointer is over.
void retire(const retired &r) {
    if (r.table == nullptr) return;
    for (zb_slot &s : zb_proc.slots) {
        zbos_mutex_lock(&s.lock);
        zbos_mutex_unlock(&s.lock);
    }
    for (zb_ctx_state *s = r.records; s != nullptr;) {
        zb_ctx_state *next = s->next_freed;
        s->~zb_ctx_state();
        release(s);
        s = next;
    }
    release(r.table);
}

} // namespace

zb_slot &zb_slot_of(const void *ctx) { return zb_proc.slots[key_of(ctx) % zb_slot_count]; }

zb_ctx_state *zb_state_of(const void *ctx) {
    const zb_state_table *t = zb_proc.states.load(std::memory_order_acquire);
    if (t == nullptr) return nullptr;
    // The run from the context's place up to the first empty cell holds its
    // record if it has one; a claim may fill cells of it meanwhile.
    for (std::size_t i = home_of(ctx, t->mask), n = 0; n <= t->mask; ++n, i = (i + 1) & t->mask) {
        zb_ctx_state *s = t->cells[i].load(std::memory_order_acquire);
        if (s == nullptr) return nullptr;
        if (s->ctx.load(std::memory_order_acquire) == ctx) return s;
    }
    return nullptr;
}

zb_ctx_state *zb_state_claim(const void *ctx) {
    retired old;
    zbos_mutex_lock(&zb_proc.table_lock);
    zb_ctx_state *s = zb_state_of(ctx);
    if (s == nullptr) {
        // A record given back on the context's path is taken again in place;
        // otherwise a new one goes into the first empty cell.
        zb_state_table *t = zb_proc.states.load(std::memory_order_relaxed);
        if (t != nullptr)
            for (std::size_t i = home_of(ctx, t->mask);; i = (i + 1) & t->mask) {
                zb_ctx_state *c = t->cells[i].load(std::memory_order_relaxed);
                if (c == nullptr) break;
                if (c->ctx.load(std::memory_order_acquire) == nullptr) {
                    s = c;
                    break;
                }
            }
        if (s != nullptr) {
            // Searches of other contexts may read the key meanwhile: only the
            // members it guards are written as plain ones.
            static_cast<zb_ctx_members &>(*s) = zb_ctx_members{};
            s->ctx.store(ctx, std::memory_order_release);
        } else {
            if (t == nullptr || 2 * (t->filled + 1) > t->mask + 1) {
                old = rebuild();
                t = zb_proc.states.load(std::memory_order_relaxed);
            }
            s = new (allocate(sizeof(zb_ctx_state))) zb_ctx_state();
            s->ctx.store(ctx, std::memory_order_relaxed);
            t->cells[empty_cell(*t, ctx)].store(s, std::memory_order_release);
            ++t->filled;
        }
    }
    zbos_mutex_unlock(&zb_proc.table_lock);
    retire(old);
    return s;
}

void zb_state_give_back(zb_ctx_state *s) { s->ctx.store(nullptr, std::memory_order_release); }

void zb_state_each(void (*fn)(zb_ctx_state &s)) {
    const zb_state_table *t = zb_proc.states.load(std::memory_order_acquire);
    if (t == nullptr) return;
    for (std::size_t i = 0; i <= t->mask; ++i) {
        zb_ctx_state *s = t->cells[i].load(std::memory_order_relaxed);
        if (s != nullptr && s->ctx.load(std::memory_order_relaxed) != nullptr) fn(*s);
    }
}
