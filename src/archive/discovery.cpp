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
#include "platform/file.h"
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
// Where a default line is said to be before the run has written the file.
constexpr std::string_view k_default_ignore_place =
    "the default .kivo.ignore (written on the first run)";
constexpr std::string_view k_utf8_byte_order_mark = "\xEF\xBB\xBF";
// A CACHEDIR.TAG holds the signature and a few lines of comment.
constexpr uint64_t k_cachedir_tag_limit = 64 * 1024;
// Far beyond any hand-written list of patterns.
constexpr uint64_t k_ignore_file_limit = 16 * 1024 * 1024;

// A working tree's tracked files, and every folder that holds one (relative
// to the tree, '/' between components), from the one list git gives.
struct GitTree {
    explicit GitTree(TrackedSet tracked) : files(std::move(tracked)) {
        for (const std::string& file : files) {
            // Climbing stops at a folder already known: its parents are too.
            for (size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0;
                 slash = file.rfind('/', slash - 1)) {
                if (!folders.emplace(file, 0, slash).second) {
                    break;
                }
            }
        }
    }
    TrackedSet files;
    TrackedSet folders;
};

// The working tree that applies to a folder, and where its paths start.
struct GitContext {
    const GitTree* tree = nullptr;  // none: no git context
    size_t prefix_length = 0;       // length of the context folder's relative text and '/'

    // Whether git tracks the file at `text` (relative to the root).
    bool tracks(const std::string& text) const {
        return tree != nullptr && text.size() > prefix_length &&
               tree->files.contains(prefix_length == 0 ? text : text.substr(prefix_length));
    }
    // Whether git tracks a file anywhere below the folder at `text`.
    bool tracks_in(const std::string& text) const {
        return tree != nullptr && text.size() > prefix_length &&
               tree->folders.contains(prefix_length == 0 ? text : text.substr(prefix_length));
    }
    // Whether git tracks `name` in the folder `folder` ("" the root, else
    // ending with '/') or in any folder above it within the working tree.
    bool tracks_above(const std::string& folder, std::string_view name) const {
        if (tree == nullptr) {
            return false;
        }
        std::string within = folder.size() > prefix_length ? folder.substr(prefix_length) : "";
        while (true) {
            if (tree->files.contains(within + std::string(name))) {
                return true;
            }
            if (within.empty()) {
                return false;
            }
            within.pop_back();
            const size_t slash = within.rfind('/');
            within.resize(slash == std::string::npos ? 0 : slash + 1);
        }
    }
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
    // Below a folder git tracks files in that a pattern leaves out: the
    // pattern's index and that folder's relative text. Each local file there
    // is left out by the pattern on its own.
    std::optional<size_t> excluded_by;
    std::string excluded_folder;

    static Layer of(bool regenerable, bool reincluded) {
        Layer layer;
        layer.regenerable = regenerable;
        layer.reincluded = reincluded;
        return layer;
    }
};

// What the walk learns of a folder from its listing alone: a marker that
// makes it regenerable, and the neighbours some rules look for.
struct FolderFacts {
    RegenerableMarker marker = RegenerableMarker::none;
    std::string marker_name;     // the marker's file name, to ask git about it
    bool cxx_build = false;      // a C/C++ source or build file
    bool configure_ran = false;  // config.status or configure.log
    bool django_manage = false;  // manage.py
};

// One entry as the walk (or explain) meets it.
struct EntryView {
    const fs::path& path;
    const std::string& name;  // raw name bytes
    const std::string& text;  // relative to the root, '/' between components
    FolderEntry::Kind kind;
    bool is_root_entry;  // directly in the root
};

// The one decision on an entry that both the walk and explain take.
struct Verdict {
    enum class Kind {
        enter,           // a folder to walk
        archive,         // a file to archive
        tracked,         // a file git tracks
        pattern,         // left out by the pattern `pattern`
        regenerable,     // left out, `reason`
        link,            // never followed nor kept
        kivo_own,        // the root's .kivo.ignore, kivo.toml, kivo.db
        reserved,        // the root's versions folder name
        git_own,         // a .git folder
        archive_folder,  // the archive folder inside the repository
        not_regular,     // a FIFO, socket or device
        unseen,          // below a folder left out: neither kept nor counted
    };
    Kind kind = Kind::archive;
    size_t pattern = 0;
    bool in_tracked_folder = false;
    std::string_view reason;
    Layer below;  // enter: how the folder's entries are judged
};

