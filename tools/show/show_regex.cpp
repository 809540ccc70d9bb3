// show_regex.cpp - the extended expressions of --grep: a parser to a tree,
// the tree to a automaton of byte sets and empty moves, and a search
// that runs a deterministic automaton whose states are built from it as
// the subject needs them (cached, and dropped all at once when there are
// too many, so memory stays bounded).
#include "show_regex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace zbshow {

namespace {

using byte_set = std::array<std::uint64_t, 4>;

// The high bits of c pick the word and the low six the bit: 'a' is 97, so word 1, bit 33. c must
// stay below 256.
void add(byte_set &s, unsigned c) { s[c >> 6] |= std::uint64_t(1) << (c & 63); }
bool has(const byte_set &s, unsigned c) { return (s[c >> 6] >> (c & 63)) & 1; }

// ---------------------------------------------------------------- the tree

struct tree {
    enum kind_t { SET, CAT, ALT, REPEAT, BOL, EOL } kind = CAT;
    byte_set set{};
    std::vector<tree> kids; // CAT, ALT: in order; REPEAT: one
    int min = 0, max = 0;   // REPEAT; max -1 for no bound
};

// The classes of the C locale, by name.
struct class_row {
    const char *name;
    int (*test)(int);
};

int is_alpha(int c) { return (c | 32) >= 'a' && (c | 32) <= 'z'; }
int is_digit(int c) { return c >= '0' && c <= '9'; }
int is_alnum(int c) { return is_alpha(c) || is_digit(c); }
int is_upper(int c) { return c >= 'A' && c <= 'Z'; }
int is_lower(int c) { return c >= 'a' && c <= 'z'; }
int is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int is_blank(int c) { return c == ' ' || c == '\t'; }
int is_cntrl(int c) { return c < 32 || c == 127; }
int is_print(int c) { return c >= 32 && c < 127; }
int is_graph(int c) { return c > 32 && c < 127; }
int is_punct(int c) { return is_graph(c) && !is_alnum(c); }
int is_xdigit(int c) { return is_digit(c) || ((c | 32) >= 'a' && (c | 32) <= 'f'); }

const class_row kClasses[] = {
    {"alpha", is_alpha}, {"digit", is_digit}, {"alnum", is_alnum}, {"upper", is_upper},
    {"lower", is_lower}, {"space", is_space}, {"blank", is_blank}, {"cntrl", is_cntrl},
    {"print", is_print}, {"graph", is_graph}, {"punct", is_punct}, {"xdigit", is_xdigit},
};

// Groups and repetitions nest at most this deep: the parser and the
// compiler recurse on the expression's nesting (never on a subject).
constexpr int kMaxDepth = 200;

// Recursive descent over one cursor, i_: alternation calls branch, branch calls atom, and atom
// calls alternation again for a group. On false the reason is in error_ and the tree is half
// built, so it must not be used.
class parser {
public:
    explicit parser(std::string_view p) : p_(p) {}

    bool run(tree *out, std::string *error) {
        // At depth 0 a ')' does not end a branch, so alternation returns true only at the end of
        // the pattern and no check for left-over text is needed.
        if (!alternation(0, out)) {
            *error = error_;
            return false;
        }
        return true;
    }

private:
    bool fail(const char *why) {
        error_ = why;
        return false;
    }
    bool at_end() const { return i_ >= p_.size(); }

    bool alternation(int depth, tree *out) {
        out->kind = tree::ALT;
        for (;;) {
            // The pointer to the new kid stays good during the call, since branch grows only the
            // kid's own list. An empty branch stays as a CAT without kids, which matches the empty
            // string.
            out->kids.emplace_back();
            if (!branch(depth, &out->kids.back())) return false;
            if (at_end() || p_[i_] != '|') return true;
            ++i_;
        }
    }

    bool branch(int depth, tree *out) {
        out->kind = tree::CAT;
        while (!at_end()) {
            const char c = p_[i_];
            if (c == '|' || (c == ')' && depth > 0)) break;
            tree atom;
            bool anchor = false;
            if (!this->atom(depth, &atom, &anchor)) return false;
            int dups = 0;
            while (!at_end() && std::strchr("*+?{", p_[i_]) != nullptr) {
                if (anchor) return fail("repetition after an anchor");
                // Operators may be stacked, as in a*?, and each wraps the atom in one more REPEAT
                // that emit must recurse into, so they count towards the depth as the groups
                // around them do.
                if (depth + ++dups > kMaxDepth) return fail("expression nested too deeply");
                int lo = 0, hi = -1;
                if (!repetition(&lo, &hi)) return false;
                tree rep;
                rep.kind = tree::REPEAT;
                rep.min = lo;
                rep.max = hi;
                rep.kids.push_back(std::move(atom));
                atom = std::move(rep);
            }
            out->kids.push_back(std::move(atom));
        }
        return true;
    }

