#include "archive/ignore.h"

namespace kivo {

namespace {

// Outcomes of one matching attempt. The two abort outcomes tell the callers
// further up that trying more positions for their "*" cannot succeed either,
// which keeps patterns with many stars from taking exponential time.
enum class Wild { match, no_match, abort_all, abort_to_star_star };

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

// Matches text[t..] against pattern[p..]. With `path`, "*", "?" and classes
// never match '/', and "**" between slashes spans folders.
Wild wild_match(std::string_view pattern, size_t p, std::string_view text, size_t t, bool path) {
    size_t pn = pattern.size();
    size_t tn = text.size();
    for (; p < pn; ++p, ++t) {
        char pc = pattern[p];
        if (t >= tn && pc != '*') {
            return Wild::abort_all;
        }
        char tc = t < tn ? text[t] : '\0';
        switch (pc) {
            case '\\':
                // A backslash at the very end matches nothing.
                if (++p >= pn || tc != pattern[p]) {
                    return Wild::no_match;
                }
                continue;
            case '?':
                if (path && tc == '/') {
                    return Wild::no_match;
                }
                continue;
            case '[': {
                size_t close = 0;
                switch (match_class(pattern, p, static_cast<unsigned char>(tc), close)) {
                    case ClassResult::unclosed:
                        // An ordinary character.
                        if (tc != '[') {
                            return Wild::no_match;
                        }
                        continue;
                    case ClassResult::bad_name:
                        return Wild::abort_all;
                    case ClassResult::not_member:
                        return Wild::no_match;
                    case ClassResult::member:
                        if (path && tc == '/') {
                            return Wild::no_match;
                        }
                        p = close;
                        continue;
                }
                continue;
            }
            case '*': {
                bool spans_folders = !path;
                size_t first_star = p;
                if (++p < pn && pattern[p] == '*') {
                    while (++p < pn && pattern[p] == '*') {
                    }
                    bool at_start = first_star == 0 || pattern[first_star - 1] == '/';
                    bool at_end = p == pn || pattern[p] == '/' ||
                                  (pattern[p] == '\\' && p + 1 < pn && pattern[p + 1] == '/');
                    if (at_start && at_end) {
                        // "**/" may also stand for no folder at all.
                        if (p < pn && pattern[p] == '/' &&
                            wild_match(pattern, p + 1, text, t, path) == Wild::match) {
                            return Wild::match;
                        }
                        spans_folders = true;
                    } else {
                        spans_folders = false;
                    }
                }
                if (p == pn) {
                    if (!spans_folders && text.find('/', t) != std::string_view::npos) {
                        return Wild::no_match;
                    }
                    return Wild::match;
                }
                if (!spans_folders && pattern[p] == '/') {
                    // A single star before a slash covers the rest of one component.
                    size_t slash = text.find('/', t);
                    if (slash == std::string_view::npos) {
                        return Wild::no_match;
                    }
                    t = slash;
                    continue;
                }
                for (;;) {
                    if (t >= tn) {
                        break;
                    }
                    if (!is_glob_special(pattern[p])) {
                        // Skip ahead to the next occurrence of the literal that follows.
                        char literal = pattern[p];
                        while (t < tn && (spans_folders || text[t] != '/') && text[t] != literal) {
                            ++t;
                        }
                        if (t >= tn || text[t] != literal) {
                            return spans_folders ? Wild::abort_all : Wild::abort_to_star_star;
                        }
                    }
                    Wild rest = wild_match(pattern, p, text, t, path);
                    if (rest != Wild::no_match) {
                        if (!spans_folders || rest != Wild::abort_to_star_star) {
                            return rest;
                        }
                    } else if (!spans_folders && text[t] == '/') {
                        return Wild::abort_to_star_star;
                    }
                    ++t;
                }
                return Wild::abort_all;
            }
            default:
                if (tc != pc) {
                    return Wild::no_match;
                }
                continue;
        }
    }
    return t < tn ? Wild::no_match : Wild::match;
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
                matched = wild_match(text, 0, subject, 0, !pattern.basename_only) == Wild::match;
                break;
        }
        if (matched) {
            return !pattern.negative;
        }
    }
    return false;
}

}  // namespace kivo