class Walker {
  public:
    Walker(const IgnoreMatcher& filter, const PatternSources& sources, const fs::path& skip_folder,
           const LineSink& warn, const DiscoveryOptions& options, RelativeTextList& result)
        : m_filter(filter),
          m_sources(sources),
          m_skip_folder(skip_folder),
          m_warn(warn),
          m_options(options),
          m_result(result) {}

    // Walks one folder; `relative_text` names it relative to the root ('/'
    // between components; empty for the root itself).
    Status walk_directory(const fs::path& folder, const std::string& relative_text,
                          GitContext context, Layer layer);

    // The tracked set of a folder with a .git entry; when git fails there,
    // the warning and the folder's relative text in the refused list.
    std::optional<GitContext> read_tracked(const fs::path& folder,
                                           const std::string& relative_text) {
        Result<TrackedSet> tracked = list_tracked_files(folder);
        if (tracked) {
            if (m_options.git_trees != nullptr) {
                m_options.git_trees->push_back(relative_text);
            }
            m_trees.push_back(std::make_unique<GitTree>(std::move(tracked.value())));
            return GitContext{m_trees.back().get(),
                              relative_text.empty() ? 0 : relative_text.size() + 1};
        }
        warn(git_failure_line(folder, Error{tracked.error(), tracked.kind()}));
        if (m_options.git_refused != nullptr) {
            m_options.git_refused->push_back(relative_text);
        }
        return std::nullopt;
    }

    // The context of a folder entered from one with `context`: its own
    // working tree's when it has a .git entry that git reads.
    GitContext context_of(const fs::path& folder, const std::string& relative_text,
                          GitContext context) {
        if (can_examine(folder / ".git")) {
            if (std::optional<GitContext> own = read_tracked(folder, relative_text)) {
                return *own;
            }
        }
        return context;
    }

    // What a folder's listing says of it. A CACHEDIR.TAG is read, and only
    // as a small regular file; one that cannot be read counts as absent.
    FolderFacts facts_of(const fs::path& folder, const std::vector<FolderEntry>& entries,
                         const std::vector<std::string>& names, const Layer& layer) const;

    // The marker that makes a folder (not the root) regenerable, when it is;
    // a marker git tracks is the project's, not a tool's.
    std::optional<std::string_view> marker_reason(const std::string& relative_text,
                                                  const FolderFacts& facts, GitContext context,
                                                  const Layer& layer) const {
        if (relative_text.empty() || !layer.regenerable || layer.reincluded ||
            facts.marker == RegenerableMarker::none ||
            context.tracks(relative_text + "/" + facts.marker_name)) {
            return std::nullopt;
        }
        return regenerable_marker_reason(facts.marker);
    }

    // The layer below a folder whose marker a "!" line overrides.
    static Layer marked_but_kept(const FolderFacts& facts, Layer layer) {
        if (facts.marker != RegenerableMarker::none && layer.reincluded) {
            layer.regenerable = false;  // kept on the person's word: all of it, as it is
        }
        return layer;
    }

    Verdict judge(const EntryView& entry, const FolderFacts& facts, GitContext context,
                  const Layer& layer) const;

    const PatternSources& sources() const { return m_sources; }

  private:
    // The reason a file is regenerable, by its name and what is beside it.
    std::optional<std::string_view> file_reason(const EntryView& entry, const FolderFacts& facts,
                                                GitContext context) const;

    void warn(const std::string& line) const {
        if (m_warn) {
            m_warn(line);
        }
    }

    // Costs nothing when no report is asked for. `entry_text` holds the raw
    // name bytes; the report holds its relative path text.
    LeftOutEntry* record(LeftOutEntry::Kind kind, const std::string& entry_text, bool is_folder,
                         std::string_view source) const {
        if (m_options.left_out == nullptr) {
            return nullptr;
        }
        m_options.left_out->push_back(
            LeftOutEntry{kind, name_to_text(entry_text), is_folder, std::string(source)});
        return &m_options.left_out->back();
    }

    // Counts what a left-out entry holds, as the options ask.
    void count(LeftOutEntry* entry, const fs::path& path, const std::string& entry_text,
               bool is_folder, GitContext context) const;
    void count_below(LeftOutEntry& entry, const fs::path& folder, const std::string& folder_text,
                     GitContext context, bool sizes) const;

