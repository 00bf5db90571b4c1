/*
 * Runs git as a child process to record what a working tree holds beyond its remotes.
 * capture_git_state drives it in a fixed order: folders and HEAD, refs, config, stashes, the two
 * patches, then the bundle, since the later steps read what the earlier ones put into the shared
 * GitTreeState. Patches and bundle go to uniquely named files of the scratch folder, and the state
 * carries only their names. The bundle costs the most, so a hash of its inputs decides first
 * whether the previous one still serves. Failing to read the folders or refs or to write a patch
 * ends the capture with an error, while a failed bundle becomes a note.
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string_view>

#include "archive/git_state.h"
#include "crypto/primitives.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_heads = "refs/heads/";
constexpr std::string_view k_tags = "refs/tags/";
constexpr std::string_view k_remotes = "refs/remotes/";
// Stashes get this namespace only in the scratch repository made for the bundle. The number after
// it is the stash's position, so refs/kivo/stash/0 is stash@{0}, and whoever unpacks the bundle
// finds them under these names.
constexpr std::string_view k_stash_refs = "refs/kivo/stash/";

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix just compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// The one-line reason for a failed run, used for both errors and notes. Trimming comes before the
// cut at the first newline, as a message starting with a blank line would otherwise give an empty
// reason.
std::string git_reason(const ProcessOutput& run) {
    std::string reason(trim(to_valid_utf8(run.err)));
    if (reason.empty()) {
        reason = "exit status " + std::to_string(run.exit_code);
    }
    // Git's message may run over several lines; one is shown.
    if (size_t end = reason.find('\n'); end != std::string::npos) {
        reason.resize(end);
    }
    return reason;
}

// Fails only when git could not be run; a nonzero exit code still comes back as a normal result.
// write_bundle needs that, because it reads the complaint to tell an empty bundle from a real
// failure. Other callers go through run_git, which makes a nonzero exit an error.
Result<ProcessOutput> git(const fs::path& folder, const std::vector<std::string>& args,
                          std::string input = {}) {
    ProcessOptions options = git_state_process_options(folder);
    options.input = std::move(input);
    Result<ProcessOutput> run = run_process("git", args, options);
    if (!run) {
        return error("Failed to execute git command: " + run.error());
    }
    return run;
}

// Splits git's output into lines without line ends, dropping empty ones; a last line without '\n'
// is kept. "a\r\n\nb" gives "a" and "b". The views point into the caller's text, which has to
// outlive them.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            out.push_back(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return out;
}

// A file name of the scratch folder no other capture of this process takes.
std::string scratch_name(std::string_view what) {
    static std::atomic<unsigned> counter{0};
    // The atomic increment gives two threads different numbers, so captures sharing one scratch
    // folder do not write to the same file. The first call with "bundle" gives "git-0-bundle".
    return "git-" + std::to_string(counter++) + "-" + std::string(what);
}

// In a linked worktree the two folders differ: git_dir holds what belongs to that worktree, such
// as HEAD and a merge in progress, while common_dir holds the objects all worktrees share. In a
// plain repository they are the same folder.
struct GitDirs {
    fs::path git_dir;
    fs::path common_dir;
    bool shallow = false;
    // The ref HEAD names ("refs/heads/main") when it is on a branch with
    // commits; empty for a detached HEAD or an unborn branch.
    std::string head_ref;
};

// One git call for the folders and, in the common case of a branch with
// commits, the branch HEAD is on.
Result<GitDirs> read_git_dirs(const fs::path& tree) {
    // Git answers one line per question in the order asked, and the answers are read by position
    // below. A new question therefore has to keep the first three in place.
    const std::vector<std::string> args = {"rev-parse", "--path-format=absolute", "--git-dir",
                                           "--git-common-dir", "--is-shallow-repository"};
    std::vector<std::string> with_head = args;
    with_head.insert(with_head.end(), {"--symbolic-full-name", "HEAD"});
    Result<std::string> out = run_git(tree, with_head);
    // An unborn branch makes git refuse HEAD: the folders are asked alone.
    const bool head_asked = out.ok();
    if (!out) {
        out = run_git(tree, args);
    }
    if (!out) {
        return error("git could not read the repository: " + out.error());
    }
    std::vector<std::string_view> answer = lines(*out);
    if (answer.size() < 3) {
        return error("git could not read the repository: rev-parse answered '" +
                     to_valid_utf8(*out) + "'");
    }
    GitDirs dirs{path_from_text(answer[0]), path_from_text(answer[1]), answer[2] == "true", {}};
    // A detached HEAD answers plain "HEAD" here, which lacks the prefix and leaves head_ref empty.
    if (head_asked && answer.size() > 3 && starts_with(answer[3], k_heads)) {
        dirs.head_ref = std::string(answer[3]);
    }
    return dirs;
}

// `git config -z --list`: "key\nvalue\0" entries, later ones winning.
std::map<std::string, std::string> read_config(const fs::path& tree) {
    std::map<std::string, std::string> config;
    Result<std::string> out = run_git(tree, {"config", "-z", "--list"});
    if (!out) {
        return config;
    }
    std::string_view rest = *out;
    while (!rest.empty()) {
        // Entries end in NUL because a config value may itself contain newlines. Only the first
        // newline of an entry parts key from value; an entry without one is a key set with no
        // value and is stored as "".
        size_t end = rest.find('\0');
        std::string_view entry = rest.substr(0, end);
        size_t split = entry.find('\n');
        std::string key(entry.substr(0, split));
        config[key] = split == std::string_view::npos ? "" : std::string(entry.substr(split + 1));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return config;
}

// Needs state.refs filled already, as it looks up the upstream of each local branch there. A
// branch counts as having one only when both its remote and its merge setting exist; otherwise it
// adds to branches_not_pushed.
void read_remotes_and_upstreams(const std::map<std::string, std::string>& config,
                                GitTreeState& state) {
    for (const auto& [key, value] : config) {
        std::string_view k = key;
        // 11 is the length of "remote." (7) plus ".url" (4), and the size has to exceed it so that
        // the name is not empty. "remote.origin.url" has 17 characters, so 6 are taken from
        // position 7: "origin". A pushurl key does not end in ".url" and is passed over.
        if (starts_with(k, "remote.") && k.size() > 11 && k.substr(k.size() - 4) == ".url") {
            state.remotes.push_back({std::string(k.substr(7, k.size() - 11)), value});
        }
    }
    for (const GitRef& ref : state.refs) {
        if (!starts_with(ref.name, k_heads)) {
            continue;
        }
        std::string branch = ref.name.substr(k_heads.size());
        auto remote = config.find("branch." + branch + ".remote");
        auto merge = config.find("branch." + branch + ".merge");
        if (remote != config.end() && merge != config.end()) {
            state.upstreams.push_back({branch, remote->second, merge->second});
        } else {
            ++state.branches_not_pushed;
        }
    }
}

// Every ref with what it points at; local ones into the state, the
// remote-tracking ones into `remote_tracking`. True when there is a stash.
Result<bool> read_refs(const fs::path& tree, GitTreeState& state,
                       std::vector<GitRef>& remote_tracking) {
    KIVO_TRY_ASSIGN(std::string out,
                    run_git(tree, {"for-each-ref", "--format=%(objectname) %(refname)"}));
    bool stash = false;
    for (std::string_view line : lines(out)) {
        // A ref name cannot contain a space, so the first space parts the object id from the name.
        size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            continue;
        }
        GitRef ref{std::string(line.substr(space + 1)), std::string(line.substr(0, space))};
        if (starts_with(ref.name, k_heads) || starts_with(ref.name, k_tags)) {
            state.refs.push_back(std::move(ref));
        } else if (starts_with(ref.name, k_remotes)) {
            remote_tracking.push_back(std::move(ref));
        } else if (ref.name == "refs/stash") {
            stash = true;
        }
    }
    return stash;
}

// Leaves the stash list empty when git fails. The order of git's list is kept, since a stash's
// index later becomes its ref name in the bundle.
void read_stashes(const fs::path& tree, GitTreeState& state) {
    Result<std::string> out = run_git(tree, {"stash", "list", "--format=%H%x09%gs"});
    if (!out) {
        return;
    }
    for (std::string_view line : lines(*out)) {
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            continue;
        }
        state.stashes.push_back(
            {std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
    }
}

// Adds the "diff --git ..." header lines of a patch file, one per file it
// changes, to `headers`; sets `unmerged` where git wrote "* Unmerged path".
void read_patch_headers(const fs::path& file, std::set<std::string>& headers, bool& unmerged) {
    Result<File> patch = File::open_read(file, LinkPolicy::refuse);
    if (!patch) {
        return;
    }
    // Content lines of a text patch start with a space, '+', '-' or '\', and binary data lines
    // contain no spaces. A line that starts with one of these texts is therefore git's own, even
    // when a patched file contains the same words.
    constexpr std::string_view k_header = "diff --git ";
    constexpr std::string_view k_unmerged = "* Unmerged path ";
    auto take = [&](const std::string& line) {
        if (starts_with(line, k_header)) {
            headers.insert(line);
        } else if (starts_with(line, k_unmerged)) {
            unmerged = true;
        }
    };
    std::string line;
    std::vector<char> buffer(64 * 1024);
    while (true) {
        Result<size_t> read = patch->read(buffer.data(), buffer.size());
        if (!read || *read == 0) {
            break;
        }
        for (size_t i = 0; i < *read; ++i) {
            if (buffer[i] == '\n') {
                take(line);
                // Patches can hold very long lines, so at most 4096 bytes of one are kept in
                // memory; the rest is read and dropped up to the newline.
                line.clear();
            } else if (line.size() < 4096) {
                line += buffer[i];
            }
        }
    }
    take(line);
}

void note_operation_in_progress(const GitDirs& dirs, GitTreeState& state) {
    static const std::pair<const char*, const char*> k_states[] = {
        {"MERGE_HEAD", "a merge"},          {"CHERRY_PICK_HEAD", "a cherry-pick"},
        {"REVERT_HEAD", "a revert"},        {"rebase-merge", "a rebase"},
        {"rebase-apply", "a rebase or am"}, {"BISECT_LOG", "a bisect"},
    };
    for (const auto& [name, what] : k_states) {
        // These markers are looked up in git_dir, not common_dir, because a merge or rebase
        // belongs to one worktree. More than one can be present, and each adds its own note.
        if (!is_absent(dirs.git_dir / name)) {
            state.notes.push_back(std::string(what) +
                                  " is in progress: that operation itself is not kept, only "
                                  "HEAD, the refs and the edits");
        }
    }
}

// Pins the patch format against the user's git config, so that the patch can be applied. External
// diff tools and textconv would give text meant for reading, and config can change or remove the
// a/ and b/ prefixes. Without renames and with fixed prefixes a file also has the same header line
// in the staged and the unstaged patch, which the count of changed files relies on.
const std::vector<std::string> k_diff_options = {
    "--binary",     "--full-index",  "--no-color",      "--no-ext-diff",   "--no-textconv",
    "--no-renames", "--no-relative", "--src-prefix=a/", "--dst-prefix=b/",
};

// Writes one diff into the scratch folder; the file's name, or "" when the
// diff is empty.
Result<std::string> write_diff(const fs::path& tree, const fs::path& scratch,
                               std::vector<std::string> args, std::string_view what) {
    std::string name = scratch_name(what);
    fs::path file = scratch / name;
    args.insert(args.end(), k_diff_options.begin(), k_diff_options.end());
    // Git writes the file itself, so a large patch does not pass through this process's memory.
    // Git runs in the tree's folder, so the scratch path should be absolute.
    args.push_back("--output=" + path_to_text(file));
    KIVO_TRY(run_git(tree, args));
    Result<FileInfo> info = file_info(file, LinkPolicy::refuse);
    if (!info || info->size == 0) {
        (void)remove_entry(file);
        return std::string();
    }
    return name;
}

// What a bundle of `state`'s refs and stashes, less what the remote-tracking
// refs hold, is made of.
std::string bundle_key(const GitTreeState& state, const std::vector<GitRef>& remote_tracking) {
    std::vector<std::string> parts;
    for (const GitRef& ref : state.refs) {
        parts.push_back("+" + ref.object + " " + ref.name);
    }
    for (size_t i = 0; i < state.stashes.size(); ++i) {
        // The index is part of the line because it names the stash's ref in the bundle: the same
        // stashes in another order need a new bundle.
        parts.push_back("+" + state.stashes[i].commit + " stash " + std::to_string(i));
    }
    for (const GitRef& ref : remote_tracking) {
        parts.push_back("-" + ref.object);
    }
    // Sorting makes the key independent of the order in which refs were listed. With main and one
    // remote-tracking ref both at commit ab, the hashed text is "+ab refs/heads/main\n-ab\n"; a
    // fetch that moves the remote ref changes the key.
    std::sort(parts.begin(), parts.end());
    std::string text;
    for (const std::string& part : parts) {
        text += part + "\n";
    }
    return to_hex(sha256(text));
}

// A bare repository in the scratch folder that borrows the tree's objects and
// holds its refs, stashes as plain refs among them: git bundles only refs,
// and nothing may be written into the tree's own .git.
Result<fs::path> make_bundle_repository(const fs::path& scratch, const GitDirs& dirs,
                                        const GitTreeState& state,
                                        const std::vector<GitRef>& remote_tracking) {
    fs::path repository = scratch / scratch_name("refs.git");
    KIVO_TRY(run_git(scratch, {"init", "--bare", "-q", path_to_text(repository)}));
    // The alternates file lets git find the tree's objects without copying them. They are under
    // common_dir, as a linked worktree has no object store of its own.
    KIVO_TRY(write_file(repository / "objects" / "info" / "alternates",
                        path_to_text(dirs.common_dir / "objects") + "\n"));
    std::string updates;
    for (const GitRef& ref : state.refs) {
        updates += "create " + ref.name + " " + ref.object + "\n";
    }
    for (size_t i = 0; i < state.stashes.size(); ++i) {
        updates += "create " + std::string(k_stash_refs) + std::to_string(i) + " " +
                   state.stashes[i].commit + "\n";
    }
    // The remote-tracking refs are needed here too: "--not --remotes" of the bundle command is
    // resolved in this repository, and without them the whole history would be bundled.
    for (const GitRef& ref : remote_tracking) {
        updates += "create " + ref.name + " " + ref.object + "\n";
    }
    // One update-ref call creates all the refs in a single transaction, instead of one process per
    // ref.
    KIVO_TRY(run_git(repository, {"update-ref", "--stdin"}, std::move(updates)));
    return repository;
}

// Bundles what no remote-tracking ref holds; "" when that is nothing.
Result<std::string> write_bundle(const fs::path& scratch, const GitDirs& dirs,
                                 const GitTreeState& state,
                                 const std::vector<GitRef>& remote_tracking) {
    if (state.refs.empty() && state.stashes.empty()) {
        return std::string();
    }
    KIVO_TRY_ASSIGN(fs::path repository,
                    make_bundle_repository(scratch, dirs, state, remote_tracking));
    std::string name = scratch_name("bundle");
    // Branches, tags and stashes go in, and whatever the remote-tracking refs reach stays out. The
    // scratch repository is deleted before the outcome is looked at, so it goes away on failure
    // too.
    Result<ProcessOutput> run =
        git(repository, {"bundle", "create", path_to_text(scratch / name), "--branches", "--tags",
                         "--glob=" + std::string(k_stash_refs) + "*", "--not", "--remotes"});
    (void)delete_tree(repository);
    KIVO_TRY(run);
    if (run->exit_code != 0) {
        // Every commit is on a remote already: there is nothing to bundle.
        if (run->err.find("empty bundle") != std::string::npos) {
            return std::string();
        }
        return error(git_reason(*run));
    }
    return name;
}

// Commits HEAD reaches and no remote-tracking ref does. Without such refs the whole history of
// HEAD counts. A failing git gives 0, as the number is only informative and does not decide what
// is bundled.
int64_t count_unpushed(const fs::path& tree, const std::vector<GitRef>& remote_tracking) {
    std::vector<std::string> args = {"rev-list", "--count", "HEAD"};
    if (!remote_tracking.empty()) {
        args.insert(args.end(), {"--not", "--remotes"});
    }
    Result<std::string> out = run_git(tree, args);
    if (!out) {
        return 0;
    }
    return std::strtoll(std::string(trim(*out)).c_str(), nullptr, 10);
}

}  // namespace

// For callers that need only the output of a successful run. Errors here are git's bare reason, to
// which callers such as read_git_dirs add their own context.
Result<std::string> run_git(const fs::path& folder, const std::vector<std::string>& args,
                            std::string input) {
    KIVO_TRY_ASSIGN(ProcessOutput run, git(folder, args, std::move(input)));
    if (run.exit_code != 0) {
        return error(git_reason(run));
    }
    return std::move(run.out);
}

ProcessOptions git_state_process_options(const fs::path& folder) {
    ProcessOptions options;
    options.working_folder = folder;
    options.environment["GIT_OPTIONAL_LOCKS"] = "0";
    options.environment["GIT_TERMINAL_PROMPT"] = "0";
    options.environment["GIT_PAGER"] = "cat";
    options.environment["LC_ALL"] = "C";
    return options;
}

std::optional<GitBranchUpstream> head_upstream(const GitTreeState& state) {
    for (const GitBranchUpstream& upstream : state.upstreams) {
        // A detached HEAD has an empty branch name and so yields no upstream.
        if (!state.branch.empty() && upstream.branch == state.branch) {
            return upstream;
        }
    }
    return std::nullopt;
}

std::optional<GitRemote> clone_remote(const GitTreeState& state) {
    if (state.remotes.empty()) {
        return std::nullopt;
    }
    std::optional<GitBranchUpstream> upstream = head_upstream(state);
    for (const GitRemote& remote : state.remotes) {
        if (upstream && remote.name == upstream->remote) {
            return remote;
        }
    }
    for (const GitRemote& remote : state.remotes) {
        if (remote.name == "origin") {
            return remote;
        }
    }
    // The remotes were gathered from a map sorted by config key, so with "backup" and "fork" and
    // no better match this is "backup", whatever their order in the config file.
    return state.remotes.front();
}

Result<GitTreeState> capture_git_state(const fs::path& tree, const std::string& relative_text,
                                       const fs::path& scratch, const GitTreeState* previous) {
    KIVO_TRY_ASSIGN(GitDirs dirs, read_git_dirs(tree));
    GitTreeState state;
    state.relative_text = relative_text;
    std::vector<GitRef> remote_tracking;
    KIVO_TRY_ASSIGN(const bool has_stash, read_refs(tree, state, remote_tracking));
    // For a branch with commits the refs just read already give its name and commit, which saves
    // two more git calls.
    for (const GitRef& ref : state.refs) {
        if (!dirs.head_ref.empty() && ref.name == dirs.head_ref) {
            state.branch = ref.name.substr(k_heads.size());
            state.head_commit = ref.object;
        }
    }
    if (state.head_commit.empty()) {
        // A detached HEAD, or a branch without a commit yet.
        if (Result<std::string> head = run_git(tree, {"symbolic-ref", "-q", "HEAD"})) {
            std::string_view ref = trim(*head);
            if (starts_with(ref, k_heads)) {
                state.branch = std::string(ref.substr(k_heads.size()));
            }
        }
        if (Result<std::string> commit =
                run_git(tree, {"rev-parse", "-q", "--verify", "HEAD^{commit}"})) {
            state.head_commit = std::string(trim(*commit));
        }
    }
    read_remotes_and_upstreams(read_config(tree), state);
    if (has_stash) {
        read_stashes(tree, state);
    }
    note_operation_in_progress(dirs, state);
    if (dirs.shallow) {
        state.notes.push_back("it is a shallow clone: history beyond its depth is not kept");
    }

    // The changed files are counted from the patches' headers, so no
    // `git status` walks the tree once more.
    std::set<std::string> changed;
    bool unmerged = false;
    KIVO_TRY_ASSIGN(state.staged_patch,
                    write_diff(tree, scratch, {"diff", "--cached"}, "staged.patch"));
    if (!state.staged_patch.empty()) {
        read_patch_headers(scratch / state.staged_patch, changed, unmerged);
    }
    if (unmerged) {
        // An index with conflicts makes no patch that applies: the working
        // tree's files are kept against HEAD, the index as HEAD.
        state.notes.push_back(
            "it has unmerged files: their staged state is not kept, only their content");
        (void)remove_entry(scratch / state.staged_patch);
        state.staged_patch.clear();
        // The diff against HEAD lists the staged files again together with the unstaged ones, so
        // the count starts over from that patch alone.
        changed.clear();
        KIVO_TRY_ASSIGN(state.unstaged_patch,
                        write_diff(tree, scratch, {"diff", "HEAD"}, "work.patch"));
    } else {
        KIVO_TRY_ASSIGN(state.unstaged_patch, write_diff(tree, scratch, {"diff"}, "work.patch"));
    }
    if (!state.unstaged_patch.empty()) {
        read_patch_headers(scratch / state.unstaged_patch, changed, unmerged);
    }
    state.changed_files = static_cast<int64_t>(changed.size());

    if (!state.head_commit.empty()) {
        state.unpushed_commits = count_unpushed(tree, remote_tracking);
    }
    // Computed only now because it covers the refs and stashes, which have to be complete.
    state.bundle_key = bundle_key(state, remote_tracking);
    // The id is taken over even when it is empty: the same inputs had nothing to bundle last time
    // and have nothing now.
    if (previous != nullptr && previous->bundle_key == state.bundle_key) {
        state.bundle = previous->bundle;
        return state;
    }
    Result<std::string> bundle = write_bundle(scratch, dirs, state, remote_tracking);
    if (bundle) {
        state.bundle = std::move(bundle).value();
    } else {
        // A real key is a SHA-256 in hex and so not empty. Clearing it means the next session
        // cannot match this one, and it tries the bundle again instead of reusing a missing one.
        state.bundle_key.clear();
        state.notes.push_back("git could not bundle its commits (" + bundle.error() +
                              "): commits no remote holds are not kept");
    }
    return state;
}

}  // namespace kivo
