#include "archive/ignore.h"

#include <iterator>
#include <optional>
#include <vector>

namespace kivo {

namespace {

enum class ClassResult { member, not_member, unclosed, bad_name };

bool is_glob_special(char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

bool in_named_class(std::string_view name, unsigned char c, bool& known) {
    known = true;
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    bool graph = c >= 0x21 && c <= 0x7E;
    if (name == "alnum")
        return upper || lower || digit;
    if (name == "alpha")
        return upper || lower;
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return c < 0x20 || c == 0x7F;
    if (name == "digit")
        return digit;
    if (name == "graph")
        return graph;
    if (name == "lower")
        return lower;
    if (name == "print")
        return graph || c == ' ';
    if (name == "punct")
        return graph && !upper && !lower && !digit;
    if (name == "space")
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (name == "upper")
        return upper;
    if (name == "xdigit")
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    known = false;
    return false;
}

// Reads the bracket expression that opens at pattern[open] and tests `c`
// against it. On success `close` is the index of its closing ']'. The reading
// rules are git's: a ']' right after "[", "[!" or "[^" is a member, "\" quotes
// the next character, "a-z" is a byte range, "[:name:]" a named class.
ClassResult match_class(std::string_view pattern, size_t open, unsigned char c, size_t& close) {
    size_t n = pattern.size();
    auto at = [&](size_t i) -> unsigned char {
        return i < n ? static_cast<unsigned char>(pattern[i]) : 0;
    };
    size_t i = open + 1;
    unsigned char p = at(i);
    bool negated = p == '!' || p == '^';
    if (negated) {
        p = at(++i);
    }
    unsigned char previous = 0;
    bool member = false;
    do {
        if (i >= n) {
            return ClassResult::unclosed;
        }
        if (p == '\\') {
            p = at(++i);
            if (i >= n) {
                return ClassResult::unclosed;
            }
            member = member || c == p;
        } else if (p == '-' && previous != 0 && i + 1 < n && pattern[i + 1] != ']') {
            p = at(++i);
            if (p == '\\') {
                p = at(++i);
                if (i >= n) {
                    return ClassResult::unclosed;
                }
            }
            member = member || (c >= previous && c <= p);
            p = 0;  // a range cannot start another range
        } else if (p == '[' && at(i + 1) == ':') {
            size_t name_start = i + 2;
            size_t end = name_start;
            while (end < n && pattern[end] != ']') {
                ++end;
            }
            if (end >= n) {
                return ClassResult::unclosed;
            }
            if (end == name_start || pattern[end - 1] != ':') {
                // Not a named class: the '[' is an ordinary member.
                member = member || c == '[';
            } else {
                bool known = false;
                bool in_class =
                    in_named_class(pattern.substr(name_start, end - 1 - name_start), c, known);
                if (!known) {
                    return ClassResult::bad_name;
                }
                member = member || in_class;
                i = end;
                p = 0;
            }
        } else {
            member = member || c == p;
        }
        previous = p;
        p = at(++i);
    } while (i >= n || p != ']');
    close = i;
    return member != negated ? ClassResult::member : ClassResult::not_member;
}

// Matches a text against a pattern. With `path`, "*", "?" and classes never
// match '/', and "**" between slashes spans folders.
//
// Each star tries every length for what it covers, so plain backtracking takes
// exponential time on patterns with many stars. The answer for a pattern
// position and a text position never changes, though: remembering it bounds
// the work by the product of the two lengths times their sum.
bool has_two_star_runs(std::string_view pattern) {
    size_t star = pattern.find('*');
    if (star == std::string_view::npos) {
        return false;
    }
    size_t after = pattern.find_first_not_of('*', star);
    return after != std::string_view::npos && pattern.find('*', after) != std::string_view::npos;
}

class WildMatch {
  public:
    WildMatch(std::string_view pattern, std::string_view text, bool path)
        : m_pattern(pattern), m_text(text), m_path(path), m_remember(has_two_star_runs(pattern)) {}

    bool matches() { return match(0, 0); }

  private:
    enum : signed char { k_unknown = -1, k_no = 0, k_yes = 1 };

    bool match(size_t p, size_t t);
    bool match_from_star(size_t p, size_t t);
    bool match_from_star_uncached(size_t p, size_t t);

    std::string_view m_pattern;
    std::string_view m_text;
    bool m_path;
    bool m_remember;                  // one run of stars alone cannot repeat work
    std::vector<signed char> m_memo;  // by the position of a run of stars and a text position
};

bool WildMatch::match(size_t p, size_t t) {
    size_t pn = m_pattern.size();
    size_t tn = m_text.size();
    for (; p < pn; ++p, ++t) {
        char pc = m_pattern[p];
        if (pc == '*') {
            return match_from_star(p, t);
        }
        if (t >= tn) {
            return false;
        }
        char tc = m_text[t];
        switch (pc) {
            case '\\':
                // A backslash at the very end matches nothing.
                if (++p >= pn || tc != m_pattern[p]) {
                    return false;
                }
                continue;
            case '?':
                if (m_path && tc == '/') {
                    return false;
                }
                continue;
            case '[': {
                size_t close = 0;
                switch (match_class(m_pattern, p, static_cast<unsigned char>(tc), close)) {
                    case ClassResult::unclosed:
                        // An ordinary character.
                        if (tc != '[') {
                            return false;
                        }
                        continue;
                    case ClassResult::bad_name:
                        // Every way to match passes this class, so nothing matches.
                    case ClassResult::not_member:
                        return false;
                    case ClassResult::member:
                        if (m_path && tc == '/') {
                            return false;
                        }
                        p = close;
                        continue;
                }
                continue;
            }
            default:
                if (tc != pc) {
                    return false;
                }
                continue;
        }
    }
    return t >= tn;
}

// `p` is at the first star of a run of stars.
bool WildMatch::match_from_star(size_t p, size_t t) {
    if (!m_remember) {
        return match_from_star_uncached(p, t);
    }
    size_t tn = m_text.size();
    if (m_memo.empty()) {
        m_memo.assign((m_pattern.size() + 1) * (tn + 1), k_unknown);
    }
    signed char& known = m_memo[p * (tn + 1) + t];
    if (known == k_unknown) {
        known = match_from_star_uncached(p, t) ? k_yes : k_no;
    }
    return known == k_yes;
}

bool WildMatch::match_from_star_uncached(size_t p, size_t t) {
    size_t pn = m_pattern.size();
    size_t tn = m_text.size();
    bool spans_folders = !m_path;
    size_t first_star = p;
    if (++p < pn && m_pattern[p] == '*') {
        while (++p < pn && m_pattern[p] == '*') {
        }
        bool at_start = first_star == 0 || m_pattern[first_star - 1] == '/';
        bool at_end = p == pn || m_pattern[p] == '/' ||
                      (m_pattern[p] == '\\' && p + 1 < pn && m_pattern[p + 1] == '/');
        if (at_start && at_end) {
            // "**/" may also stand for no folder at all.
            if (p < pn && m_pattern[p] == '/' && match(p + 1, t)) {
                return true;
            }
            spans_folders = true;
        } else {
            spans_folders = false;
        }
    }
    if (p == pn) {
        return spans_folders || m_text.find('/', t) == std::string_view::npos;
    }
    if (!spans_folders && m_pattern[p] == '/') {
        // A single star before a slash covers the rest of one component.
        size_t slash = m_text.find('/', t);
        return slash != std::string_view::npos && match(p, slash);
    }
    // What follows the stars is not a star, so it needs at least one character.
    for (size_t next = t; next < tn; ++next) {
        char tc = m_text[next];
        char pc = m_pattern[p];
        bool can_start_here = is_glob_special(pc) || tc == pc;
        if (can_start_here && match(p, next)) {
            return true;
        }
        if (!spans_folders && tc == '/') {
            return false;
        }
    }
    return false;
}

// Git drops trailing spaces of a line unless a backslash quotes them.
std::string_view without_trailing_spaces(std::string_view line) {
    size_t end = line.size();
    size_t last_space = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (last_space == std::string_view::npos) {
                last_space = i;
            }
            continue;
        }
        if (line[i] == '\\' && ++i >= line.size()) {
            return line;
        }
        last_space = std::string_view::npos;
    }
    if (last_space != std::string_view::npos) {
        end = last_space;
    }
    return line.substr(0, end);
}

}  // namespace