    const IgnoreMatcher& m_filter;
    const PatternSources& m_sources;
    const fs::path& m_skip_folder;  // empty: none
    const LineSink& m_warn;
    const DiscoveryOptions& m_options;
    RelativeTextList& m_result;  // '/' between components
    std::vector<std::unique_ptr<GitTree>> m_trees;
};

FolderFacts Walker::facts_of(const fs::path& folder, const std::vector<FolderEntry>& entries,
                             const std::vector<std::string>& names, const Layer& layer) const {
    FolderFacts facts;
    if (!layer.regenerable || layer.excluded_by) {
        return facts;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const FolderEntry& entry = entries[i];
        if (entry.kind != FolderEntry::Kind::regular) {
            continue;
        }
        const std::string& name = names[i];
        // Each neighbour is looked for until it is found.
        if (!facts.cxx_build) {
            facts.cxx_build = is_cxx_build_file(name);
        }
        if (!facts.configure_ran) {
            facts.configure_ran = is_configure_run_file(name);
        }
        if (!facts.django_manage) {
            facts.django_manage = name == k_django_manage_file;
        }
        if (facts.marker != RegenerableMarker::none) {
            continue;
        }
        RegenerableMarker marker = regenerable_marker(name);
        if (marker == RegenerableMarker::cachedir_tag) {
            Result<std::string> content =
                read_regular_file(folder / entry.name, k_cachedir_tag_limit);
            if (!content || !is_cachedir_tag(content.value())) {
                marker = RegenerableMarker::none;
            }
        }
        if (marker != RegenerableMarker::none) {
            facts.marker = marker;
            facts.marker_name = name;
        }
    }
    return facts;
}

// The first bytes of a regular file, or empty when it cannot be read.
std::string file_head(const fs::path& path) {
    Result<File> file = File::open_read(path, LinkPolicy::refuse);
    if (!file) {
        return {};
    }
    char head[4] = {};
    Result<size_t> got = file->read_fully(head, sizeof head);
    return got ? std::string(head, *got) : std::string();
}

std::optional<std::string_view> Walker::file_reason(const EntryView& entry,
                                                    const FolderFacts& facts,
                                                    GitContext context) const {
    if (std::optional<std::string_view> reason = regenerable_file_reason(entry.name)) {
        if (!needs_cxx_build_beside(entry.name) || facts.cxx_build) {
            return reason;
        }
    }
    if (context.tree != nullptr) {
        // What configure made of a template git tracks, in a tree that has a
        // configure script (a `.env` beside a tracked `.env.in` is a person's).
        if (context.tracks(entry.text + ".in")) {
            const std::string folder = entry.text.substr(0, entry.text.size() - entry.name.size());
            for (std::string_view script : k_configure_scripts) {
                if (context.tracks_above(folder, script)) {
                    return k_configure_output_reason;
                }
            }
        }
        // The TypeScript compiler's output beside its source, in a tree it compiles.
        std::vector<std::string> sources = typescript_sources_of(entry.name);
        if (!sources.empty()) {
            const std::string folder = entry.text.substr(0, entry.text.size() - entry.name.size());
            if ((context.tracks(folder + sources[0]) || context.tracks(folder + sources[1])) &&
                context.tracks_above(folder, k_typescript_config_file)) {
                return k_typescript_output_reason;
            }
        }
    }
    if (facts.configure_ran && is_executable_header(file_head(entry.path))) {
        return k_built_executable_reason;
    }
    return std::nullopt;
}

