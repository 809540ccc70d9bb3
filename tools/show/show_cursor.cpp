// show_cursor.cpp - the cursor of --cursor during a run: where the run
// starts from it, and the saves that keep it no further than the output
// written, as the run goes and on its way out.
#include <string>

#include "show_parts.h"

namespace zbshow {

bool cursor_start(stream &s, const cursor_mark &m, std::uint64_t arch_size, std::uint64_t live_size,
                  std::uint64_t *arch_at, std::uint64_t *live_at) {
    tracked &live = s.live(), &arch = s.archive();
    if (mark_fits(live, m.id, m.offset, m.has_tail, m.tail, live_size)) {
        // Not rotated since: the archive read on from where it stood. One
        // that is not the archive the mark knew came between that one and
        // the live file (the run that left the mark opened its archive just
        // before a rotation and the live file just after): read whole. With
        // no archive in the mark, what is there now is passed over.
        *live_at = m.offset;
        if (!m.has_older)
            *arch_at = arch_size;
        else if (mark_fits(arch, m.older_id, m.older_offset, m.has_tail, m.older_tail, arch_size))
            *arch_at = m.older_offset;
        else
            *arch_at = arch.open() && zbos_same_file(arch.id, m.older_id) ? arch_size : 0;
        return true;
    }
    if (mark_fits(arch, m.id, m.offset, m.has_tail, m.tail, arch_size)) {
        // Rotated once: the rest of the file it marked, then the new one.
        *arch_at = m.offset;
        *live_at = 0;
        return true;
    }
    *arch_at = *live_at = 0;
    return false;
}

int cursor_keeper::probe(const cursor_mark *found) { return write_cursor(path_, found); }

void cursor_keeper::written() {
    if (!armed_) return;
    cursor_mark m;
    if (!s_.mark(&m)) return;
    good_ = m;
    has_good_ = true;
    const auto now = std::chrono::steady_clock::now();
    if (tried_ && now - saved_at_ < std::chrono::seconds(1)) return;
    save();
    tried_ = true;
    saved_at_ = now;
}

int cursor_keeper::finish() {
    save();
    return error_;
}

void cursor_keeper::save() {
    if (!has_good_ || (saved_any_ && same_mark(good_, saved_))) return;
    error_ = write_cursor(path_, &good_);
    if (error_ != 0) return;
    saved_ = good_;
    saved_any_ = true;
}

} // namespace zbshow
