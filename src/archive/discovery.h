// Local-only file discovery: the files of a repository folder that git does not
// track and that no exclusion pattern excludes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/discovery_list.h"
#include "platform/line_sink.h"
#include "platform/result.h"

namespace kivo {

// The start of the warning given when git cannot list the tracked files of a
// folder with a .git entry (a broken .git, a repository git refuses to read);
// the folder is then walked as a plain folder, its tracked files archived too.
inline constexpr std::string_view k_git_failure_warning =
    "Warning: git could not list the tracked files";
// The start of the warning given when git cannot be started at all: the same
// for every folder, so a run gives it once.
inline constexpr std::string_view k_git_missing_warning = "Warning: Failed to execute git command";

// An entry a run leaves out, and why: for reports, not for the run itself.
// The first three are left out on purpose; the others should have been
// archived and were not, and make `kivo run` end with status 3.
struct LeftOutEntry {
    enum class Kind { regenerable, pattern, link, unreadable, vanished, not_regular };
    Kind kind = Kind::pattern;
    std::string relative_text;  // the relative path text, '/' between components
    bool is_folder = false;
    // regenerable: the reason ("Python virtual environment"); pattern: where the
    // pattern is and the pattern (".kivo.ignore:12 node_modules/",
    // "kivo.toml global_exclude .vscode/"); unreadable: the OS error text;
    // otherwise empty.
    std::string source;
    // pattern: the entry lies in a folder git tracks files in, which the
    // pattern leaves out; it is walked so that each local file shows.
    bool in_tracked_folder = false;
    // With DiscoveryOptions::count_left_out: the local files (untracked and
    // ignored, never tracked ones) the entry leaves out, and their bytes
    // (for a file: 1 and its size).
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// True for the kinds of entries that should have been archived.
bool is_missed(LeftOutEntry::Kind kind);

// The entries a run should have archived and did not, by why.
struct MissedCounts {
    size_t unreadable_files = 0;
    size_t unreadable_folders = 0;
    size_t vanished_files = 0;
    size_t vanished_folders = 0;
    size_t not_regular = 0;  // FIFOs, sockets, devices; files that became links
    size_t total() const {
        return unreadable_files + unreadable_folders + vanished_files + vanished_folders +
               not_regular;
    }
};

// The missed entries of `left_out`, counted.
MissedCounts count_missed(const std::vector<LeftOutEntry>& left_out);

// A relative path text with the platform's separator as a report holds it,
// with '/' between components.
std::string generic_relative_text(std::string_view text);

struct DiscoveryOptions {
    // A folder that is never entered nor listed: the archive folder, where it lies
    // inside the repository. Empty: none. Compared after canonicalisation.
    std::filesystem::path skip_folder;
    // Receives one "Warning: ..." line (no line break) per entry left out; may be empty.
    LineSink warn;
    // False: a missing .kivo.ignore is not written; its default patterns are used in memory.
    bool write_default_ignore = true;
    // Receives the folders below the root that could not be listed, as
    // relative path texts ('/' between components); they are left out with a
    // warning. May be null.
    std::vector<std::string>* unreadable_folders = nullptr;
    // False: regenerable folders and files (see regenerable.h) are left out,
    // after the global patterns and before the lines of .kivo.ignore.
    bool keep_regenerable = false;
    // Receives every entry left out by a pattern or as regenerable, every
    // link, and every entry left out with a warning (a folder that could not
    // be listed or vanished, an entry that is not a regular file), in walk
    // order. May be null.
    std::vector<LeftOutEntry>* left_out = nullptr;
    // Receives the folders with a .git entry where git failed (their tracked
    // files are archived with the rest), as relative texts ('/' between
    // components; empty for the root). May be null.
    std::vector<std::string>* git_refused = nullptr;
    // Receives the folder of every working tree whose tracked files were read
    // (relative texts with '/', "" the root), in walk order. May be null.
    std::vector<std::string>* git_trees = nullptr;
    // What is counted of the entries left out (LeftOutEntry::files, bytes):
    // nothing; the files below the regenerable folders (a run's summary); or
    // files and bytes of every entry left out by a pattern or as regenerable
    // (a dry run). Counting lists folders the run itself never enters.
    enum class Count { nothing, regenerable_files, everything };
    Count count_left_out = Count::nothing;
    // Receives the text of the repository's .kivo.ignore as read (none when the
    // default lines were used in memory). May be null.
    std::optional<std::string>* ignore_content = nullptr;
};

// The relative paths (to the canonical repository root) of every file to
// archive, in walk order, also those whose names are not Unicode. Writes the
// default .kivo.ignore when nothing is at that name. The reserved versions
// folder name in the root, entries that are not regular files or folders
// (FIFOs, sockets, devices), and folders below the root that cannot be listed
// are left out with a warning; a root that cannot be listed is an error.
Result<std::vector<std::filesystem::path>> discover_local_files(
    const std::string& repository_path, const std::vector<std::string>& global_patterns,
    const DiscoveryOptions& options = {});

// The files a backup run (or its dry run) of the repository at
// `repository_path` archives, as relative path texts (name_text.h) with the
// platform's separator, in walk order: the source path examined first ("Repository
// source path '{path}' does not exist"), the archive folder `target_dir` never
// entered (it replaces `options.skip_folder`); the other options as for
// discover_local_files, with `unreadable_folders` given with the platform's
// separator. Other errors: those of discover_local_files.
Result<RelativeTextList> discover_run_files(const std::string& repository_path,
                                            const std::string& target_dir,
                                            const std::vector<std::string>& global_patterns,
                                            DiscoveryOptions options);

// What a run would do with one path, and why: the walk's own decision for
// the entry, so the two never disagree.
struct PathDecision {
    enum class Kind {
        archived,
        tracked,         // git tracks the file (in whichever working tree holds it)
        pattern,         // a pattern leaves it out
        regenerable,     // a tool makes it again
        link,            // links are never followed nor kept
        kivo_own,        // .kivo.ignore, a root kivo.toml or kivo.db
        reserved,        // the root's .kivo-versions, the archive's own name
        git_own,         // a .git folder or anything in it
        archive_folder,  // the archive folder, inside the repository
        not_regular,     // a FIFO, socket or device
        outside,         // not inside the repository
        not_found,
    };
    Kind kind = Kind::not_found;
    // regenerable: the reason and where ("Python virtual environment at .venv/");
    // pattern: where and the pattern (".kivo.ignore:12 \"node_modules/\"",
    // "kivo.toml global_exclude \".vscode/\"", "the default .kivo.ignore
    // (written on the first run) \"bin/\""). Otherwise empty.
    std::string detail;
    // pattern: the folder git tracks files in that the pattern leaves out
    // ("bin/"), when the path lies in one; its local files are listed one by one.
    std::string tracked_folder;
};

// The decision a run would take for `path` (absolute, or relative to the
// repository root), with the rules of a run; a path that does not exist is
// judged by the patterns and names alone. `skip_folder` as in
// DiscoveryOptions. Nothing is written. Errors: those of reading .kivo.ignore
// and the patterns, as for discover_local_files.
Result<PathDecision> explain_path(const std::string& repository_path,
                                  const std::vector<std::string>& global_patterns,
                                  bool keep_regenerable, const std::string& path,
                                  const std::filesystem::path& skip_folder = {});

// The paths `git ls-files -z -c -d -m` prints when run in `folder` (relative to
// it, '/' between components), byte for byte as git has them. When `folder`
// has a .git entry, git reads that one or fails; it never looks above. Error:
// "Failed to execute git command: {e}" (of kind not_found) or "git ls-files
// failed: {git's first line}".
Result<std::unordered_set<std::string>> list_tracked_files(const std::filesystem::path& folder);

}  // namespace kivo
