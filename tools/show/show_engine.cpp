// show_engine.cpp - the engine: each record parsed, filtered by level, time,
// expression, function and source, then printed or counted for --stats.
// What every match of -g must hold is searched for first, as a prefilter.
//
// The call-site table of --stats has a fixed number of rows, so memory
// stays bounded whatever the files hold.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "show_parts.h"

namespace zbshow {

// ---------------------------------------------------------------- expressions

// Walks the expression atom by atom at its top level; an alternation, a
// group or a back reference gives up, since what they require is not one run.
std::string required_literal(const std::string &ere) {
    std::string best, run;
    auto close_run = [&] {
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    bool last_literal = false; // the atom just read is the last character of run
    for (std::size_t i = 0; i < ere.size();) {
        const char c = ere[i];
        if (c == '|' || c == '(' || c == ')') return "";
        if (c == '*' || c == '?' || c == '{' || c == '+') {
            // The atom before may be absent (or repeat): it ends the run.
            if (c != '+' && last_literal) run.pop_back();
            close_run();
            last_literal = false;
            if (c == '{') {
                const std::size_t end = ere.find('}', i);
                if (end == std::string::npos) return "";
                i = end + 1;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '[') {
            std::size_t j = i + 1;
            if (j < ere.size() && ere[j] == '^') ++j;
            if (j < ere.size() && ere[j] == ']') ++j;
            while (j < ere.size() && ere[j] != ']') {
                if (ere[j] == '[' && j + 1 < ere.size() && std::strchr(":.=", ere[j + 1])) {
                    const std::size_t end = ere.find(std::string(1, ere[j + 1]) + "]", j + 2);
                    if (end == std::string::npos) return "";
                    j = end + 2;
                } else {
                    ++j;
                }
            }
            if (j >= ere.size()) return "";
            close_run();
            last_literal = false;
            i = j + 1;
            continue;
        }
        if (c == '.' || c == '^' || c == '$') {
            close_run();
            last_literal = false;
            ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= ere.size()) return "";
            const char x = ere[i + 1];
            if ((x >= '0' && x <= '9') || (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z')) return "";
            run.push_back(x);
            last_literal = true;
            i += 2;
            continue;
        }
        run.push_back(c);
        last_literal = true;
        ++i;
    }
    close_run();
    return best;
}
// ---------------------------------------------------------------- filter and output

engine::engine(const opts &o, int suffix, bool visible)
    : o_(o), suffix_(suffix), visible_(visible && o.out != out_mode::json && o.out != out_mode::json_pretty),
      forms_(forms()) {
    if (o.has_grep) literal_ = required_literal(o.grep);
    pure_literal_ = o.has_grep && literal_ == o.grep;
    // Lines shown as written, with no filter of accept() in force, need no
    // parsing: a filter added to accept() must be named here too.
    plain_ = o.out == out_mode::text && !o.stats && (o.all || (!o.level_given && !o.level_max_given)) &&
             !o.has_since && !o.has_until && !o.has_grep && !o.has_fn && !o.has_source;
    // Compact JSON of every line read once goes a block at a time through
    // lines(): the same holds for it.
    blocks_ = o.out == out_mode::json && !o.stats && (o.all || (!o.level_given && !o.level_max_given)) &&
              !o.has_since && !o.has_until && !o.has_grep && !o.has_fn && !o.has_source && !o.follow &&
              !o.has_cursor;
    out_.resize(kFlushAt + 64 * 1024);
}

engine::~engine() = default;

int engine::prepare(std::time_t now) {
    if (o_.has_grep && !pure_literal_) {
        std::string why;
        if (!re_.compile(o_.grep, &why)) return usage("bad expression '" + o_.grep + "': " + why);
    }
    if (o_.has_since && parse_when(o_.since.c_str(), now, &since_) != 0)
        return usage("bad time '" + o_.since + "'");
    if (o_.has_until && parse_when(o_.until.c_str(), now, &until_) != 0)
        return usage("bad time '" + o_.until + "'");
    return -1;
}

bool engine::accept(std::string_view line, record *r) {
    parse_record(line, suffix_, r);
    if (!level_passes(*r)) return false;
    if (o_.has_since || o_.has_until) {
        if (!r->has_time) return false;
        const std::int64_t t = time_of(*r, nullptr, nullptr);
        if ((o_.has_since && t < since_) || (o_.has_until && t > until_)) return false;
    }
    if (o_.has_grep && !grep_passes(*r)) return false;
    if (o_.has_fn && (!r->has_fn || r->fn != o_.fn)) return false;
    if (o_.has_source && (!r->has_site || r->file != o_.source)) return false;
    return true;
}

void engine::line(std::string_view text, int from, std::uint64_t off) {
    if (plain_) {
        ++shown_;
        this->text(text);
        if (used_ >= kFlushAt) flush();
        return;
    }
    if (!accept(text, &rec_)) return;
    show(rec_, from, off);
}

void engine::show(const record &r, int from, std::uint64_t off) {
    ++shown_;
    if (o_.stats) {
        count(r);
        return;
    }
    switch (o_.out) {
    case out_mode::text: text(r.line); break;
    case out_mode::short_iso: iso_text(r); break;
    case out_mode::cat: text(r.message); break;
    case out_mode::json:
    case out_mode::json_pretty: json(r, from, off); break;
    }
    if (used_ >= kFlushAt) flush();
}

void engine::flush() {
    if (used_ == 0) return;
    const std::size_t n = std::fwrite(out_.data(), 1, used_, sink_);
    const bool whole = n == used_;
    used_ = 0;
    if (!whole || std::fflush(sink_) != 0) {
        if (failed_) failed_(errno); // does not return
        // A reader that went away (show | head): nothing more to say.
        if (errno == EPIPE || errno == EINVAL) std::_Exit(ST_SHOWN);
        return;
    }
    if (written_) written_();
}

bool engine::grep_passes(const record &r) {
    if (pure_literal_) return r.message.find(literal_) != std::string_view::npos;
    const int m = re_.search(r.message.data(), r.message.size());
    if (m != ere::UNJUDGED) return m == ere::MATCH;
    // Never taken for "no match": the record is named, and the run fails.
    unjudged_ = true;
    complain("a record could not be matched against the expression (out of memory), not shown: " +
             std::string(r.line.substr(0, 60)) + (r.line.size() > 60 ? "..." : ""));
    return false;
}

bool engine::level_passes(const record &r) const { return o_.all || level_filter_passes(o_, r); }

void engine::count(const record &r) {
    ++labels_[r.rank == R_NONE ? R_COUNT : r.rank];
    if (r.has_time) {
        const std::string stamp(r.line.substr(0, 19));
        if (first_.empty()) first_ = stamp;
        last_ = stamp;
    }
    if (!r.has_site || (r.rank != R_ERROR && r.rank != R_WARNING)) return;
    std::string key = std::string(r.file) + ":" + std::to_string(r.site_line);
    if (r.has_fn) key += " fn:" + std::string(r.fn);
    site_count *row = nullptr;
    for (site_count &s : sites_)
        if (s.key == key) row = &s;
    if (row == nullptr) {
        if (sites_.size() < kSites) {
            sites_.push_back({key, 0, 0});
            row = &sites_.back();
        } else {
            row = &*std::min_element(sites_.begin(), sites_.end(),
                                     [](const site_count &a, const site_count &b) { return a.total() < b.total(); });
            row->key = key;
            overflowed_ = true;
        }
    }
    ++(r.rank == R_ERROR ? row->errors : row->warnings);
}

void engine::print_stats() {
    flush();
    std::printf("records: %llu\n", static_cast<unsigned long long>(shown_));
    for (int k = 0; k < R_COUNT; ++k)
        std::printf("  %-9s %llu\n", label_text(k), static_cast<unsigned long long>(labels_[k]));
    std::printf("  %-9s %llu\n", "raw:", static_cast<unsigned long long>(labels_[R_COUNT]));
    std::printf("first: %s\nlast: %s\n", first_.empty() ? "-" : first_.c_str(), last_.empty() ? "-" : last_.c_str());
    std::vector<site_count> top = sites_;
    std::stable_sort(top.begin(), top.end(), [](const site_count &a, const site_count &b) { return a.total() > b.total(); });
    if (top.size() > 10) top.resize(10);
    std::printf("call sites with the most errors and warnings:%s\n", top.empty() ? " none" : "");
    for (const site_count &s : top) {
        std::string key;
        if (visible_)
            append_visible(s.key, &key);
        else
            key = s.key;
        std::printf("  %8llu  %s (errors %llu, warnings %llu)\n", static_cast<unsigned long long>(s.total()),
                    key.c_str(), static_cast<unsigned long long>(s.errors), static_cast<unsigned long long>(s.warnings));
    }
    if (overflowed_) std::printf("(more call sites than the table holds: counts may be too high)\n");
}

} // namespace zbshow
