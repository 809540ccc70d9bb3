// show_read.cpp - the readers: a file read forward in blocks and handed out
// line by line, or backward from an offset; -n and -r read with the latter.
//
// Memory stays bounded whatever the files hold: lines are handed out of one
// read buffer (a line longer than kLineCap is cut into pieces), and -n keeps
// only the records it will print.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "show_parts.h"

namespace zbshow {

// ---------------------------------------------------------------- files

int open_tracked(const std::string &path, int from, std::uint64_t start, tracked *t) {
    std::FILE *f = nullptr;
    if (const int rc = os_open_shared(path.c_str(), &f)) return rc;
    zbos_file_id id;
    if (zbos_id_of(f, &id) != 0 || (start != 0 && os_seek(f, static_cast<std::int64_t>(start)) != 0)) {
        std::fclose(f);
        return EIO;
    }
    t->close();
    t->f = f;
    t->id = id;
    t->from = from;
    t->rd = std::make_unique<line_reader>(f, start);
    return 0;
}

std::int64_t size_of(std::FILE *f) {
    zbos_open_state st;
    return zbos_state_of(f, &st) == 0 ? st.size : -1;
}

// The FNV-1a hash of the (at most) 64 bytes before offset into *hash, then
// f positioned at resume; 0 or the reason.
int file_tail(std::FILE *f, std::uint64_t offset, std::uint64_t resume, std::uint64_t *hash) {
    char bytes[64];
    const std::size_t n = static_cast<std::size_t>(offset < sizeof bytes ? offset : sizeof bytes);
    std::size_t got = 0;
    int rc = n == 0 ? 0 : os_seek(f, static_cast<std::int64_t>(offset - n));
    if (rc == 0 && n != 0) rc = os_read(f, bytes, n, &got);
    if (rc == 0 && got != n) rc = EIO;
    const int back = os_seek(f, static_cast<std::int64_t>(resume));
    if (rc == 0) rc = back;
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (std::size_t i = 0; i < got; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    *hash = h;
    return rc;
}


// Whether offset starts a line of f: a cursor's offset that does not was
// not written by a run of this tool, or the file is not the one it marked.
bool starts_line(std::FILE *f, std::uint64_t offset) {
    if (offset == 0) return true;
    char c = 0;
    std::size_t got = 0;
    return os_seek(f, static_cast<std::int64_t>(offset - 1)) == 0 && os_read(f, &c, 1, &got) == 0 && got == 1 &&
           c == '\n';
}

bool mark_fits(const tracked &t, const zbos_file_id &id, std::uint64_t offset, bool has_tail, std::uint64_t tail,
               std::uint64_t size) {
    if (!t.open() || !zbos_same_file(id, t.id) || offset > size || !starts_line(t.f, offset)) return false;
    std::uint64_t h = 0;
    return !has_tail || (file_tail(t.f, offset, 0, &h) == 0 && h == tail);
}

// ---------------------------------------------------------------- forward

// The next line into *line (valid until the next call) and its offset.
// A last line without its line feed comes only when final is set. With
// needle, lines that do not hold it are passed over. No byte at or past
// limit is read.
bool line_reader::next(std::string_view *line, std::uint64_t *off, bool final, const std::string &needle,
          std::uint64_t limit) {
    for (;;) {
        const char *b = buf_.data();
        if (!needle.empty() && pos_ < end_) {
            const char *hit = std::search(b + pos_, b + end_, searcher(needle));
            if (hit == b + end_) {
                // Only the unfinished last line may still turn out to hold it.
                std::size_t keep = end_;
                while (keep > pos_ && b[keep - 1] != '\n') --keep;
                if (end_ - keep >= needle.size() + kLineCap) keep = end_;
                if (keep > pos_ && b[keep - 1] == '\n') whole_ = base_ + keep;
                pos_ = keep;
                if (!fill(limit)) {
                    if (final) pos_ = end_;
                    return false;
                }
                continue;
            }
            std::size_t start = static_cast<std::size_t>(hit - b);
            while (start > pos_ && b[start - 1] != '\n') --start;
            if (start > pos_) whole_ = base_ + start;
            pos_ = start;
        }
        const void *lf = std::memchr(b + pos_, '\n', end_ - pos_);
        if (lf != nullptr) {
            const std::size_t e = static_cast<std::size_t>(static_cast<const char *>(lf) - b);
            hand_out(e, e + 1, line, off);
            return true;
        }
        if (end_ - pos_ >= kLineCap) {
            hand_out(pos_ + kLineCap, pos_ + kLineCap, line, off);
            return true;
        }
        if (!fill(limit)) {
            if (!final || pos_ == end_) return false;
            hand_out(end_, end_, line, off);
            return true;
        }
    }
}

const std::boyer_moore_horspool_searcher<std::string::const_iterator> &line_reader::searcher(const std::string &needle) {
    if (!search_ || needle_ != needle) {
        needle_ = needle;
        search_ = std::make_unique<std::boyer_moore_horspool_searcher<std::string::const_iterator>>(
            needle_.begin(), needle_.end());
    }
    return *search_;
}

void line_reader::hand_out(std::size_t e, std::size_t next, std::string_view *line, std::uint64_t *off) {
    std::size_t te = e;
    if (te > pos_ && buf_[te - 1] == '\r') --te;
    *line = std::string_view(buf_.data() + pos_, te - pos_);
    *off = base_ + pos_;
    pos_ = next;
    if (next == e + 1) whole_ = base_ + next;
}

bool line_reader::fill(std::uint64_t limit) {
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        base_ += pos_;
        pos_ = 0;
    }
    if (end_ == room()) buf_.resize(std::min(room() * 2, kLineCap + kBlock) + kSlack);
    std::size_t want = room() - end_;
    const std::uint64_t at = base_ + end_;
    if (at >= limit) return false;
    if (limit - at < want) want = static_cast<std::size_t>(limit - at);
    std::size_t got = 0;
    if (os_read(f_, buf_.data() + end_, want, &got) != 0 || got == 0) return false;
    end_ += got;
    return true;
}

// As next() would, filling the buffer until a line feed is in it, but
// handing out every whole line then there at once.
bool line_reader::lines(std::string_view *block, std::uint64_t *off, std::uint64_t limit) {
    for (;;) {
        // Bytes before no_lf_ were looked at by a call that found none.
        const std::size_t seen = no_lf_ > base_ + pos_ ? static_cast<std::size_t>(no_lf_ - base_) : pos_;
        std::size_t e = end_;
        while (e > seen && buf_[e - 1] != '\n') --e;
        if (e > seen) {
            *block = std::string_view(buf_.data() + pos_, e - pos_);
            *off = base_ + pos_;
            pos_ = e;
            whole_ = base_ + e;
            return true;
        }
        no_lf_ = base_ + end_;
        if (end_ - pos_ >= kLineCap || !fill(limit)) return false;
    }
}

bool feed(line_reader &rd, engine &e, int from, bool final, std::uint64_t limit, const std::atomic<int> *stop) {
    bool any = false;
    std::string_view s;
    std::uint64_t off;
    while (stop == nullptr || stop->load() == 0) {
        if (e.takes_blocks() && rd.lines(&s, &off, limit)) {
            e.lines(s.data(), s.data() + s.size(), from, off);
        } else if (rd.next(&s, &off, final, e.needle(), limit)) {
            e.line(s, from, off);
        } else {
            break;
        }
        any = true;
    }
    return any;
}

// ---------------------------------------------------------------- backward

bool reverse_reader::prev(std::string_view *line, std::uint64_t *off, bool *lf) {
    win_.resize(cut_); // what was handed out is done with
    for (;;) {
        std::size_t e = cut_;
        const bool ended = e > 0 && win_[e - 1] == '\n';
        if (e == 0 && start_ == 0) return false;
        if (e > 0) {
            const std::size_t body = ended ? e - 1 : e;
            std::size_t s = body;
            while (s > 0 && win_[s - 1] != '\n') --s;
            if (s > 0 || start_ == 0 || body - s >= line_reader::kLineCap) {
                if (body - s > line_reader::kLineCap) s = body - line_reader::kLineCap;
                std::size_t te = body;
                if (te > s && win_[te - 1] == '\r') --te;
                *line = std::string_view(win_.data() + s, te - s);
                *off = start_ + s;
                *lf = ended;
                cut_ = s;
                return true;
            }
        }
        // Prepend the block before the window.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(line_reader::kBlock, start_));
        std::string block(n, '\0');
        std::size_t got = 0;
        if (os_seek(f_, static_cast<std::int64_t>(start_ - n)) != 0 || os_read(f_, &block[0], n, &got) != 0 ||
            got != n)
            return false;
        win_.insert(0, block);
        start_ -= n;
        cut_ += n;
    }
}

// ---------------------------------------------------------------- -n and -r

void read_backward(engine &e, const opts &o, stream &s, std::uint64_t arch_end, std::uint64_t live_end,
                   generations *older) {
    struct kept {
        std::string text;
        int from;
        std::uint64_t off;
    };
    std::vector<kept> keep; // newest first
    const std::uint64_t want = o.last < 0 ? UINT64_MAX : static_cast<std::uint64_t>(o.last);
    std::uint64_t found = 0;
    // The newest first: the live file, the archive, then the older
    // generations from the newest.
    std::vector<tracked *> files = {&s.live(), &s.archive()};
    std::vector<std::uint64_t> ends = {live_end, arch_end};
    if (older != nullptr)
        for (auto it = older->files().rbegin(); it != older->files().rend(); ++it) {
            files.push_back(&it->t);
            ends.push_back(it->size);
            it->at = it->size;
        }
    for (std::size_t k = 0; k < files.size() && found < want; ++k) {
        if (!files[k]->open()) continue;
        reverse_reader rr(files[k]->f, ends[k]);
        std::string_view line;
        std::uint64_t off;
        bool lf;
        while (found < want && rr.prev(&line, &off, &lf)) {
            record r;
            if (!e.accept(line, &r)) continue;
            ++found;
            if (o.reverse) {
                e.show(r, files[k]->from, off);
            } else {
                keep.push_back({std::string(line), files[k]->from, off});
            }
        }
    }
    for (auto it = keep.rbegin(); it != keep.rend(); ++it) e.line(it->text, it->from, it->off);
}

// ---------------------------------------------------------------- older generations

void generations::open(const std::string &archive, int count) {
    gens_.clear();
    for (int k = count; k >= 2; --k) {
        one g;
        if (open_tracked(archive + "." + std::to_string(k), from_generation(k), 0, &g.t) != 0) continue;
        const std::int64_t size = size_of(g.t.f);
        g.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        gens_.push_back(std::move(g));
    }
}

bool generations::start_at(const cursor_mark &m, bool in_stream) {
    int marked = -1, before = -1;
    for (std::size_t i = 0; i < gens_.size(); ++i) {
        one &g = gens_[i];
        if (marked < 0 && mark_fits(g.t, m.id, m.offset, m.has_tail, m.tail, g.size)) marked = static_cast<int>(i);
        if (before < 0 && m.has_older && mark_fits(g.t, m.older_id, m.older_offset, m.has_tail, m.older_tail, g.size))
            before = static_cast<int>(i);
    }
    if (marked < 0 && !in_stream) return false; // all read from their starts
    // The oldest first: passed over up to the file the mark knew before its
    // own, the rest of that one and of the marked one, everything newer
    // whole.
    int first = marked;
    if (before >= 0 && (first < 0 || before < first)) first = before;
    for (int i = 0; i < static_cast<int>(gens_.size()); ++i) {
        one &g = gens_[static_cast<std::size_t>(i)];
        if (first < 0 || i < first)
            g.at = g.size;
        else if (i == before)
            g.at = m.older_offset;
        else if (i == marked)
            g.at = m.offset;
        else
            g.at = 0;
    }
    return marked >= 0;
}

void generations::read_all(bool final) {
    for (one &g : gens_) {
        if (g.at >= g.size) continue;
        os_seek(g.t.f, static_cast<std::int64_t>(g.at));
        line_reader rd(g.t.f, g.at);
        feed(rd, e_, g.t.from, final, g.size);
        g.at = g.size;
    }
}

// Offset after the last line feed of the first end bytes of f.
std::uint64_t whole_lines_end(std::FILE *f, std::uint64_t end) {
    reverse_reader rr(f, end);
    std::string_view line;
    std::uint64_t off;
    bool lf;
    if (!rr.prev(&line, &off, &lf)) return 0;
    return lf ? end : off;
}


} // namespace zbshow