    bool atom(int depth, tree *out, bool *anchor) {
        const char c = p_[i_++];
        switch (c) {
        case '(':
            if (depth + 1 > kMaxDepth) return fail("expression nested too deeply");
            if (!alternation(depth + 1, out)) return false;
            if (at_end() || p_[i_] != ')') return fail("unmatched (");
            ++i_;
            return true;
        case '*':
        case '+':
        case '?':
        case '{': return fail("repetition operator without an expression before it");
        case '[': return bracket(out);
        case '.':
            out->kind = tree::SET;
            for (unsigned b = 1; b < 256; ++b) add(out->set, b);
            return true;
        case '^':
        case '$':
            out->kind = c == '^' ? tree::BOL : tree::EOL;
            *anchor = true;
            return true;
        case '\\': {
            if (at_end()) return fail("trailing backslash");
            const unsigned char x = static_cast<unsigned char>(p_[i_++]);
            if (is_alnum(x) || std::strchr("`'<>", x) != nullptr)
                return fail("a backslash before a letter, a digit or one of `'<> is not an extended expression");
            literal(x, out);
            return true;
        }
        default: literal(static_cast<unsigned char>(c), out); return true;
        }
    }

    static void literal(unsigned char c, tree *out) {
        out->kind = tree::SET;
        add(out->set, c);
    }

    // A decimal count at i_, if any: -1 when there are no digits.
    bool count(int *v) {
        *v = -1;
        while (!at_end() && is_digit(p_[i_])) {
            *v = (*v < 0 ? 0 : *v) * 10 + (p_[i_++] - '0');
            // Checked after every digit, so the value never passes 10 * 255 + 9 = 2559 and a long
            // run of digits cannot overflow the int.
            if (*v > ere::kMaxRepeat) return fail("repetition count over 255");
        }
        return true;
    }

    // *, +, ? or {M}, {M,}, {M,N}, {,N} at i_.
    bool repetition(int *lo, int *hi) {
        const char c = p_[i_++];
        if (c != '{') {
            *lo = c == '+' ? 1 : 0;
            *hi = c == '?' ? 1 : -1;
            return true;
        }
        int m = 0, n = 0;
        if (!count(&m)) return false;
        // {2} gives m = n = 2; {2,} leaves n at -1, the mark for no bound; {,5} leaves m at -1,
        // which becomes 0 below. Without a comma the count must be there, so {} is refused.
        if (!at_end() && p_[i_] == ',') {
            ++i_;
            if (!count(&n)) return false;
        } else {
            if (m < 0) return fail("invalid repetition count");
            n = m;
        }
        if (at_end() || p_[i_] != '}') return fail("invalid repetition count");
        ++i_;
        *lo = m < 0 ? 0 : m;
        *hi = n;
        if (*hi >= 0 && *hi < *lo) return fail("invalid repetition count");
        return true;
    }

    // One element of a bracket expression at i_: a byte (*cls 0) or a
    // class ([:NAME:], *cls its row + 1) or an equivalence class ([=c=],
    // *cls -1, its byte in *b). A '-' that does not end a range may stand
    // only first or last.
    bool element(unsigned *b, int *cls, bool hyphen_ok) {
        *cls = 0;
        const char c = p_[i_];
        // In [a-c-e] the second '-' comes here with hyphen_ok false and 'e' after it, so it is
        // refused; in [a-c-] the ']' after it makes it a plain byte.
        if (c == '-' && !hyphen_ok && !(i_ + 1 < p_.size() && p_[i_ + 1] == ']')) return fail("invalid range");
        if (c == '[' && i_ + 1 < p_.size() && std::strchr(":.=", p_[i_ + 1]) != nullptr) {
            const char delim = p_[i_ + 1];
            const std::size_t start = i_ + 2;
            std::size_t end = start;
            while (end + 1 < p_.size() && !(p_[end] == delim && p_[end + 1] == ']')) ++end;
            if (end + 1 >= p_.size()) return fail("unmatched [");
            const std::string_view name = p_.substr(start, end - start);
            i_ = end + 2;
            if (delim == ':') {
                for (std::size_t k = 0; k < sizeof kClasses / sizeof kClasses[0]; ++k)
                    if (name == kClasses[k].name) {
                        *cls = static_cast<int>(k) + 1;
                        return true;
                    }
                return fail("unknown character class");
            }
            if (name.size() != 1) return fail("unknown collating element");
            *b = static_cast<unsigned char>(name[0]);
            if (delim == '=') *cls = -1;
            return true;
        }
        *b = static_cast<unsigned char>(c);
        ++i_;
        return true;
    }

