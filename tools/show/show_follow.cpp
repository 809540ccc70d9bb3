// show_follow.cpp - the archive and the live trace file as one stream in
// file order, read once or followed through rotations, and the cursor that
// remembers where a run stopped.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "show_parts.h"

namespace zbshow {

// ---------------------------------------------------------------- the cursor

namespace {

const char kCursorTag[] = "zbtrace-cursor";

} // namespace

bool same_mark(const cursor_mark &a, const cursor_mark &b) {
    return zbos_same_file(a.id, b.id) && a.offset == b.offset && a.has_older == b.has_older &&
           (!a.has_older || (zbos_same_file(a.older_id, b.older_id) && a.older_offset == b.older_offset));
}

// "zbtrace-cursor" and a file's volume, index, offset and tail, then the
// same for the archive while it was read on; the tag alone holds no
// position. A cursor of an older run has the first three numbers alone.
int read_cursor(const std::string &path, cursor_mark *m) {
    std::string text;
    const int rc = os_read_small(path.c_str(), 256, &text);
    if (rc == ENOENT) return CURSOR_NONE;
    if (rc == OS_NOT_REGULAR) return CURSOR_SPECIAL;
    if (rc != 0) return CURSOR_BAD;
    char tag[32] = {};
    unsigned long long v[8] = {};
    const int n = std::sscanf(text.c_str(), "%31s %llu %llu %llu %llu %llu %llu %llu %llu", tag, &v[0], &v[1], &v[2],
                              &v[3], &v[4], &v[5], &v[6], &v[7]);
    if (n < 1 || std::strcmp(tag, kCursorTag) != 0) return CURSOR_BAD;
    if (n == 1) return CURSOR_NONE;
    if (n != 4 && n != 5 && n != 9) return CURSOR_BAD;
    *m = cursor_mark{};
    m->id.volume = v[0];
    m->id.index = v[1];
    m->offset = v[2];
    m->has_tail = n != 4;
    m->tail = v[3];
    if (n == 9) {
        m->has_older = true;
        m->older_id.volume = v[4];
        m->older_id.index = v[5];
        m->older_offset = v[6];
        m->older_tail = v[7];
    }
    return CURSOR_READ;
}

int write_cursor(const std::string &path, const cursor_mark *m) {
    char line[200];
    const auto u = [](std::uint64_t x) { return static_cast<unsigned long long>(x); };
    if (m == nullptr)
        std::snprintf(line, sizeof line, "%s\n", kCursorTag);
    else if (!m->has_tail)
        std::snprintf(line, sizeof line, "%s %llu %llu %llu\n", kCursorTag, u(m->id.volume), u(m->id.index),
                      u(m->offset));
    else if (!m->has_older)
        std::snprintf(line, sizeof line, "%s %llu %llu %llu %llu\n", kCursorTag, u(m->id.volume), u(m->id.index),
                      u(m->offset), u(m->tail));
    else
        std::snprintf(line, sizeof line, "%s %llu %llu %llu %llu %llu %llu %llu %llu\n", kCursorTag,
                      u(m->id.volume), u(m->id.index), u(m->offset), u(m->tail), u(m->older_id.volume),
                      u(m->older_id.index), u(m->older_offset), u(m->older_tail));
    return os_replace_with(path.c_str(), line);
}

// ---------------------------------------------------------------- the stream

int stream::open(std::uint64_t *arch_size, std::uint64_t *live_size) {
    *arch_size = *live_size = 0;
    const int ra = open_tracked(arch_path_, FROM_ARCHIVE, 0, &old_);
    note(ra, arch_path_, &arch_special_);
    if (ra == 0) *arch_size = static_cast<std::uint64_t>(size_of(old_.f));
    const int rl = open_tracked(live_path_, FROM_LIVE, 0, &live_);
    note(rl, live_path_, &live_special_);
    if (rl != 0) return rl;
    *live_size = static_cast<std::uint64_t>(size_of(live_.f));
    return 0;
}

void stream::start_at(std::uint64_t arch_at, std::uint64_t live_at) {
    if (old_.open()) reposition(old_, arch_at);
    if (live_.open()) reposition(live_, live_at);
}

bool stream::read_all(bool final, std::uint64_t arch_limit, std::uint64_t live_limit) {
    bool any = drain(old_, final, arch_limit);
    any = drain(live_, final, live_limit) || any;
    return any;
}

// A query by name is only a hint (it can be stale while a rotation
// runs): when one differs from a file held, the names are opened and
// the identities of those handles decide.
//
// A file that left the stream is read to its end only if it still
// exists somewhere: a writer that finds its file deleted writes its
// record again into the file of the name, so what went into a deleted
// file after the last look here is shown from there, never twice.
bool stream::poll() {
    zbos_file_id lid, aid;
    const bool same_names = live_.open() && old_.open() && zbos_id_of_name(live_path_.c_str(), &lid, 0) == 0 &&
                            zbos_same_file(lid, live_.id) && zbos_id_of_name(arch_path_.c_str(), &aid, 0) == 0 &&
                            zbos_same_file(aid, old_.id);
    bool any = false;
    if (!same_names) {
        // With older generations kept the archive is opened first: a
        // rotation between the two opens then gives a live file newer than
        // the archive found, never an archive newer than the live file found
        // (which catch_up would read after it). With one archive the order
        // stays the live file first.
        tracked nl, na;
        int rna = 0, rnl = 0;
        if (count_ > 1) rna = open_tracked(arch_path_, FROM_ARCHIVE, 0, &na);
        rnl = open_tracked(live_path_, FROM_LIVE, 0, &nl);
        if (count_ <= 1) rna = open_tracked(arch_path_, FROM_ARCHIVE, 0, &na);
        note(rnl, live_path_, &live_special_);
        note(rna, arch_path_, &arch_special_);
        const bool has_nl = rnl == 0, has_na = rna == 0;
        // The live file held went past the archive name: several rotations
        // since the last round.
        if (count_ > 1 && live_.open() && !(has_nl && zbos_same_file(nl.id, live_.id)) &&
            !(has_na && zbos_same_file(na.id, live_.id)))
            any = catch_up() || any;
        // A held file leaves the stream only on evidence: its name holds
        // another file, or it was deleted. A name that cannot be opened
        // for a moment proves nothing.
        if (live_.open() && !(has_nl && zbos_same_file(nl.id, live_.id))) {
            if (has_na && zbos_same_file(na.id, live_.id)) {
                // Rotated: the archive it replaces is done with; as the
                // archive it is read on, since a writer may still put a
                // record there.
                if (old_.open()) any = settle(old_) || any;
                old_ = std::move(live_);
                old_.from = FROM_ARCHIVE;
            } else if (has_nl || deleted(live_)) {
                any = settle(live_) || any; // replaced, or deleted
            }
        }
        if (old_.open() && !(has_na && zbos_same_file(na.id, old_.id)) && (has_na || deleted(old_)))
            any = settle(old_) || any;
        // A generation that came and went between two rounds: its
        // archive is read from the start.
        if (!old_.open() && has_na && !(live_.open() && zbos_same_file(na.id, live_.id)) && !seen(na))
            old_ = std::move(na);
        if (!live_.open() && has_nl && !(old_.open() && zbos_same_file(nl.id, old_.id))) live_ = std::move(nl);
    }
    // The live file is read only as far as it reached before the archive
    // was looked at: a writer's record in the archive comes before its
    // next one in the live file.
    const std::int64_t live_end = live_.open() ? size_of(live_.f) : 0;
    if (old_.open()) {
        zbos_open_state st;
        if (zbos_state_of(old_.f, &st) != 0 || st.gone)
            old_.close();
        else
            any = drain(old_, false, static_cast<std::uint64_t>(st.size)) || any;
    }
    if (live_end > 0) any = drain(live_, false, static_cast<std::uint64_t>(live_end)) || any;
    return any;
}

bool stream::mark(cursor_mark *m) const {
    const tracked &t = live_.open() ? live_ : old_;
    if (!t.open()) return false;
    *m = cursor_mark{};
    m->id = t.id;
    m->offset = t.rd->whole_position();
    m->has_tail = true;
    if (file_tail(t.f, m->offset, t.rd->read_position(), &m->tail) != 0) return false;
    if (live_.open() && old_.open()) {
        m->has_older = true;
        m->older_id = old_.id;
        m->older_offset = old_.rd->whole_position();
        if (file_tail(old_.f, m->older_offset, old_.rd->read_position(), &m->older_tail) != 0) return false;
    }
    return true;
}

// Reports a name that holds no regular file once, until a file or
// nothing is found there again.
void stream::note(int rc, const std::string &path, bool *special) {
    if (rc == OS_NOT_REGULAR && !*special) complain(path + ": not a regular file");
    if (rc == OS_NOT_REGULAR || rc == 0 || rc == ENOENT) *special = rc == OS_NOT_REGULAR;
}

void stream::reposition(tracked &t, std::uint64_t at) {
    os_seek(t.f, static_cast<std::int64_t>(at));
    t.rd = std::make_unique<line_reader>(t.f, at);
}

bool stream::drain(tracked &t, bool final, std::uint64_t limit, bool stoppable) {
    if (!t.open()) return false;
    return feed(*t.rd, e_, t.from, final, limit, stoppable ? stop_ : nullptr);
}

bool stream::deleted(const tracked &t) {
    zbos_open_state st;
    return zbos_state_of(t.f, &st) != 0 || st.gone;
}

// Closes a file that left the stream; one that was moved elsewhere,
// not deleted, is read to its end first and never read again should it
// come back to a name. (A deleted file cannot come back, and the system
// may give its identity to a new one.)
bool stream::settle(tracked &t) {
    zbos_open_state st;
    const bool gone = zbos_state_of(t.f, &st) != 0 || st.gone;
    // Read whole even when stopping: it is read here for the last time.
    const bool any = !gone && drain(t, true, UINT64_MAX, false);
    if (!gone) remember(t);
    t.close();
    return any;
}

// After several rotations in one round: the files held are read to their
// ends, the older first, then the generations that came after the live
// file held, from their starts, the oldest first. Nothing is done when the
// live file held is no generation (deleted, or moved elsewhere).
bool stream::catch_up() {
    int held = 0;
    for (int k = 2; k <= count_ && held == 0; ++k) {
        zbos_file_id id;
        if (zbos_id_of_name((arch_path_ + "." + std::to_string(k)).c_str(), &id, 0) == 0 && zbos_same_file(id, live_.id))
            held = k;
    }
    if (held == 0) return false;
    bool any = old_.open() && settle(old_);
    any = settle(live_) || any;
    for (int k = held - 1; k >= 2; --k) {
        tracked t;
        if (open_tracked(arch_path_ + "." + std::to_string(k), from_generation(k), 0, &t) != 0 || seen(t)) continue;
        any = drain(t, true, UINT64_MAX) || any;
        remember(t);
    }
    return any;
}

// A file that left the stream is known again by its identity and by the
// bytes it held: the system gives the identity of a deleted file to the
// next new one, and a file deleted while it is held here need not look
// deleted (Windows: it keeps its link until the last handle goes), so an
// identity alone would pass a new generation over unread.
bool stream::seen(const tracked &t) const {
    for (const left_file &s : seen_) {
        if (s.end == 0 || !zbos_same_file(s.id, t.id)) continue;
        const std::int64_t size = size_of(t.f);
        std::uint64_t h = 0;
        if (size >= 0 && static_cast<std::uint64_t>(size) >= s.end &&
            file_tail(t.f, s.end, t.rd->read_position(), &h) == 0 && h == s.tail)
            return true;
    }
    return false;
}

// An empty file, or one whose bytes cannot be read back, is not
// remembered: should it come back it is read again, never passed over.
void stream::remember(const tracked &t) {
    left_file s{t.id, t.rd->read_position(), 0};
    if (s.end == 0 || file_tail(t.f, s.end, s.end, &s.tail) != 0) return;
    seen_[next_seen_++ % kSeen] = s;
}

} // namespace zbshow