Verdict Walker::judge(const EntryView& entry, const FolderFacts& facts, GitContext context,
                      const Layer& layer) const {
    Verdict verdict;
    const bool is_directory = entry.kind == FolderEntry::Kind::directory;
    const bool is_regular = entry.kind == FolderEntry::Kind::regular;
    if (entry.kind == FolderEntry::Kind::link) {
        verdict.kind = layer.excluded_by ? Verdict::Kind::unseen : Verdict::Kind::link;
        return verdict;
    }
    if (entry.is_root_entry && is_root_only_name(entry.name)) {
        verdict.kind = Verdict::Kind::kivo_own;
        return verdict;
    }
    if (is_directory && entry.name == ".git") {
        verdict.kind = Verdict::Kind::git_own;
        return verdict;
    }
    // A tracked file is git's to keep, whatever else would say of it.
    if (is_regular && context.tracks(entry.text)) {
        verdict.kind = Verdict::Kind::tracked;
        return verdict;
    }
    if (layer.excluded_by) {
        // In a tracked folder a pattern leaves out: the folders that hold
        // tracked files are walked, everything local is left out by the pattern.
        if (is_directory && context.tracks_in(entry.text)) {
            verdict.kind = Verdict::Kind::enter;
            verdict.below = layer;
            return verdict;
        }
        verdict.kind = is_directory || is_regular ? Verdict::Kind::pattern : Verdict::Kind::unseen;
        verdict.pattern = *layer.excluded_by;
        verdict.in_tracked_folder = true;
        return verdict;
    }

    std::optional<std::string_view> regenerable;
    if (layer.regenerable && is_directory) {
        // A name says nothing of a folder git tracks files in, nor of a working tree.
        const std::optional<std::string_view> by_name =
            entry.name == k_django_static_folder
                ? (facts.django_manage ? std::optional(k_django_static_reason) : std::nullopt)
                : regenerable_folder_reason(entry.name);
        if (by_name && !context.tracks_in(entry.text) && !can_examine(entry.path / ".git")) {
            regenerable = by_name;
        }
    } else if (layer.regenerable && is_regular) {
        regenerable = file_reason(entry, facts, context);
    }

    // The lines of .kivo.ignore decide when one matches, so a "!" line always
    // wins; otherwise a regenerable entry is left out, and then the global
    // patterns decide.
    std::optional<size_t> match;
    if (!m_filter.empty()) {
        match = m_filter.last_match(entry.text, is_directory);
    }
    bool reincluded = false;
    std::optional<size_t> excluding;
    if (match && *match >= m_sources.global_count) {
        if (m_filter.is_negative(*match)) {
            reincluded = true;
        } else {
            excluding = *match;
        }
    }
    if (!excluding && !reincluded && regenerable) {
        verdict.kind = Verdict::Kind::regenerable;
        verdict.reason = *regenerable;
        return verdict;
    }
    if (!excluding && !reincluded && match && !m_filter.is_negative(*match)) {
        excluding = *match;
    }
    if (excluding) {
        verdict.pattern = *excluding;
        if (is_directory && context.tracks_in(entry.text)) {
            // Never silence a local file beside files git tracks: each is shown.
            verdict.kind = Verdict::Kind::enter;
            verdict.below = Layer{false, false, *excluding, entry.text};
            return verdict;
        }
        verdict.kind = Verdict::Kind::pattern;
        return verdict;
    }
    if (entry.is_root_entry && is_versions_folder_name(entry.name)) {
        verdict.kind = Verdict::Kind::reserved;
        return verdict;
    }
    if (is_directory) {
        if (!m_skip_folder.empty() && entry.path == m_skip_folder) {
            verdict.kind = Verdict::Kind::archive_folder;
            return verdict;
        }
        verdict.kind = Verdict::Kind::enter;
        verdict.below = Layer::of(layer.regenerable && !(reincluded && regenerable), reincluded);
        return verdict;
    }
    // Only regular files: a pipe or a device would block or never end when read.
    verdict.kind = is_regular ? Verdict::Kind::archive : Verdict::Kind::not_regular;
    return verdict;
}

void Walker::count_below(LeftOutEntry& entry, const fs::path& folder,
                         const std::string& folder_text, GitContext context, bool sizes) const {
    Result<std::vector<FolderEntry>> entries = list_folder(folder);
    if (!entries) {
        return;
    }
    for (const FolderEntry& child : *entries) {
        const std::string name = path_to_raw_text(child.name);
        const std::string text = folder_text + "/" + name;
        if (child.kind == FolderEntry::Kind::directory && name != ".git") {
            count_below(entry, folder / child.name, text, context, sizes);
        } else if (child.kind == FolderEntry::Kind::regular && !context.tracks(text)) {
            ++entry.files;
            if (sizes) {
                if (Result<FileInfo> info = file_info(folder / child.name, LinkPolicy::refuse);
                    info) {
                    entry.bytes += info->size;
                }
            }
        }
    }
}