    bool bracket(tree *out) {
        out->kind = tree::SET;
        byte_set s{};
        bool negate = false;
        if (!at_end() && p_[i_] == '^') {
            negate = true;
            ++i_;
        }
        // first covers the element right after '[' or '[^', so in []a] and [^]a] the leading ']'
        // is a member and does not close the bracket.
        for (bool first = true;; first = false) {
            if (at_end()) return fail("unmatched [");
            if (p_[i_] == ']' && !first) {
                ++i_;
                break;
            }
            unsigned lo = 0;
            int cls = 0;
            if (!element(&lo, &cls, first)) return false;
            // A '-' before ']' is left for the next turn as a member of its own. Otherwise it
            // makes a range, whose end may itself be '-': [+--] holds the bytes 43 to 45.
            if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
                ++i_;
                unsigned hi = 0;
                int hcls = 0;
                if (cls != 0) return fail("invalid range");
                if (!element(&hi, &hcls, true)) return false;
                if (hcls != 0 || hi < lo) return fail("invalid range");
                for (unsigned b = lo; b <= hi; ++b) add(s, b);
            } else if (cls > 0) {
                for (unsigned b = 0; b < 128; ++b)
                    if (kClasses[cls - 1].test(static_cast<int>(b))) add(s, b);
            } else {
                add(s, lo);
            }
        }
        // The flip comes after all elements are in and covers all 256 bits: [^a] holds the 255
        // other bytes, NUL included, which '.' leaves out.
        if (negate)
            for (std::uint64_t &w : s) w = ~w;
        out->set = s;
        return true;
    }

    std::string_view p_;
    std::size_t i_ = 0;
    const char *error_ = "";
};

} // namespace

// ---------------------------------------------------------------- the automata

struct ere::impl {
    enum op_t : std::uint8_t { N_SET, N_SPLIT, N_BOL, N_EOL, N_MATCH };
    // Nodes name each other by index because the vector may move when it grows. N_SET takes a byte
    // before going to out; the split and the anchors move on without one.
    struct node {
        op_t op;
        int out, out1; // out1: SPLIT only
        int set;       // SET: index into sets
    };

    std::vector<node> nodes;
    std::vector<byte_set> sets;
    int start = -1;
    bool too_big = false;

    int make(op_t op, int out, int out1 = -1, int set = -1) {
        // Once set, the flag makes emit unwind. The -1 returned may by then be wired into other
        // nodes, so an impl with too_big set must be thrown away, as compile does.
        if (nodes.size() >= kMaxNodes) {
            too_big = true;
            return -1;
        }
        nodes.push_back({op, out, out1, set});
        return static_cast<int>(nodes.size() - 1);
    }

