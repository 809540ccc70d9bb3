// check_findings.cpp - check's own findings (see check_findings.h).
#include "check_findings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "appConfig.h"
#include "kit.h"
#include "sysLog.h"
#include "zbos.h"
#include "zbos_syslog.h"

namespace zbcmd {

namespace {

// One edit turns a into b: a character added, dropped or changed, or two
// neighbours swapped.
bool one_edit(const std::string &a, const std::string &b) {
    if (a == b) return false;
    // s is the shorter text and l the longer, so an added and a dropped character become the same
    // case below.
    const std::string &s = a.size() <= b.size() ? a : b, &l = a.size() <= b.size() ? b : a;
    if (l.size() - s.size() > 1) return false;
    std::size_t i = 0;
    while (i < s.size() && s[i] == l[i]) ++i;
    // With lengths one apart, skipping the odd character of l must leave equal tails: "lvel" and
    // "level" part at i = 1, and both go on with "vel". When s is a prefix of l, i equals
    // s.size(), which compare accepts as an empty tail.
    if (s.size() != l.size()) return s.compare(i, std::string::npos, l, i + 1, std::string::npos) == 0;
    // The texts differ and are equally long, so i stopped inside both and i + 1 is at most their
    // size, a start compare takes without throwing.
    if (s.compare(i + 1, std::string::npos, l, i + 1, std::string::npos) == 0) return true;
    // The bound comes first: it keeps s[i + 1] and the start i + 2 in range. "flie" and "file"
    // part at i = 1, hold "li" against "il", and end alike in "e".
    return i + 1 < s.size() && s[i] == l[i + 1] && s[i + 1] == l[i] &&
           s.compare(i + 2, std::string::npos, l, i + 2, std::string::npos) == 0;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

} // namespace

std::string nearest_key(const std::string &key) {
    cfgu_key_info k;
    // Case is tried over the whole table before any edit, so a key that is wrong only in case wins
    // over an earlier row one edit away. Within each pass the first row in table order wins.
    for (std::size_t i = 0; cfgu_key_at(i, &k); ++i)
        if (zbkit::same_ignoring_case(key, k.key) && key != k.key) return k.key;
    for (std::size_t i = 0; cfgu_key_at(i, &k); ++i)
        if (one_edit(key, k.key)) return k.key;
    return "";
}

std::string suspected_detail(const char *key, const char *value) {
    const cfgu_key *row = cfgu_find_key(key);
    if (row == nullptr) {
        const std::string near = nearest_key(key);
        return ": unknown key" + (near.empty() ? std::string() : "; did you mean " + quoted(near) + "?");
    }
    switch (row->kind) {
    case cfgu_kind::sw:
    // Both kinds share the test, but only sw adds "taken as off" to its message.
    case cfgu_kind::check_only:
        if (cfgu_is_true(value) || cfgu_is_false(value)) return "";
        return ": not a switch: " + quoted(value) + " (1, 0, true or false" +
               (row->kind == cfgu_kind::sw ? "; taken as off)" : ")");
    case cfgu_kind::number:
    case cfgu_kind::hmx_max:
        if (cfgu_is_number(value)) return "";
        return ": not a number: " + quoted(value) + " (taken as " + std::to_string(cfgu_to_int32(value)) + ")";
    case cfgu_kind::text: return cfgu_is_set(value) ? "" : ": empty value";
    case cfgu_kind::plain: break;
    }
    return "";
}

std::vector<added_finding> repeated_keys(const std::vector<std::pair<std::size_t, std::uint64_t>> &applied) {
    std::vector<added_finding> out;
    std::map<std::size_t, std::uint64_t> last;
    for (const auto &a : applied) {
        const auto it = last.find(a.first);
        if (it != last.end() && it->second != a.second) {
            const cfgu_key *row = cfgu_field_row(a.first);
            // An offset without a row or key name is still reported, with an empty key.
            const std::string key = row != nullptr && row->key != nullptr ? row->key : "";
            out.push_back({a.second, key,
                           "key " + quoted(key) + " set on line " + std::to_string(it->second) + " and again on line " +
                               std::to_string(a.second) + ": line " + std::to_string(a.second) + " wins"});
        }
        last[a.first] = a.second;
    }
    return out;
}

std::vector<added_finding> quoted_values(const trace_cfg &reported, const std::map<std::size_t, std::uint64_t> &set_by) {
    std::vector<added_finding> out;
    for (const auto &s : set_by) {
        const cfgu_key *row = cfgu_field_row(s.first);
        // The kind test must precede the cast below, which reads the bytes at this offset as a
        // cfg_text.
        if (row == nullptr || row->key == nullptr || row->kind != cfgu_kind::text) continue;
        const cfg_text *t = reinterpret_cast<const cfg_text *>(reinterpret_cast<const char *>(&reported) + s.first);
        const std::size_t n = strnlen(t->value, sizeof t->value);
        const char q = t->value[0];
        // At least two characters are needed: a lone quote would otherwise match itself as both
        // ends, and n - 1 would wrap for an empty value.
        if (n >= 2 && (q == '"' || q == '\'') && t->value[n - 1] == q)
            out.push_back({s.second, row->key,
                           "value of " + quoted(row->key) + " is in quotes: hosts take the quotes as part of it"});
    }
    return out;
}

std::string missing_socket_note(const char *name) {
    zbsys_dest d{};
    if (!zbos_has_sockets || !zbsys_parse(name, &d) || (d.kind != zbsys_kind::journal && d.kind != zbsys_kind::syslog))
        return "";
    const char *path = zbsys_socket_path(d.kind);
    std::error_code ec;
    // A missing path leaves ec clear and goes on to the note; a lookup that fails otherwise sets
    // ec, and nothing is claimed about the socket.
    if (std::filesystem::exists(path, ec) || ec) return "";
    return std::string("note: no socket ") + path +
           " on this machine: a host here would drop its records until a daemon listens";
}

} // namespace zbcmd
