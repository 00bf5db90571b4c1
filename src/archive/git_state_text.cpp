/*
 * Turns a list of GitTreeState into line-based text and parses that text back. Writing escapes
 * each value and appends one row per field; reading splits a row at its tabs first, then unescapes
 * the pieces, and hands them to a dispatcher that fills the tree opened last. No state is shared
 * between calls, but the two directions depend on each other: the keys, the number of values and
 * their order must agree between git_state_to_text and read_field. A separate helper collects the
 * distinct file names the trees refer to.
 */
#include "archive/git_state_text.h"

#include <algorithm>
#include <cstdlib>

namespace kivo {

namespace {

// Written as the first row and compared whole on reading, so changing it makes every text written
// earlier unreadable.
constexpr std::string_view k_header = "kivo-git-state 1";

// Escaping '%' as well as the separators makes the result reversible: a literal "%09" in a value
// becomes "%2509" and does not come back as a tab.
std::string escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '\t':
                out += "%09";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Accepts any two hex digits after '%', not just the four codes escaped() writes: "%0D" gives 0 *
// 16 + 13 = 13, a carriage return.
Result<std::string> unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Both digits must lie inside the value: for "%0" the size is 2 and i + 2 is 2, so it is
        // refused before value[i + 2] is read.
        if (i + 2 >= value.size()) {
            return error("Unreadable git state: a cut escape");
        }
        int high = hex_digit(value[i + 1]);
        int low = hex_digit(value[i + 2]);
        if (high < 0 || low < 0) {
            return error("Unreadable git state: a bad escape");
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The key goes in unescaped, so it must hold no tab or newline; only the values may hold arbitrary
// text.
void line(std::string& text, std::string_view key, std::initializer_list<std::string_view> values) {
    text += key;
    for (std::string_view value : values) {
        text += '\t';
        text += escaped(value);
    }
    text += '\n';
}

void line_if(std::string& text, std::string_view key, std::string_view value) {
    if (!value.empty()) {
        line(text, key, {value});
    }
}

// Always returns at least one part, which lets the caller use parts[0] unchecked. Empty parts are
// kept, so a stash with an empty message still yields its two values.
std::vector<std::string_view> split_tabs(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t tab = text.find('\t', start);
        parts.push_back(text.substr(start, tab - start));
        if (tab == std::string_view::npos) {
            return parts;
        }
        start = tab + 1;
    }
}

Result<int64_t> number(const std::string& text) {
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must reach the end of the text, which refuses "12x". The empty text needs
    // its own test, because strtoll then stops at the start, which is also the end.
    if (text.empty() || end != text.c_str() + text.size() || value < 0) {
        return error("Unreadable git state: '" + text + "' is not a count");
    }
    return static_cast<int64_t>(value);
}

// Puts one line's values into the tree; false for a key of a later version.
Status read_field(GitTreeState& tree, std::string_view key, const std::vector<std::string>& v) {
    // Runs before any v[i] is used, so a row with too few values gives an error instead of an
    // out-of-range access.
    auto need = [&](size_t count) -> Status {
        if (v.size() != count) {
            return error("Unreadable git state: '" + std::string(key) + "' takes " +
                         std::to_string(count) + " values");
        }
        return {};
    };
    if (key == "head") {
        KIVO_TRY(need(1));
        tree.head_commit = v[0];
    } else if (key == "branch") {
        KIVO_TRY(need(1));
        tree.branch = v[0];
    } else if (key == "remote") {
        KIVO_TRY(need(2));
        tree.remotes.push_back({v[0], v[1]});
    } else if (key == "ref") {
        KIVO_TRY(need(2));
        tree.refs.push_back({v[0], v[1]});
    } else if (key == "upstream") {
        KIVO_TRY(need(3));
        tree.upstreams.push_back({v[0], v[1], v[2]});
    } else if (key == "stash") {
        KIVO_TRY(need(2));
        tree.stashes.push_back({v[0], v[1]});
    } else if (key == "staged") {
        KIVO_TRY(need(1));
        tree.staged_patch = v[0];
    } else if (key == "unstaged") {
        KIVO_TRY(need(1));
        tree.unstaged_patch = v[0];
    } else if (key == "bundle") {
        KIVO_TRY(need(1));
        tree.bundle = v[0];
    } else if (key == "bundle-key") {
        KIVO_TRY(need(1));
        tree.bundle_key = v[0];
    } else if (key == "counts") {
        KIVO_TRY(need(3));
        KIVO_TRY_ASSIGN(tree.unpushed_commits, number(v[0]));
        KIVO_TRY_ASSIGN(tree.branches_not_pushed, number(v[1]));
        KIVO_TRY_ASSIGN(tree.changed_files, number(v[2]));
    } else if (key == "note") {
        KIVO_TRY(need(1));
        tree.notes.push_back(v[0]);
    }
    // An unknown key reaches this point with nothing stored and counts as success.
    return {};
}

}  // namespace

std::string git_state_to_text(const std::vector<GitTreeState>& trees) {
    std::string text(k_header);
    text += '\n';
    for (const GitTreeState& tree : trees) {
        // Has to come before the tree's other rows, since the reader gives each field to the
        // latest "tree" row.
        line(text, "tree", {tree.relative_text});
        line_if(text, "head", tree.head_commit);
        line_if(text, "branch", tree.branch);
        for (const GitRemote& remote : tree.remotes) {
            line(text, "remote", {remote.name, remote.url});
        }
        for (const GitRef& ref : tree.refs) {
            line(text, "ref", {ref.name, ref.object});
        }
        for (const GitBranchUpstream& upstream : tree.upstreams) {
            line(text, "upstream", {upstream.branch, upstream.remote, upstream.merge});
        }
        for (const GitStash& stash : tree.stashes) {
            line(text, "stash", {stash.commit, stash.message});
        }
        line_if(text, "staged", tree.staged_patch);
        line_if(text, "unstaged", tree.unstaged_patch);
        line_if(text, "bundle", tree.bundle);
        line_if(text, "bundle-key", tree.bundle_key);
        // Written even when all three are zero, unlike the optional fields above, which are left
        // out when empty.
        line(text, "counts",
             {std::to_string(tree.unpushed_commits), std::to_string(tree.branches_not_pushed),
              std::to_string(tree.changed_files)});
        for (const std::string& note : tree.notes) {
            line(text, "note", {note});
        }
    }
    return text;
}

Result<std::vector<GitTreeState>> git_state_from_text(std::string_view text) {
    size_t first_end = text.find('\n');
    // Without a newline the whole text is compared, so a header alone is valid and gives an empty
    // list.
    if (text.substr(0, first_end) != k_header) {
        return error("Unreadable git state: it does not begin with '" + std::string(k_header) +
                     "'");
    }
    std::vector<GitTreeState> trees;
    std::string_view rest =
        first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 1);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view row = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (row.empty()) {
            continue;
        }
        std::vector<std::string_view> parts = split_tabs(row);
        std::vector<std::string> values;
        for (size_t i = 1; i < parts.size(); ++i) {
            // Unescaping after the split keeps an escaped tab inside its value. It also runs for
            // unknown keys, so a bad escape there still fails the whole text.
            KIVO_TRY_ASSIGN(std::string value, unescaped(parts[i]));
            values.push_back(std::move(value));
        }
        if (parts[0] == "tree") {
            if (values.size() != 1) {
                return error("Unreadable git state: 'tree' takes 1 value");
            }
            trees.emplace_back().relative_text = values[0];
            continue;
        }
        if (trees.empty()) {
            return error("Unreadable git state: a field before the first tree");
        }
        KIVO_TRY(read_field(trees.back(), parts[0], values));
    }
    return trees;
}

std::vector<std::string> stored_ids_of(const std::vector<GitTreeState>& trees) {
    std::vector<std::string> ids;
    for (const GitTreeState& tree : trees) {
        for (const std::string* id : {&tree.staged_patch, &tree.unstaged_patch, &tree.bundle}) {
            // Skips unset fields and names already collected, so two trees sharing one patch yield
            // it once, in order of first appearance.
            if (!id->empty() && std::find(ids.begin(), ids.end(), *id) == ids.end()) {
                ids.push_back(*id);
            }
        }
    }
    return ids;
}

}  // namespace kivo
