#include "archive/discovery.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "archive/archive_folder.h"
#include "archive/default_ignore.h"
#include "archive/ignore.h"
#include "archive/regenerable.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/new_file.h"
#include "platform/os_error.h"
#include "platform/path_style.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kivo {

namespace {

using TrackedSet = std::unordered_set<std::string>;

constexpr std::string_view k_ignore_file_name = ".kivo.ignore";
constexpr std::string_view k_utf8_byte_order_mark = "\xEF\xBB\xBF";
// A CACHEDIR.TAG holds the signature and a few lines of comment.
constexpr uint64_t k_cachedir_tag_limit = 64 * 1024;
// Far beyond any hand-written list of patterns.
constexpr uint64_t k_ignore_file_limit = 16 * 1024 * 1024;

// The tracked set that applies to a folder, and where its paths start.
struct GitContext {
    const TrackedSet* tracked = nullptr;  // none: no git context
    size_t prefix_length = 0;             // length of the context folder's relative text and '/'
};

// Calls `line` for every line of `text`, split at line feeds, a carriage
// return before the line feed dropped.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& line) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view current = text.substr(start, end - start);
        if (!current.empty() && current.back() == '\r') {
            current.remove_suffix(1);
        }
        line(current);
        start = next;
    }
}

// True for a line that holds no pattern: blank, or a comment. Configured
// patterns follow the same rule as the lines of .kivo.ignore.
bool is_blank_or_comment(std::string_view line) {
    std::string_view text = trim(line);
    return text.empty() || text.front() == '#';
}

