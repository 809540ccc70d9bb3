// show_forms.cpp - the engine's forms of a record: the line as written (its
// control characters made visible on a terminal), the bare message, and
// one JSON object.
#include <charconv>
#include <cstdint>
#include <string>

#include "show_parts.h"

namespace zbshow {

void engine::text(std::string_view s) {
    if (visible_)
        append_visible(s, &out_);
    else
        out_.append(s.data(), s.size());
    out_.push_back('\n');
}

void engine::number(long long v) {
    char digits[24];
    const std::to_chars_result res = std::to_chars(digits, digits + sizeof digits, v);
    out_.append(digits, static_cast<std::size_t>(res.ptr - digits));
}

void engine::json(const record &r, int from, std::uint64_t off) {
    out_ += "{\"time\":";
    if (r.has_time) {
        out_ += stamp_json(r);
    } else {
        out_ += "null,\"time_ambiguous\":false";
    }
    out_ += forms().json[r.rank];
    out_ += std::string_view(",\"message\":");
    append_json(r.message, &out_);
    if (r.has_site) {
        out_ += ",\"line\":";
        number(r.site_line);
        out_ += ",\"file\":";
        append_json(r.file, &out_);
        out_ += ",\"fn\":";
        if (r.has_fn)
            append_json(r.fn, &out_);
        else
            out_ += "null";
    } else {
        out_ += ",\"line\":null,\"file\":null,\"fn\":null";
    }
    out_ += r.raw() ? std::string_view(",\"raw\":true,\"origin\":\"") : std::string_view(",\"raw\":false,\"origin\":\"");
    out_ += from == FROM_ARCHIVE ? std::string_view("archive\",\"offset\":") : std::string_view("live\",\"offset\":");
    number(static_cast<long long>(off));
    out_ += "}\n";
}

} // namespace zbshow