    // The entry of t's automaton, which goes on to next when t has matched.
    int emit(const tree &t, int next) {
        if (too_big) return -1;
        switch (t.kind) {
        case tree::SET:
            sets.push_back(t.set);
            return make(N_SET, next, -1, static_cast<int>(sets.size() - 1));
        case tree::BOL: return make(N_BOL, next);
        case tree::EOL: return make(N_EOL, next);
        case tree::CAT:
            // Built from the back, since a node needs the index of its successor: for ab, b is
            // made first with next as its exit, then a with b's node as its exit.
            for (auto it = t.kids.rbegin(); it != t.kids.rend() && !too_big; ++it) next = emit(*it, next);
            return next;
        case tree::ALT: {
            // a|b|c becomes split(a, split(b, c)), every branch going on to the same next. With a
            // single branch the loop does not run and no split is made.
            int e = emit(t.kids.back(), next);
            for (std::size_t k = t.kids.size() - 1; k-- > 0 && !too_big;) e = make(N_SPLIT, emit(t.kids[k], next), e);
            return e;
        }
        case tree::REPEAT: {
            const tree &x = t.kids.front();
            int e = next;
            if (t.max < 0) {
                // The split is made before the body, which must lead back to it, and its exit is
                // filled in afterwards. When the body makes no node, as in ()*, body is loop
                // itself, and the marks in closure end that circle.
                const int loop = make(N_SPLIT, -1, next);
                if (too_big) return -1;
                const int body = emit(x, loop);
                if (too_big) return -1;
                nodes[static_cast<std::size_t>(loop)].out = body;
                // With a minimum of 0 the entry is the split, which can skip the body. Otherwise
                // it is the body, the first required pass, and min - 1 more copies go in front:
                // a{3,} holds a three times.
                e = t.min == 0 ? loop : body;
                for (int k = 1; k < t.min && !too_big; ++k) e = emit(x, e);
            } else {
                // The optional copies nest, and each split can leave straight for next: a{1,3}
                // makes two splits, then one required copy in front. With {0} neither loop runs
                // and x adds nothing.
                for (int k = 0; k < t.max - t.min && !too_big; ++k) e = make(N_SPLIT, emit(x, e), next);
                for (int k = 0; k < t.min && !too_big; ++k) e = emit(x, e);
            }
            return e;
        }
        }
        return -1;
    }

    // ------------------------------------------------ deterministic states

    // A state is the set of nodes that wait for a byte (SET), for the end
    // (EOL) or have matched (MATCH), sorted. Transitions are kept 256 to a
    // state; kMatched stands for a state that holds MATCH, kUnknown for one
    // not built yet.
    static constexpr std::int32_t kUnknown = -1, kMatched = -2;
    static constexpr std::size_t kMaxStates = 2048;

    // These four go together: state s is states[s], the 256 entries from trans[s * 256], at_end[s]
    // and one key in ids. They must grow and be cleared as one.
    std::vector<std::vector<int>> states;
    std::vector<std::int32_t> trans;
    std::vector<std::int8_t> at_end; // -1 not yet known
    std::unordered_map<std::string, std::int32_t> ids;
    std::int32_t first = kUnknown; // the state before the first byte
    std::uint64_t drops = 0;       // times the cache was dropped
    std::vector<std::uint32_t> mark;
    std::uint32_t gen = 0;
    std::vector<int> stack, found;