// The versions folder's name, also in another letter case where the file
// system ignores case (a ".KIVO-VERSIONS" would land in the same folder).
bool is_versions_folder_name(std::string_view name) {
    if (native_path_style() != PathStyle::Windows) {
        return name == k_versions_folder_name;
    }
    return name.size() == k_versions_folder_name.size() &&
           std::equal(name.begin(), name.end(), k_versions_folder_name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Git's failure in a folder with a .git entry: the folder is then walked as a
// plain folder, so more files are archived than the user may expect. A git
// that cannot be started fails every folder alike, so its line names none.
std::string git_failure_line(const fs::path& folder, const Error& failure) {
    if (failure.kind == ErrorKind::not_found) {
        return "Warning: " + failure.text +
               "; folders with a .git entry are archived whole, as plain folders";
    }
    return std::string(k_git_failure_warning) + " of '" + shown_path(folder) +
           "': " + failure.text + "; folders where git fails are archived whole, as plain folders";
}

bool is_root_only_name(std::string_view name) {
    return name == k_catalog_file_name || name == "kivo.toml" || name == k_ignore_file_name;
}

// Where the patterns came from: the global ones first, then the lines of
// .kivo.ignore, in the matcher's order.
struct PatternSources {
    size_t global_count = 0;
    std::vector<std::string> texts;   // one per pattern, for reports: place and pattern
    std::vector<std::string> quoted;  // one per pattern: place and the pattern in quotes
};

// How the walk treats what is below a folder.
struct Layer {
    bool regenerable = true;  // regenerable entries are left out
    bool reincluded = false;  // a .kivo.ignore "!" line names this folder
};

class Walker {
  public:
    Walker(const IgnoreMatcher& filter, const PatternSources& sources, const fs::path& skip_folder,
           const LineSink& warn, std::vector<std::string>* unreadable_folders,
           std::vector<LeftOutEntry>* left_out, RelativeTextList& result,
           std::vector<std::string>* git_refused = nullptr)
        : m_filter(filter),
          m_sources(sources),
          m_skip_folder(skip_folder),
          m_warn(warn),
          m_unreadable_folders(unreadable_folders),
          m_left_out(left_out),
          m_git_refused(git_refused),
          m_result(result) {}

    // Walks one folder; `relative_text` names it relative to the root ('/'
    // between components; empty for the root itself).
    Status walk_directory(const fs::path& folder, const std::string& relative_text,
                          GitContext context, Layer layer);

    // Every working tree whose tracked files the walk reads goes into `trees`.
    void collect_git_trees(std::vector<std::string>* trees) { m_git_trees = trees; }
    void add_git_tree(const std::string& relative_text) {
        if (m_git_trees != nullptr) {
            m_git_trees->push_back(relative_text);
        }
    }

    // Keeps a tracked set alive for the whole walk and returns a context for it.
    GitContext own(TrackedSet tracked, size_t prefix_length) {
        m_tracked_sets.push_back(std::make_unique<TrackedSet>(std::move(tracked)));
        return GitContext{m_tracked_sets.back().get(), prefix_length};
    }

    // Whether an entry is left out: the lines of .kivo.ignore decide when one
    // matches, so a "!" line always wins; otherwise a regenerable entry
    // (`regenerable_reason` set) is left out, and then the global patterns
    // decide. Records the entry in the report list when it is left out.
    // `reincluded` tells whether a .kivo.ignore "!" line named the entry.
    bool leaves_out(const std::string& entry_text, bool is_directory,
                    std::optional<std::string_view> regenerable_reason, bool& reincluded);

    // The marker among a folder's entries that makes it regenerable, if any.
    // Only a CACHEDIR.TAG is read, and only as a small regular file; one that
    // cannot be read counts as absent.
    RegenerableMarker marker_in(const fs::path& folder,
                                const std::vector<FolderEntry>& entries) const;

    // The pattern that last left an entry out.
    size_t last_pattern() const { return m_last_pattern; }

    // The tracked set of a folder with a .git entry; when git fails there,
    // the warning and the folder's relative text in the refused list.
    std::optional<GitContext> read_tracked(const fs::path& folder,
                                           const std::string& relative_text) {
        Result<TrackedSet> tracked = list_tracked_files(folder);
        if (tracked) {
            add_git_tree(relative_text);
            return own(std::move(tracked.value()),
                       relative_text.empty() ? 0 : relative_text.size() + 1);
        }
        warn(git_failure_line(folder, Error{tracked.error(), tracked.kind()}));
        if (m_git_refused != nullptr) {
            m_git_refused->push_back(relative_text);
        }
        return std::nullopt;
    }

  private:
    void warn(const std::string& line) const {
        if (m_warn) {
            m_warn(line);
        }
    }

    // Costs nothing when no report is asked for. `entry_text` holds the raw
    // name bytes; the report holds its relative path text.
    void record(LeftOutEntry::Kind kind, const std::string& entry_text, bool is_folder,
                std::string_view source) const {
        if (m_left_out != nullptr) {
            m_left_out->push_back(
                LeftOutEntry{kind, name_to_text(entry_text), is_folder, std::string(source)});
        }
    }

    const IgnoreMatcher& m_filter;
    const PatternSources& m_sources;
    const fs::path& m_skip_folder;  // empty: none
    const LineSink& m_warn;
    std::vector<std::string>* m_unreadable_folders;  // may be null
    std::vector<LeftOutEntry>* m_left_out;           // may be null
    std::vector<std::string>* m_git_refused;         // may be null
    std::vector<std::string>* m_git_trees = nullptr;
    size_t m_last_pattern = 0;
    RelativeTextList& m_result;  // '/' between components
    std::vector<std::unique_ptr<TrackedSet>> m_tracked_sets;
};

bool Walker::leaves_out(const std::string& entry_text, bool is_directory,
                        std::optional<std::string_view> regenerable_reason, bool& reincluded) {
    reincluded = false;
    std::optional<size_t> match;
    if (!m_filter.empty()) {
        match = m_filter.last_match(entry_text, is_directory);
    }
    if (match && *match >= m_sources.global_count) {
        if (m_filter.is_negative(*match)) {
            reincluded = true;
            return false;
        }
        m_last_pattern = *match;
        record(LeftOutEntry::Kind::pattern, entry_text, is_directory, m_sources.texts[*match]);
        return true;
    }
    if (regenerable_reason) {
        record(LeftOutEntry::Kind::regenerable, entry_text, is_directory, *regenerable_reason);
        return true;
    }
    if (match && !m_filter.is_negative(*match)) {
        m_last_pattern = *match;
        record(LeftOutEntry::Kind::pattern, entry_text, is_directory, m_sources.texts[*match]);
        return true;
    }
    return false;
}

RegenerableMarker Walker::marker_in(const fs::path& folder,
                                    const std::vector<FolderEntry>& entries) const {
    for (const FolderEntry& entry : entries) {
        // The markers' names are 10, 12 and 14 characters long: most names
        // are passed over without making a text of them.
        const size_t length = entry.name.native().size();
        if (entry.kind != FolderEntry::Kind::regular ||
            (length != 10 && length != 12 && length != 14)) {
            continue;
        }
        RegenerableMarker marker = regenerable_marker(path_to_raw_text(entry.name));
        if (marker == RegenerableMarker::none) {
            continue;
        }
        if (marker == RegenerableMarker::cachedir_tag) {
            Result<std::string> content =
                read_regular_file(folder / entry.name, k_cachedir_tag_limit);
            if (!content || !is_cachedir_tag(content.value())) {
                continue;
            }
        }
        return marker;
    }
    return RegenerableMarker::none;
}

Status Walker::walk_directory(const fs::path& folder, const std::string& relative_text,
                              GitContext context, Layer layer) {
    bool is_root = relative_text.empty();
    // A nested repository is judged by its own tracked set; when its git
    // fails, the enclosing one still applies.
    if (!is_root && can_examine(folder / ".git")) {
        if (std::optional<GitContext> own_context = read_tracked(folder, relative_text)) {
            context = *own_context;
        }
    }

    auto entries = list_folder(folder);
    if (!entries && !is_root) {
        // One folder the OS refuses fails only itself, and so does one that
        // vanished since its parent was listed; both are counted.
        if (is_absent(folder)) {
            warn("Warning: Skipping '" + shown_path(folder) +
                 "': the folder vanished before it could be archived");
            record(LeftOutEntry::Kind::vanished, relative_text, true, {});
            return {};
        }
        warn("Warning: Skipping '" + shown_path(folder) +
             "': the folder could not be read: " + entries.error());
        record(LeftOutEntry::Kind::unreadable, relative_text, true, entries.error());
        if (m_unreadable_folders != nullptr) {
            m_unreadable_folders->push_back(name_to_text(relative_text));
        }
        return {};
    }
    if (!entries) {
        return error("Failed to read directory '" + path_to_text(folder) + "': " + entries.error());
    }
    // The root itself is never left out, whatever it holds.
    if (!is_root && layer.regenerable) {
        RegenerableMarker marker = marker_in(folder, *entries);
        if (marker != RegenerableMarker::none) {
            if (!layer.reincluded) {
                record(LeftOutEntry::Kind::regenerable, relative_text, true,
                       regenerable_marker_reason(marker));
                return {};
            }
            // Kept on the person's word: all of it, as it is.
            layer.regenerable = false;
        }
    }
    for (const FolderEntry& entry : *entries) {
        if (entry.kind == FolderEntry::Kind::link) {
            if (m_left_out != nullptr) {
                std::string link_name = path_to_raw_text(entry.name);
                record(LeftOutEntry::Kind::link,
                       is_root ? link_name : relative_text + "/" + link_name, false, {});
            }
            continue;
        }
        // The type comes from the listing itself where the platform gives it.
        bool is_directory = entry.kind == FolderEntry::Kind::directory;
        const fs::path& name = entry.name;
        const fs::path entry_path = folder / name;
        // Raw, so that git's names compare byte for byte.
        std::string name_text = path_to_raw_text(name);
        std::string entry_text = is_root ? name_text : relative_text + "/" + name_text;

        if (is_root && is_root_only_name(name_text)) {
            continue;
        }
        std::optional<std::string_view> regenerable;
        if (layer.regenerable && (is_directory || entry.kind == FolderEntry::Kind::regular)) {
            regenerable = is_directory ? regenerable_folder_reason(name_text)
                                       : regenerable_file_reason(name_text);
        }
        bool reincluded = false;
        if (leaves_out(entry_text, is_directory, regenerable, reincluded)) {
            continue;
        }
        if (is_root && is_versions_folder_name(name_text)) {
            warn("Warning: Skipping '" + escape_invalid_utf8(name_text) +
                 "': the name is reserved for the archive's own use");
            continue;
        }
        if (is_directory) {
            if (name_text == ".git" || (!m_skip_folder.empty() && entry_path == m_skip_folder)) {
                continue;
            }
            Layer below{layer.regenerable && !(reincluded && regenerable), reincluded};
            Status walked = walk_directory(entry_path, entry_text, context, below);
            if (!walked) {
                return walked;
            }
            continue;
        }
        // Only regular files: a pipe or a device would block or never end when
        // read. Such an entry is no file a run can keep, so it is counted.
        if (entry.kind != FolderEntry::Kind::regular) {
            warn("Warning: Skipping '" + shown_path(entry_path) +
                 "': it is not a regular file (a FIFO, socket or device)");
            record(LeftOutEntry::Kind::not_regular, entry_text, false, {});
            continue;
        }
        if (context.tracked != nullptr) {
            bool tracked =
                context.prefix_length == 0
                    ? context.tracked->contains(entry_text)
                    : context.tracked->contains(entry_text.substr(context.prefix_length));
            if (tracked) {
                continue;
            }
        }
        m_result.push_back(name_to_text(entry_text));
    }
    return {};
}

// The archive folder as the walk will meet it, or empty when it cannot be met.
fs::path canonical_skip_folder(const fs::path& skip_folder) {
    if (skip_folder.empty()) {
        return {};
    }
    // A folder that does not exist is never met in the walk. One that the
    // system cannot resolve (Wine cannot past 260 characters) is still known
    // by its absolute name.
    Result<fs::path> canonical = canonical_path(skip_folder);
    if (canonical) {
        return canonical.value();
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(skip_folder, ec);
    return ec ? fs::path() : absolute.lexically_normal();
}

// The text of .kivo.ignore: the file's, written first with the default content
// when nothing at all is at its name (a dangling link included, so the default
// is never written through a link to a place outside the repository).
Result<std::string> read_ignore_file(const fs::path& ignore_path, bool write_default) {
    bool missing = is_absent(ignore_path);
    if (missing && !write_default) {
        return std::string(k_default_ignore_content);
    }
    if (missing) {
        Status written = write_new_file(ignore_path, k_default_ignore_content);
        if (!written) {
            return error("Failed to create default .kivo.ignore: " + written.error());
        }
    }
    // Only a regular file, and a bounded one: a FIFO put at the name would
    // stall the run, a link to a device would never end.
    Result<std::string> content = read_regular_file(ignore_path, k_ignore_file_limit);
    if (!content) {
        return error("Failed to read .kivo.ignore: " + content.error());
    }
    if (!is_valid_utf8(content.value())) {
        return error("Failed to read .kivo.ignore: the file is not valid UTF-8 text");
    }
    return content;
}

}  // namespace

bool is_missed(LeftOutEntry::Kind kind) {
    switch (kind) {
        case LeftOutEntry::Kind::unreadable:
        case LeftOutEntry::Kind::vanished:
        case LeftOutEntry::Kind::not_regular:
            return true;
        case LeftOutEntry::Kind::regenerable:
        case LeftOutEntry::Kind::pattern:
        case LeftOutEntry::Kind::link:
            break;
    }
    return false;
}

MissedCounts count_missed(const std::vector<LeftOutEntry>& left_out) {
    MissedCounts counts;
    for (const LeftOutEntry& entry : left_out) {
        switch (entry.kind) {
            case LeftOutEntry::Kind::unreadable:
                ++(entry.is_folder ? counts.unreadable_folders : counts.unreadable_files);
                break;
            case LeftOutEntry::Kind::vanished:
                ++(entry.is_folder ? counts.vanished_folders : counts.vanished_files);
                break;
            case LeftOutEntry::Kind::not_regular:
                ++counts.not_regular;
                break;
            case LeftOutEntry::Kind::regenerable:
            case LeftOutEntry::Kind::pattern:
            case LeftOutEntry::Kind::link:
                break;
        }
    }
    return counts;
}

std::string generic_relative_text(std::string_view text) {
    std::string generic(text);
    std::replace(generic.begin(), generic.end(), static_cast<char>(fs::path::preferred_separator),
                 '/');
    return generic;
}

Result<std::unordered_set<std::string>> list_tracked_files(const fs::path& folder) {
    // NUL-separated names are never quoted, whatever core.quotepath says.
    ProcessOptions options;
    options.working_folder = folder;
    if (can_examine(folder / ".git")) {
        // A .git that git cannot read must fail, not let git take the
        // repository of a folder above for this one's.
        options.environment["GIT_CEILING_DIRECTORIES"] = path_to_text(folder.parent_path());
    }
    Result<ProcessOutput> run = run_process("git", {"ls-files", "-z", "-c", "-d", "-m"}, options);
    if (!run) {
        return error(ErrorKind::not_found, "Failed to execute git command: " + run.error());
    }
    if (run->exit_code != 0) {
        // Git's reason is its first line; what follows is advice for a shell.
        const std::string said = to_valid_utf8(run->err);
        return error("git ls-files failed: " +
                     escape_unprintable(trim(said.substr(0, said.find('\n')))));
    }
    TrackedSet tracked;
    std::string_view out = run->out;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\0', start);
        if (end == std::string_view::npos) {
            end = out.size();
        }
        if (end > start) {
            tracked.emplace(out.substr(start, end - start));
        }
        start = end + 1;
    }
    return tracked;
}

namespace {

// The patterns in force: the global ones, then the lines of .kivo.ignore.
Status build_filter(const std::vector<std::string>& global_patterns,
                    std::string_view ignore_content, IgnoreMatcher& filter,
                    PatternSources& sources) {
    for (const std::string& pattern : global_patterns) {
        if (is_blank_or_comment(pattern)) {
            continue;
        }
        Status added = filter.add(pattern);
        if (!added) {
            return error("Failed to parse global exclude pattern '" + pattern +
                         "': " + added.error());
        }
        sources.texts.push_back("kivo.toml global_exclude " + std::string(trim(pattern)));
        sources.quoted.push_back("kivo.toml global_exclude \"" + std::string(trim(pattern)) + "\"");
    }
    sources.global_count = sources.texts.size();
    std::string_view text = ignore_content;
    // Editors on Windows may start the file with a byte order mark; git skips it too.
    if (text.starts_with(k_utf8_byte_order_mark)) {
        text.remove_prefix(k_utf8_byte_order_mark.size());
    }
    Status parsed;
    size_t line_number = 0;
    for_each_line(text, [&](std::string_view raw_line) {
        ++line_number;
        if (!parsed || is_blank_or_comment(raw_line)) {
            return;
        }
        std::string_view line = trim(raw_line);
        Status added = filter.add(line);
        if (!added) {
            parsed = error("Failed to parse line '" + std::string(line) +
                           "' in .kivo.ignore: " + added.error());
            return;
        }
        const std::string place =
            std::string(k_ignore_file_name) + ":" + std::to_string(line_number);
        sources.texts.push_back(place + " " + std::string(line));
        sources.quoted.push_back(place + " \"" + std::string(line) + "\"");
    });
    return parsed;
}

// The global patterns, then the repository's .kivo.ignore (written with its
// default lines when nothing is at that name and `write_default` is set).
Status load_filter(const fs::path& root, const std::vector<std::string>& global_patterns,
                   bool write_default, IgnoreMatcher& filter, PatternSources& sources) {
    Result<std::string> content = read_ignore_file(root / k_ignore_file_name, write_default);
    KIVO_TRY(content);
    return build_filter(global_patterns, content.value(), filter, sources);
}

// The walk behind both forms of the result: texts with '/' between components.
Result<RelativeTextList> discover_texts(const std::string& repository_path,
                                        const std::vector<std::string>& global_patterns,
                                        const DiscoveryOptions& options) {
    Result<fs::path> root = canonical_path(path_from_text(repository_path));
    if (!root) {
        return error("Invalid repository path: " + root.error());
    }
    fs::path skip_folder = canonical_skip_folder(options.skip_folder);
    if (!skip_folder.empty()) {
        std::optional<fs::path> below = path_below(root.value(), skip_folder);
        if (below && below->empty()) {
            // The repository is the archive folder itself: nothing in it is its own.
            return RelativeTextList();
        }
        // The walk meets the archive folder, if at all, as the root joined
        // with names: in that form it is recognised whatever form the system
        // gave each of the two in.
        skip_folder = below ? root.value() / *below : fs::path();
    }
    IgnoreMatcher filter;
    PatternSources sources;
    KIVO_TRY(
        load_filter(root.value(), global_patterns, options.write_default_ignore, filter, sources));

    RelativeTextList result;
    Walker walker(filter, sources, skip_folder, options.warn, options.unreadable_folders,
                  options.left_out, result, options.git_refused);
    walker.collect_git_trees(options.git_trees);
    GitContext context;
    if (can_examine(root.value() / ".git")) {
        if (std::optional<GitContext> own_context = walker.read_tracked(root.value(), "")) {
            context = *own_context;
        }
    }
    Status walked = walker.walk_directory(root.value(), std::string(), context,
                                          Layer{!options.keep_regenerable, false});
    KIVO_TRY(walked);
    result.shrink_to_fit();
    return result;
}

}  // namespace

Result<PathDecision> explain_path(const std::string& repository_path,
                                  const std::vector<std::string>& global_patterns,
                                  bool keep_regenerable, const std::string& path) {
    Result<fs::path> root = canonical_path(path_from_text(repository_path));
    if (!root) {
        return error("Invalid repository path: " + root.error());
    }
    IgnoreMatcher filter;
    PatternSources sources;
    KIVO_TRY(load_filter(root.value(), global_patterns, false, filter, sources));

    PathDecision decision;
    fs::path given = path_from_text(path);
    std::optional<fs::path> relative;
    if (given.is_absolute()) {
        Result<fs::path> parent = canonical_path(given.lexically_normal().parent_path());
        if (parent) {
            relative =
                path_below(root.value(), parent.value() / given.lexically_normal().filename());
        }
    } else {
        relative = given.lexically_normal();
    }
    if (!relative || relative->empty() || *relative == "." || relative->begin()->string() == "..") {
        return decision;
    }

    RelativeTextList unused;
    const fs::path no_skip;
    const LineSink no_warn;
    std::vector<LeftOutEntry> left_out;
    Walker walker(filter, sources, no_skip, no_warn, nullptr, &left_out, unused);
    Layer layer{!keep_regenerable, false};
    fs::path current = root.value();
    std::string text;
    std::vector<fs::path> components;
    for (const fs::path& component : *relative) {
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
    }
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string name = path_to_raw_text(components[i]);
        const std::string entry_text = text.empty() ? name : text + "/" + name;
        const fs::path entry_path = current / components[i];
        const bool last = i + 1 == components.size();
        if (is_link(entry_path)) {
            decision.kind = PathDecision::Kind::link;
            return decision;
        }
        Result<FileInfo> info = file_info(entry_path, LinkPolicy::refuse);
        const bool is_directory = info ? info->kind == FileInfo::Kind::directory : !last;
        std::optional<std::string_view> regenerable;
        if (layer.regenerable) {
            regenerable =
                is_directory ? regenerable_folder_reason(name) : regenerable_file_reason(name);
        }
        bool reincluded = false;
        if (walker.leaves_out(entry_text, is_directory, regenerable, reincluded)) {
            if (left_out.back().kind == LeftOutEntry::Kind::regenerable) {
                decision.kind = PathDecision::Kind::regenerable;
                decision.detail =
                    left_out.back().source + " at " + entry_text + (is_directory ? "/" : "");
                return decision;
            }
            decision.kind = PathDecision::Kind::pattern;
            decision.detail = sources.quoted[walker.last_pattern()];
            return decision;
        }
        Layer below{layer.regenerable && !(reincluded && regenerable), reincluded};
        if (is_directory && info && below.regenerable) {
            if (Result<std::vector<FolderEntry>> entries = list_folder(entry_path); entries) {
                RegenerableMarker marker = walker.marker_in(entry_path, *entries);
                if (marker != RegenerableMarker::none && !reincluded) {
                    decision.kind = PathDecision::Kind::regenerable;
                    decision.detail =
                        std::string(regenerable_marker_reason(marker)) + " at " + entry_text + "/";
                    return decision;
                }
                if (marker != RegenerableMarker::none) {
                    below.regenerable = false;
                }
            }
        }
        layer = below;
        text = entry_text;
        current = entry_path;
    }
    // Below a name that does not exist only the patterns could say more.
    Result<FileInfo> info = file_info(current, LinkPolicy::refuse);
    if (!info ||
        (info->kind != FileInfo::Kind::regular && info->kind != FileInfo::Kind::directory)) {
        return decision;
    }
    if (text == ".git" || (text.find('/') == std::string::npos && is_root_only_name(text)) ||
        (text.find('/') == std::string::npos && is_versions_folder_name(text))) {
        // Kivo's own files and git's folder: never archived, so not archived
        // by any rule a person sets.
        return decision;
    }
    decision.kind = PathDecision::Kind::archived;
    if (can_examine(root.value() / ".git")) {
        if (Result<TrackedSet> tracked = list_tracked_files(root.value());
            tracked && tracked->contains(text)) {
            decision.kind = PathDecision::Kind::tracked;
        }
    }
    return decision;
}