void Walker::count(LeftOutEntry* entry, const fs::path& path, const std::string& entry_text,
                   bool is_folder, GitContext context) const {
    using Count = DiscoveryOptions::Count;
    if (entry == nullptr || m_options.count_left_out == Count::nothing) {
        return;
    }
    const bool everything = m_options.count_left_out == Count::everything;
    if (!everything && entry->kind != LeftOutEntry::Kind::regenerable) {
        return;
    }
    if (is_folder) {
        count_below(*entry, path, entry_text, context, everything);
        return;
    }
    entry->files = 1;
    if (everything) {
        if (Result<FileInfo> info = file_info(path, LinkPolicy::refuse); info) {
            entry->bytes = info->size;
        }
    }
}

Status Walker::walk_directory(const fs::path& folder, const std::string& relative_text,
                              GitContext context, Layer layer) {
    const bool is_root = relative_text.empty();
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
        if (m_options.unreadable_folders != nullptr) {
            m_options.unreadable_folders->push_back(name_to_text(relative_text));
        }
        return {};
    }
    if (!entries) {
        return error("Failed to read directory '" + path_to_text(folder) + "': " + entries.error());
    }
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (const FolderEntry& entry : *entries) {
        // Raw, so that git's names compare byte for byte.
        names.push_back(path_to_raw_text(entry.name));
    }
    const FolderFacts facts = facts_of(folder, *entries, names, layer);
    if (std::optional<std::string_view> marked =
            marker_reason(relative_text, facts, context, layer)) {
        count(record(LeftOutEntry::Kind::regenerable, relative_text, true, *marked), folder,
              relative_text, true, context);
        return {};
    }
    layer = marked_but_kept(facts, std::move(layer));
    for (size_t i = 0; i < entries->size(); ++i) {
        const FolderEntry& entry = (*entries)[i];
        const fs::path entry_path = folder / entry.name;
        const std::string& name_text = names[i];
        const std::string entry_text = is_root ? name_text : relative_text + "/" + name_text;
        const Verdict verdict =
            judge(EntryView{entry_path, name_text, entry_text, entry.kind, is_root}, facts, context,
                  layer);
        const bool is_directory = entry.kind == FolderEntry::Kind::directory;
        switch (verdict.kind) {
            case Verdict::Kind::enter: {
                Status walked =
                    walk_directory(entry_path, entry_text,
                                   context_of(entry_path, entry_text, context), verdict.below);
                if (!walked) {
                    return walked;
                }
                break;
            }
            case Verdict::Kind::archive:
                m_result.push_back(name_to_text(entry_text));
                break;
            case Verdict::Kind::pattern:
                if (LeftOutEntry* left = record(LeftOutEntry::Kind::pattern, entry_text,
                                                is_directory, m_sources.texts[verdict.pattern])) {
                    left->in_tracked_folder = verdict.in_tracked_folder;
                    count(left, entry_path, entry_text, is_directory, context);
                }
                break;
            case Verdict::Kind::regenerable:
                count(record(LeftOutEntry::Kind::regenerable, entry_text, is_directory,
                             verdict.reason),
                      entry_path, entry_text, is_directory, context);
                break;
            case Verdict::Kind::link:
                record(LeftOutEntry::Kind::link, entry_text, false, {});
                break;
            case Verdict::Kind::reserved:
                warn("Warning: Skipping '" + escape_invalid_utf8(name_text) +
                     "': the name is reserved for the archive's own use");
                break;
            case Verdict::Kind::not_regular:
                // Such an entry is no file a run can keep, so it is counted.
                warn("Warning: Skipping '" + shown_path(entry_path) +
                     "': it is not a regular file (a FIFO, socket or device)");
                record(LeftOutEntry::Kind::not_regular, entry_text, false, {});
                break;
            case Verdict::Kind::tracked:
            case Verdict::Kind::kivo_own:
            case Verdict::Kind::git_own:
            case Verdict::Kind::archive_folder:
            case Verdict::Kind::unseen:
                break;
        }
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
// None: nothing is at the name and the default lines stay in memory.
Result<std::optional<std::string>> read_ignore_file(const fs::path& ignore_path,
                                                    bool write_default) {
    bool missing = is_absent(ignore_path);
    if (missing && !write_default) {
        return std::optional<std::string>();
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
    return std::optional<std::string>(std::move(content).value());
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
// `from_default`: the default lines used in memory, before the file exists.
Status build_filter(const std::vector<std::string>& global_patterns,
                    std::string_view ignore_content, bool from_default, IgnoreMatcher& filter,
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
            from_default ? std::string(k_default_ignore_place)
                         : std::string(k_ignore_file_name) + ":" + std::to_string(line_number);
        sources.texts.push_back(place + " " + std::string(line));
        sources.quoted.push_back(place + " \"" + std::string(line) + "\"");
    });
    return parsed;
}

// The global patterns, then the repository's .kivo.ignore (written with its
// default lines when nothing is at that name and `write_default` is set); the
// file's text as read in `content` (none: the default lines in memory).
Status load_filter(const fs::path& root, const std::vector<std::string>& global_patterns,
                   bool write_default, IgnoreMatcher& filter, PatternSources& sources,
                   std::optional<std::string>* content = nullptr) {
    Result<std::optional<std::string>> read =
        read_ignore_file(root / k_ignore_file_name, write_default);
    KIVO_TRY(read);
    const bool from_default = !read->has_value();
    KIVO_TRY(build_filter(global_patterns, from_default ? k_default_ignore_content : **read,
                          from_default, filter, sources));
    if (content != nullptr) {
        *content = std::move(read).value();
    }
    return {};
}

// The archive folder in the form the walk meets it (the root joined with
// names), or empty when the walk never meets it; `inside` tells whether the
// repository is the archive folder itself.
fs::path skip_folder_below(const fs::path& root, const fs::path& skip, bool& is_root) {
    is_root = false;
    fs::path skip_folder = canonical_skip_folder(skip);
    if (skip_folder.empty()) {
        return {};
    }
    std::optional<fs::path> below = path_below(root, skip_folder);
    if (below && below->empty()) {
        is_root = true;
        return {};
    }
    // In that form it is recognised whatever form the system gave each of the two in.
    return below ? root / *below : fs::path();
}

// The walk behind both forms of the result: texts with '/' between components.
Result<RelativeTextList> discover_texts(const std::string& repository_path,
                                        const std::vector<std::string>& global_patterns,
                                        const DiscoveryOptions& options) {
    Result<fs::path> root = canonical_path(path_from_text(repository_path));
    if (!root) {
        return error("Invalid repository path: " + root.error());
    }
    bool is_archive = false;
    const fs::path skip_folder = skip_folder_below(root.value(), options.skip_folder, is_archive);
    if (is_archive) {
        // The repository is the archive folder itself: nothing in it is its own.
        return RelativeTextList();
    }
    IgnoreMatcher filter;
    PatternSources sources;
    KIVO_TRY(load_filter(root.value(), global_patterns, options.write_default_ignore, filter,
                         sources, options.ignore_content));

    RelativeTextList result;
    Walker walker(filter, sources, skip_folder, options.warn, options, result);
    const GitContext context = walker.context_of(root.value(), std::string(), GitContext{});
    Status walked = walker.walk_directory(root.value(), std::string(), context,
                                          Layer::of(!options.keep_regenerable, false));
    KIVO_TRY(walked);
    result.shrink_to_fit();
    return result;
}

// The relative path `path` names (absolute, or relative to `root`), in
// components, or none when it lies outside the root.
std::optional<std::vector<fs::path>> components_below(const fs::path& root,
                                                      const std::string& path) {
    const fs::path given = path_from_text(path).lexically_normal();
    std::optional<fs::path> relative;
    if (given.is_absolute()) {
        Result<fs::path> parent = canonical_path(given.parent_path());
        relative =
            parent ? path_below(root, parent.value() / given.filename()) : path_below(root, given);
    } else {
        relative = given;
    }
    if (!relative) {
        return std::nullopt;
    }
    std::vector<fs::path> components;
    for (const fs::path& component : *relative) {
        if (component == "..") {
            return std::nullopt;
        }
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
    }
    return components;
}

// What the walk's verdict on an entry tells of a path at or below it.
PathDecision decision_of(const Verdict& verdict, const PatternSources& sources,
                         const std::string& entry_text, bool is_directory) {
    PathDecision decision;
    switch (verdict.kind) {
        case Verdict::Kind::archive:
            decision.kind = PathDecision::Kind::archived;
            break;
        case Verdict::Kind::tracked:
            decision.kind = PathDecision::Kind::tracked;
            break;
        case Verdict::Kind::pattern:
            decision.kind = PathDecision::Kind::pattern;
            decision.detail = sources.quoted[verdict.pattern];
            break;
        case Verdict::Kind::regenerable:
            decision.kind = PathDecision::Kind::regenerable;
            decision.detail =
                std::string(verdict.reason) + " at " + entry_text + (is_directory ? "/" : "");
            break;
        case Verdict::Kind::link:
        case Verdict::Kind::unseen:
            decision.kind = PathDecision::Kind::link;
            break;
        case Verdict::Kind::kivo_own:
            decision.kind = PathDecision::Kind::kivo_own;
            break;
        case Verdict::Kind::reserved:
            decision.kind = PathDecision::Kind::reserved;
            break;
        case Verdict::Kind::git_own:
            decision.kind = PathDecision::Kind::git_own;
            break;
        case Verdict::Kind::archive_folder:
            decision.kind = PathDecision::Kind::archive_folder;
            break;
        case Verdict::Kind::not_regular:
            decision.kind = PathDecision::Kind::not_regular;
            break;
        case Verdict::Kind::enter:
            break;
    }
    return decision;
}

// The kind of entry at `path` as a listing would give it; none when nothing is there.
std::optional<FolderEntry::Kind> entry_kind(const fs::path& path) {
    if (is_link(path)) {
        return FolderEntry::Kind::link;
    }
    Result<FileInfo> info = file_info(path, LinkPolicy::refuse);
    if (!info) {
        return std::nullopt;
    }
    switch (info->kind) {
        case FileInfo::Kind::regular:
            return FolderEntry::Kind::regular;
        case FileInfo::Kind::directory:
            return FolderEntry::Kind::directory;
        default:
            return FolderEntry::Kind::other;
    }
}

}  // namespace