Status IgnoreMatcher::add(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) {
        return error("a pattern cannot hold a NUL character");
    }
    std::string_view text = without_trailing_spaces(line);
    Pattern pattern{};
    if (!text.empty() && text.front() == '!') {
        pattern.negative = true;
        text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '/') {
        pattern.directory_only = true;
        text.remove_suffix(1);
    }
    pattern.basename_only = text.find('/') == std::string_view::npos;
    if (!pattern.basename_only && text.front() == '/') {
        text.remove_prefix(1);
    }
    auto has_special = [](std::string_view s) {
        for (char c : s) {
            if (is_glob_special(c)) {
                return true;
            }
        }
        return false;
    };
    if (!has_special(text)) {
        pattern.kind = Kind::literal;
    } else if (pattern.basename_only && text.front() == '*' && !has_special(text.substr(1))) {
        pattern.kind = Kind::ends_with;
    } else {
        pattern.kind = Kind::wildcard;
    }
    pattern.text = std::string(text);
    m_patterns.push_back(std::move(pattern));
    return {};
}

bool IgnoreMatcher::is_excluded(std::string_view relative_path, bool is_directory) const {
    std::optional<size_t> index = last_match(relative_path, is_directory);
    return index && !m_patterns[*index].negative;
}

std::optional<size_t> IgnoreMatcher::last_match(std::string_view relative_path,
                                                bool is_directory) const {
    size_t slash = relative_path.rfind('/');
    std::string_view basename =
        slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
    for (auto it = m_patterns.rbegin(); it != m_patterns.rend(); ++it) {
        const Pattern& pattern = *it;
        if (pattern.directory_only && !is_directory) {
            continue;
        }
        std::string_view subject = pattern.basename_only ? basename : relative_path;
        std::string_view text = pattern.text;
        bool matched = false;
        switch (pattern.kind) {
            case Kind::literal:
                matched = subject == text;
                break;
            case Kind::ends_with:
                matched = subject.size() >= text.size() - 1 && subject.ends_with(text.substr(1));
                break;
            case Kind::wildcard:
                matched = WildMatch(text, subject, !pattern.basename_only).matches();
                break;
        }
        if (matched) {
            return static_cast<size_t>(std::distance(it, m_patterns.rend()) - 1);
        }
    }
    return std::nullopt;
}

}  // namespace kivo