Result<std::vector<fs::path>> discover_local_files(const std::string& repository_path,
                                                   const std::vector<std::string>& global_patterns,
                                                   const DiscoveryOptions& options) {
    Result<RelativeTextList> texts = discover_texts(repository_path, global_patterns, options);
    KIVO_TRY(texts);
    std::vector<fs::path> paths;
    paths.reserve(texts->size());
    for (size_t i = 0; i < texts->size(); ++i) {
        paths.push_back(path_from_name_text((*texts)[i]));
    }
    return paths;
}

Result<RelativeTextList> discover_run_files(
    const std::string& repository_path, const std::string& target_dir,
    const std::vector<std::string>& global_patterns, const LineSink& warn,
    bool write_default_ignore, std::vector<std::string>* unreadable_folders, bool keep_regenerable,
    std::vector<LeftOutEntry>* left_out, std::vector<std::string>* git_refused,
    std::vector<std::string>* git_trees) {
    if (!can_examine(path_from_text(repository_path))) {
        return error("Repository source path '" + repository_path + "' does not exist");
    }
    DiscoveryOptions options;
    options.skip_folder = path_from_text(target_dir);
    options.warn = warn;
    options.write_default_ignore = write_default_ignore;
    options.unreadable_folders = unreadable_folders;
    options.keep_regenerable = keep_regenerable;
    options.left_out = left_out;
    options.git_refused = git_refused;
    options.git_trees = git_trees;
    Result<RelativeTextList> texts = discover_texts(repository_path, global_patterns, options);
    // The texts hold '/' between components; the platform's separator is the
    // record's. An encoded name never holds either.
    if (texts && fs::path::preferred_separator != '/') {
        const char separator = static_cast<char>(fs::path::preferred_separator);
        texts->replace_all('/', separator);
        if (unreadable_folders != nullptr) {
            for (std::string& folder : *unreadable_folders) {
                std::replace(folder.begin(), folder.end(), '/', separator);
            }
        }
    }
    return texts;
}

}  // namespace kivo