Result<PathDecision> explain_path(const std::string& repository_path,
                                  const std::vector<std::string>& global_patterns,
                                  bool keep_regenerable, const std::string& path,
                                  const fs::path& skip) {
    Result<fs::path> root = canonical_path(path_from_text(repository_path));
    if (!root) {
        return error("Invalid repository path: " + root.error());
    }
    IgnoreMatcher filter;
    PatternSources sources;
    KIVO_TRY(load_filter(root.value(), global_patterns, false, filter, sources));

    PathDecision decision;
    std::optional<std::vector<fs::path>> components = components_below(root.value(), path);
    if (!components) {
        decision.kind = PathDecision::Kind::outside;
        return decision;
    }
    if (components->empty()) {
        return decision;
    }
    bool is_archive = false;
    const fs::path skip_folder = skip_folder_below(root.value(), skip, is_archive);
    if (is_archive) {
        decision.kind = PathDecision::Kind::archive_folder;
        return decision;
    }

    // The walk's own steps, along the path alone: each folder on the way
    // listed and judged as the walk judges it, each entry by the same verdict.
    RelativeTextList unused;
    const LineSink no_warn;
    const DiscoveryOptions options;
    Walker walker(filter, sources, skip_folder, no_warn, options, unused);
    fs::path current = root.value();
    std::string text;
    GitContext context = walker.context_of(current, text, GitContext{});
    Layer layer = Layer::of(!keep_regenerable, false);
    // Once the walk would stop, the rest of the path is still followed for
    // its working trees: a file git tracks is git's, whatever stopped the walk.
    std::optional<PathDecision> stopped;
    for (size_t i = 0; i < components->size(); ++i) {
        const std::string name = path_to_raw_text((*components)[i]);
        const std::string entry_text = text.empty() ? name : text + "/" + name;
        const fs::path entry_path = current / (*components)[i];
        const bool last = i + 1 == components->size();
        const std::optional<FolderEntry::Kind> kind = entry_kind(entry_path);
        if (stopped) {
            if (kind == FolderEntry::Kind::directory && !last) {
                context = walker.context_of(entry_path, entry_text, context);
            } else if (last && kind == FolderEntry::Kind::regular && context.tracks(entry_text)) {
                stopped = PathDecision{PathDecision::Kind::tracked, {}, {}};
            }
            text = entry_text;
            current = entry_path;
            continue;
        }
        // A name that does not exist is judged by the patterns and names alone.
        FolderFacts facts;
        if (Result<std::vector<FolderEntry>> listed = list_folder(current); listed) {
            std::vector<std::string> names;
            for (const FolderEntry& entry : *listed) {
                names.push_back(path_to_raw_text(entry.name));
            }
            facts = walker.facts_of(current, *listed, names, layer);
        }
        if (i > 0) {
            if (std::optional<std::string_view> marked =
                    walker.marker_reason(text, facts, context, layer)) {
                stopped = PathDecision{PathDecision::Kind::regenerable,
                                       std::string(*marked) + " at " + text + "/",
                                       {}};
                --i;  // this entry is below the marked folder: judged for tracking only
                continue;
            }
            layer = Walker::marked_but_kept(facts, std::move(layer));
        }
        const FolderEntry::Kind judged =
            kind.value_or(last ? FolderEntry::Kind::regular : FolderEntry::Kind::directory);
        const Verdict verdict = walker.judge(
            EntryView{entry_path, name, entry_text, judged, i == 0}, facts, context, layer);
        const bool is_directory = judged == FolderEntry::Kind::directory;
        if (verdict.kind == Verdict::Kind::git_own || verdict.kind == Verdict::Kind::kivo_own ||
            verdict.kind == Verdict::Kind::link || verdict.kind == Verdict::Kind::reserved ||
            verdict.kind == Verdict::Kind::archive_folder) {
            // Nothing below them is looked at.
            return decision_of(verdict, sources, entry_text, is_directory);
        }
        if (verdict.kind != Verdict::Kind::enter) {
            if (!kind && verdict.kind != Verdict::Kind::pattern &&
                verdict.kind != Verdict::Kind::regenerable) {
                return decision;  // not found
            }
            PathDecision made = decision_of(verdict, sources, entry_text, is_directory);
            if (verdict.in_tracked_folder) {
                made.tracked_folder = layer.excluded_folder + "/";
            }
            if (!last) {
                if (verdict.kind == Verdict::Kind::archive ||
                    verdict.kind == Verdict::Kind::tracked) {
                    return decision;  // a path below a file
                }
                stopped = std::move(made);
                text = entry_text;
                current = entry_path;
                if (is_directory && kind) {
                    context = walker.context_of(entry_path, entry_text, context);
                }
                continue;
            }
            return made;
        }
        layer = verdict.below;
        text = entry_text;
        current = entry_path;
        if (kind) {
            context = walker.context_of(entry_path, entry_text, context);
        }
    }
    if (stopped) {
        return *stopped;
    }
    // The folder named last: left out whole when a marker in it says so.
    if (Result<std::vector<FolderEntry>> listed = list_folder(current); listed) {
        std::vector<std::string> names;
        for (const FolderEntry& entry : *listed) {
            names.push_back(path_to_raw_text(entry.name));
        }
        if (std::optional<std::string_view> marked = walker.marker_reason(
                text, walker.facts_of(current, *listed, names, layer), context, layer)) {
            decision.kind = PathDecision::Kind::regenerable;
            decision.detail = std::string(*marked) + " at " + text + "/";
            return decision;
        }
    }
    if (layer.excluded_by) {
        // A folder git tracks files in that a pattern leaves out: walked for
        // its local files, each left out and shown.
        decision.kind = PathDecision::Kind::pattern;
        decision.detail = sources.quoted[*layer.excluded_by];
        decision.tracked_folder = layer.excluded_folder + "/";
        return decision;
    }
    // A folder the walk enters.
    if (!entry_kind(current)) {
        return decision;
    }
    decision.kind = PathDecision::Kind::archived;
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

Result<RelativeTextList> discover_run_files(const std::string& repository_path,
                                            const std::string& target_dir,
                                            const std::vector<std::string>& global_patterns,
                                            DiscoveryOptions options) {
    if (!can_examine(path_from_text(repository_path))) {
        return error("Repository source path '" + repository_path + "' does not exist");
    }
    options.skip_folder = path_from_text(target_dir);
    Result<RelativeTextList> texts = discover_texts(repository_path, global_patterns, options);
    // The texts hold '/' between components; the platform's separator is the
    // record's. An encoded name never holds either.
    if (texts && fs::path::preferred_separator != '/') {
        const char separator = static_cast<char>(fs::path::preferred_separator);
        texts->replace_all('/', separator);
        if (options.unreadable_folders != nullptr) {
            for (std::string& folder : *options.unreadable_folders) {
                std::replace(folder.begin(), folder.end(), '/', separator);
            }
        }
    }
    return texts;
}

}  // namespace kivo