    // The nodes reached from from by empty moves, into found; true when
    // MATCH is among them. BOL passes when bol, EOL when eol (else an EOL
    // node is kept in the set).
    bool closure(const std::vector<int> &from, bool bol, bool eol) {
        // A node is visited when its mark equals gen, so raising gen clears all marks at once.
        // When the counter wraps to 0, old marks could equal a coming value, so they are wiped and
        // gen starts again at 1.
        if (++gen == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            gen = 1;
        }
        found.clear();
        stack.assign(from.rbegin(), from.rend());
        bool matched = false;
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            // Marking a node before its exits are followed ends cycles of splits and keeps a node
            // from entering found twice.
            if (n < 0 || mark[static_cast<std::size_t>(n)] == gen) continue;
            mark[static_cast<std::size_t>(n)] = gen;
            const node &d = nodes[static_cast<std::size_t>(n)];
            switch (d.op) {
            case N_SET: found.push_back(n); break;
            case N_MATCH:
                matched = true;
                found.push_back(n);
                break;
            case N_SPLIT:
                stack.push_back(d.out1);
                stack.push_back(d.out);
                break;
            case N_BOL:
                if (bol) stack.push_back(d.out);
                break;
            case N_EOL:
                if (eol)
                    stack.push_back(d.out);
                else
                    found.push_back(n);
                break;
            }
        }
        // The same set can be reached in different orders; sorting gives it one key in intern.
        std::sort(found.begin(), found.end());
        return matched;
    }

    // Every state id handed out before is void after this. found is left alone, since intern
    // stores it right after a drop, and drops lets step notice that one happened.
    void drop_states() {
        ++drops;
        states.clear();
        trans.clear();
        at_end.clear();
        ids.clear();
        first = kUnknown;
    }

    // The state of found (kMatched when it holds MATCH).
    std::int32_t intern(bool matched) {
        // A matched set gets no row: search stops at kMatched, so -2 is never used as an index.
        if (matched) return kMatched;
        std::string key(reinterpret_cast<const char *>(found.data()), found.size() * sizeof(int));
        const auto it = ids.find(key);
        if (it != ids.end()) return it->second;
        // Must come before id is taken, so that the new state gets 0 in the emptied cache.
        if (states.size() >= kMaxStates) drop_states();
        const std::int32_t id = static_cast<std::int32_t>(states.size());
        states.push_back(found);
        trans.resize(trans.size() + 256, kUnknown);
        at_end.push_back(-1);
        ids.emplace(std::move(key), id);
        return id;
    }

    std::int32_t first_state() {
        if (first == kUnknown) {
            const bool m = closure({start}, true, false);
            first = intern(m);
        }
        return first;
    }

    // The state after byte b in state s. The cache may be dropped on the
    // way: s is not used after.
    std::int32_t step(std::int32_t s, unsigned b) {
        // start joins every step, so a match may begin at any byte without restarting the search.
        // The closure below runs with bol false, so a path through ^ leads nowhere after the first
        // byte.
        std::vector<int> next{start};
        for (const int n : states[static_cast<std::size_t>(s)]) {
            const node &d = nodes[static_cast<std::size_t>(n)];
            if (d.op == N_SET && has(sets[static_cast<std::size_t>(d.set)], b)) next.push_back(d.out);
        }
        const bool m = closure(next, false, false);
        const std::uint64_t epoch = drops;
        const std::int32_t t = intern(m);
        // After a drop, s no longer names the state it did, and writing to its row could spoil the
        // new table or run past it. The transition is then not remembered; t is good either way.
        if (drops == epoch) trans[static_cast<std::size_t>(s) * 256 + b] = t;
        return t;
    }

    bool ends_matched(std::int32_t s) {
        std::int8_t &known = at_end[static_cast<std::size_t>(s)];
        if (known < 0) {
            std::vector<int> from;
            for (const int n : states[static_cast<std::size_t>(s)])
                if (nodes[static_cast<std::size_t>(n)].op == N_EOL) from.push_back(nodes[static_cast<std::size_t>(n)].out);
            const bool m = !from.empty() && closure(from, false, true);
            at_end[static_cast<std::size_t>(s)] = m ? 1 : 0;
            return m;
        }
        return known == 1;
    }

    int search(const unsigned char *s, std::size_t n) {
        // On an empty subject ^ and $ hold at the same place, so one closure opens both. The path
        // below would miss $^, because ends_matched does not let ^ pass.
        if (n == 0) return closure({start}, true, true) ? MATCH : NO_MATCH;
        std::int32_t st = first_state();
        if (st == kMatched) return MATCH;
        for (std::size_t i = 0; i < n; ++i) {
            // A known transition costs one lookup: state 3 on 'a' reads entry 3 * 256 + 97 = 865.
            // step runs only for entries not filled yet.
            std::int32_t t = trans[static_cast<std::size_t>(st) * 256 + s[i]];
            if (t == kUnknown) t = step(st, s[i]);
            if (t == kMatched) return MATCH;
            st = t;
        }
        return ends_matched(st) ? MATCH : NO_MATCH;
    }
};

ere::ere() = default;
ere::~ere() = default;

bool ere::compile(std::string_view pattern, std::string *error) {
    // The old expression goes first, so after any failure p_ is empty and search answers UNJUDGED.
    p_.reset();
    try {
        tree t;
        parser ps(pattern);
        if (!ps.run(&t, error)) return false;
        std::unique_ptr<impl> m(new impl);
        const int done = m->make(impl::N_MATCH, -1);
        m->start = m->emit(t, done);
        if (m->too_big) {
            *error = "expression too large";
            return false;
        }
        // closure indexes mark by node, so there must be one for every node; 0 differs from the
        // first gen, which is 1.
        m->mark.assign(m->nodes.size(), 0);
        p_ = std::move(m);
        return true;
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
        return false;
    }
}

int ere::search(const char *s, std::size_t n) {
    if (!p_) return UNJUDGED;
    try {
        return p_->search(reinterpret_cast<const unsigned char *>(s), n);
    } catch (const std::bad_alloc &) {
        // Memory may have run out between the pushes in intern, leaving states, trans and at_end
        // out of step. Dropping them all makes them agree again, and the next search rebuilds from
        // the nodes, which no search changes.
        p_->drop_states();
        return UNJUDGED;
    }
}

} // namespace zbshow
