/*
 * Runs the discovery of local files against real temporary folders and, where tracking matters,
 * against a real git, and compares the resulting paths as sorted lists. A test lays out a tree,
 * writes or omits .kivo.ignore, calls the walk and then checks the list, the warnings and the
 * entries left out. The later tests put the same trees to explain_path, which has to give for a
 * single path the decision the walk took. Trees must be complete, and commits made, before the
 * walk starts, because tracked files are told from local ones by asking git.
 */
#include "archive/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/file_faults.h"
#include "support/env_guard.h"
#include "support/git_repo.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The git that discovery starts sees neither the real home folder nor the
// system configuration, and never looks above the temporary folders.
class Discovery : public ::testing::Test {
  protected:
    // The two folders are declared before the guards because the guards read their paths in their
    // initialisers, and members are initialised in declaration order. Destruction runs in reverse,
    // so the guards go before the folders they point into.
    test::TempDir m_home;
    test::TempDir m_repo;
    test::EnvGuard m_home_guard{"HOME", m_home.path().string()};
    test::EnvGuard m_xdg_guard{"XDG_CONFIG_HOME", m_home.path().string()};
    test::EnvGuard m_system_guard{"GIT_CONFIG_NOSYSTEM", "1"};
    test::EnvGuard m_global_guard{"GIT_CONFIG_GLOBAL", "/dev/null"};
    // Names the parent of the repository folder, so git's upward search for a .git stops there. A
    // root without git_init is then no working tree, even if the temporary folder happens to lie
    // inside one; ListTrackedFiles relies on this for its "not a git repository" case.
    test::EnvGuard m_ceiling_guard{"GIT_CEILING_DIRECTORIES", m_repo.path().parent_path().string()};

    const fs::path& root() const { return m_repo.path(); }

    // Content is derived from the path, so sizes can be computed: "content of " is 11 bytes, and
    // LeftOutCountsSkipTrackedFiles builds its byte total that way. The paths may name folders
    // that do not exist yet, so write_text has to make the parents.
    void files(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            test::write_text(root() / path, "content of " + path);
        }
    }
};

// The discovered paths with '/' separators, sorted.
std::vector<std::string> discover(const fs::path& root,
                                  const std::vector<std::string>& global_patterns = {},
                                  const DiscoveryOptions& options = {}) {
    // A failed discovery is recorded as a test failure and yields an empty list. A test that
    // expects an empty list therefore still fails on an error, and the other tests go on to show
    // their mismatch. The conditional keeps error() from being called on a successful result.
    Result<std::vector<fs::path>> found =
        discover_local_files(root.string(), global_patterns, options);
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
    std::vector<std::string> paths;
    if (found.ok()) {
        for (const fs::path& path : found.value()) {
            // Callers get paths relative to the root they passed; an absolute path would also
            // spoil the comparison with the short expected names.
            EXPECT_TRUE(path.is_relative()) << path;
            paths.push_back(path.generic_string());
        }
    }
    // The tests assert which files are found, not the order the walk meets them in, so both sides
    // are sorted the same way before they are compared.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Lets expected lists be written in the order that reads best. It takes a copy, so the argument is
// left as it was.
std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(Discovery, WritesTheDefaultIgnoreFileWhenMissing) {
    files({"a.txt", "sub/b.txt"});
    // The walk has just written .kivo.ignore into this very root, and the list must not contain
    // it.
    EXPECT_EQ(discover(root()), sorted({"a.txt", "sub/b.txt"}));

    fs::path ignore = root() / ".kivo.ignore";
    std::string content = test::read_text(ignore);
    EXPECT_EQ(content.size(), 711u);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 46);
    test::ProgramResult sum = test::run_program({"sha256sum", ignore.string()});
    // sha256sum prints 64 hexadecimal digits and then the file name; the cut drops the name, which
    // differs from run to run.
    EXPECT_EQ(sum.out.substr(0, 64),
              "823cdbd0038fc1852988b0f3e8a960c5c1728d10aa378b0e7520862786e6d27c");
}

// An empty file counts as present, so the default lines do not apply: Thumbs.db and bin/tool,
// which DefaultExclusions shows left out, are listed here. The global pattern still works, and at
// any depth, since both a.secret and d/b.secret go.
TEST_F(Discovery, AnExistingEmptyIgnoreFileStaysEmpty) {
    test::write_text(root() / ".kivo.ignore", "");
    files({"Thumbs.db", "bin/tool", "a.secret", "d/b.secret"});
    EXPECT_EQ(discover(root(), {"*.secret"}), sorted({"Thumbs.db", "bin/tool"}));
    EXPECT_EQ(fs::file_size(root() / ".kivo.ignore"), 0u);
}

TEST_F(Discovery, ReadsTheIgnoreFileLineByLine) {
    // Byte order mark, CRLF line ends, an indented comment, blank lines and
    // patterns padded with (Unicode) white space.
    test::write_text(root() / ".kivo.ignore",
                     "\xEF\xBB\xBF  *.log  \r\n"
                     "\t# *.txt\r\n"
                     "\r\n"
                     "   \r\n"
                     "\xE3\x80\x80!keep.log\xE3\x80\x80\r\n"
                     "cache/\r\n"
                     "!cache/inside.txt");
    // Traced: with the byte order mark and padding stripped, "*.log" takes out a.log and
    // sub/b.log. The padded "!keep.log" brings keep.log back. The tab before "#" does not turn the
    // comment into a pattern, so notes.txt stays. "cache/" leaves out the whole folder, and the
    // later "!cache/inside.txt" cannot bring back a file from inside it.
    files({"a.log", "keep.log", "notes.txt", "cache/inside.txt", "sub/b.log"});
    EXPECT_EQ(discover(root()), sorted({"keep.log", "notes.txt"}));
}

// The cases come in pairs that fix the edges of the default lines: case matters (Thumbs.db against
// thumbs.db), and a folder pattern does not touch a plain file of that name (tools/bin, .vscode).
// They share one tree and one walk, so no path in the table may need a folder where another one
// has a file.
TEST_F(Discovery, DefaultExclusions) {
    struct Case {
        std::string path;
        bool listed;
    };
    const Case cases[] = {
        {"bin/tool", false},
        {"tools/bin", true},  // a file, and "bin/" names folders only
        {"sub/bin/x", false},
        {"Thumbs.db", false},
        {"thumbs.db", true},
        {"web/node_modules/m.js", false},
        {"lib.o", false},
        {"src/main.c", true},
        {".vscode", true},
        {".idea/workspace.xml", false},
        {"App.xcodeproj/xcuserdata/u.plist", false},
        {"App.xcodeproj/project.pbxproj", true},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        files({c.path});
        if (c.listed) {
            expected.push_back(c.path);
        }
    }
    EXPECT_EQ(discover(root()), sorted(expected));
}

// The last matching pattern decides, and the ignore file comes last. "*.secret" takes out four
// files, then the file's "!keep.secret" brings back the two named keep.secret, at both depths. The
// global "!b.tmp" comes too early to help: the file's "*.tmp" follows it, so b.tmp stays out.
TEST_F(Discovery, GlobalPatternsComeBeforeTheIgnoreFile) {
    test::write_text(root() / ".kivo.ignore", "!keep.secret\n*.tmp\n");
    files(
        {"a.secret", "d/c.secret", "keep.secret", "d/keep.secret", "a.tmp", "b.tmp", "plain.txt"});
    EXPECT_EQ(discover(root(), {"*.secret", "!b.tmp"}),
              sorted({"keep.secret", "d/keep.secret", "plain.txt"}));
}

TEST_F(Discovery, GitWorkingTreeListsUntrackedAndIgnoredFiles) {
    test::git_init(root());
    files({".gitignore", "tracked.txt", "deep/er/t.txt", "mod.txt", "gone.txt", "a b.txt"});
    // Replaces the text that files() gave .gitignore with a real rule. x.log and deep/er/y.log are
    // then ignored by git, and still have to be listed, because ignored files are local files too.
    test::write_text(root() / ".gitignore", "*.log\n");
    test::git_commit(
        root(), {".gitignore", "tracked.txt", "deep/er/t.txt", "mod.txt", "gone.txt", "a b.txt"});
    // A tracked file stays tracked when its content changes, so mod.txt must not appear. gone.txt
    // is still in git's index but no longer on disk; the walk must neither list it nor fail over
    // it.
    test::write_text(root() / "mod.txt", "changed");
    fs::remove(root() / "gone.txt");
    files({"new.txt", "deep/new2.txt", "x.log", "deep/er/y.log"});

    EXPECT_EQ(discover(root()), sorted({"new.txt", "deep/new2.txt", "x.log", "deep/er/y.log"}));
}

// Each name exists twice, committed at the top and untracked below new/. If a name came back from
// git quoted or cut at the newline, it would not match the file on disk, and the committed copy
// would show up in the list. The first name is split into two literals because the "be" after \x9C
// would otherwise be read as more digits of the hex escape.
TEST_F(Discovery, TrackedNamesGitWouldQuoteAreRecognised) {
    // Git quotes such names in its line output unless core.quotepath is false
    // (and some even then), so the user's setting must not matter.
    const std::vector<std::string> names = {
        "\xC3\x9C"
        "bersicht.txt",
        "CCTV\xE5\xA4\xA7\xE8\xB5\x9B\xE4\xB8\x8A\xE6\xB5\xB7\xE5\x88\x86\xE8\xB5\x9B\xE5\x8C\xBA."
        "txt",
        "snow \xE2\x98\x83/.gitkeep",
        "tab\there.txt",
        "quote\"d.txt",
        "back\\slash.txt",
        "new\nline.txt",
        " spaced .txt",
    };
    for (const char* quotepath : {"true", "false"}) {
        SCOPED_TRACE(std::string("core.quotepath=") + quotepath);
        // Git reads extra settings from these three variables: a count, then a numbered key and
        // value. The setting thus reaches the git that discovery starts without a configuration
        // file being written, and the guards end with the loop round.
        test::EnvGuard count("GIT_CONFIG_COUNT", "1");
        test::EnvGuard key("GIT_CONFIG_KEY_0", "core.quotepath");
        test::EnvGuard value("GIT_CONFIG_VALUE_0", quotepath);
        test::TempDir repo;
        test::git_init(repo.path());
        std::vector<std::string> untracked;
        for (const std::string& name : names) {
            test::write_text(repo / name, "tracked");
            test::write_text(repo / "new" / name, "untracked");
            untracked.push_back("new/" + name);
        }
        test::git_commit(repo.path(), names);
        EXPECT_EQ(discover(repo.path()), sorted(untracked));
    }
}

// Nothing left to list is a success with an empty list, not an error: discover() would record a
// failure otherwise. a.txt drops out as tracked, the other two through the default patterns.
TEST_F(Discovery, OnlyTrackedOrExcludedFilesGiveAnEmptyList) {
    test::git_init(root());
    files({"a.txt", "Thumbs.db", "obj/x.o"});
    test::git_commit(root(), {"a.txt"});
    EXPECT_EQ(discover(root()), std::vector<std::string>{});
}

TEST_F(Discovery, NestedRepositoriesUseTheirOwnTrackedSet) {
    test::git_init(root());
    files({"d.txt", "top.txt"});
    test::git_commit(root(), {"d.txt", "top.txt"});
    fs::path inner = root() / "lib" / "inner";
    test::git_init(inner);
    files({"lib/inner/c.txt", "lib/inner/sub/e.txt"});
    test::git_commit(inner, {"c.txt", "sub/e.txt"});
    // "d.txt" is tracked by the outer repository only.
    files({"lib/inner/d.txt", "lib/inner/new.txt", "lib/other.txt"});

    // The inner repository's set is relative to its own top. lib/inner/d.txt is the telling case:
    // seen from the inner top it is "d.txt", a name the outer set contains, so looking it up in
    // the wrong set would drop it. c.txt and sub/e.txt are missing because the inner repository
    // tracks them, although the outer one does not.
    EXPECT_EQ(discover(root()), sorted({"lib/inner/d.txt", "lib/inner/new.txt", "lib/other.txt"}));
}

TEST_F(Discovery, GitFilesAreListedLikeUntrackedFiles) {
    test::git_init(root());
    files({"a.txt", "broken/kept.txt"});
    test::git_commit(root(), {"a.txt", "broken/kept.txt"});
    // A linked worktree: its .git is a file, and its git knows what it tracks.
    test::git(root(), {"worktree", "add", "-q", "wt"});
    files({"wt/untracked.txt"});
    // A .git file git cannot use: the enclosing repository's tracked set stays.
    test::write_text(root() / "broken/.git", "gitdir: /nonexistent\n");
    files({"broken/new.txt"});

    // The worktree holds checked-out copies of a.txt and broken/kept.txt, which are absent from
    // the list because its own git tracks them. broken/kept.txt is absent because the outer set
    // still applies below the unusable .git file. Both .git entries are plain files here, and are
    // listed as such.
    EXPECT_EQ(discover(root()),
              sorted({"wt/.git", "wt/untracked.txt", "broken/.git", "broken/new.txt"}));
}

// The registered folder has no .git of its own, so a.txt is listed although the enclosing
// repository tracks it. list_tracked_files does answer from inside such a subfolder, as
// ListTrackedFiles shows, but the walk does not apply that answer here.
TEST_F(Discovery, ARegisteredSubfolderOfAWorkingTreeIsAPlainFolder) {
    test::git_init(root());
    files({"sub/a.txt", "sub/b.txt"});
    test::git_commit(root(), {"sub/a.txt"});
    EXPECT_EQ(discover(root() / "sub"), sorted({"a.txt", "b.txt"}));
}

TEST_F(Discovery, LinksAndSpecialFilesAreNeitherListedNorFollowed) {
    files({"a.txt", "sub/b.txt"});
    fs::create_symlink("a.txt", root() / "link.txt");
    fs::create_directory_symlink("sub", root() / "linkdir");
    fs::create_symlink("missing", root() / "dangling");
    // The standard file system library has no call that makes a FIFO, hence the external program.
    // A failure stops the test at once, as the warning and the counts below depend on the pipe
    // being there.
    test::ProgramResult fifo = test::run_program({"mkfifo", (root() / "sub" / "pipe").string()});
    ASSERT_EQ(fifo.exit_code, 0) << fifo.err;
    std::vector<std::string> warnings;
    DiscoveryOptions options;
    options.warn = [&](const std::string& line) { warnings.push_back(line); };
    std::vector<LeftOutEntry> left_out;
    options.left_out = &left_out;
    EXPECT_EQ(discover(root(), {}, options), sorted({"a.txt", "sub/b.txt"}));
    // Links are left out on purpose; the FIFO is no file a run can keep, and is said.
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Warning: Skipping '" + (root() / "sub" / "pipe").string() +
                                       "': it is not a regular file (a FIFO, socket or device)"});
    // The three links must not raise the total: a link is passed over silently, while the FIFO
    // counts as something missed.
    MissedCounts missed = count_missed(left_out);
    EXPECT_EQ(missed.not_regular, 1u);
    EXPECT_EQ(missed.total(), 1u);
}

// The reserved names match exactly and in the root alone. kivo.db is passed over even when it is a
// folder, so kivo.db/inside.txt is missing, whereas kivo.db-journal merely starts with the name
// and is listed. The same names below sub/ are ordinary files.
TEST_F(Discovery, ProgramFilesAreSkippedOnlyInTheRoot) {
    files({"kivo.toml", "kivo.db/inside.txt", "kivo.db-journal", "sub/kivo.toml", "sub/kivo.db",
           "sub/.kivo.ignore"});
    EXPECT_EQ(discover(root()),
              sorted({"kivo.db-journal", "sub/kivo.toml", "sub/kivo.db", "sub/.kivo.ignore"}));
}

TEST_F(Discovery, GitThatCannotRunMeansNoTrackedSet) {
    test::git_init(root());
    files({"t.txt", "u.txt"});
    test::git_commit(root(), {"t.txt"});
    test::TempDir empty_bin;
    // With PATH pointing at an empty folder, git cannot be found. The guard comes after git_init
    // and git_commit, which need git, and it is destroyed before the folder it names.
    test::EnvGuard path_guard("PATH", empty_bin.path().string());

    Result<std::unordered_set<std::string>> tracked = list_tracked_files(root());
    ASSERT_FALSE(tracked.ok());
    EXPECT_EQ(tracked.error(),
              "Failed to execute git command: No such file or directory (os error 2)");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Discovery falls back to treating the tree as untracked, so t.txt is listed although it was
    // committed. No warn callback is set, and the captured streams must be empty: the fallback may
    // not print on its own.
    std::vector<std::string> found = discover(root());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(found, sorted({"t.txt", "u.txt"}));
}

TEST_F(Discovery, ListTrackedFiles) {
    Result<std::unordered_set<std::string>> outside = list_tracked_files(root());
    ASSERT_FALSE(outside.ok());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message is git's own wording and is left open.
    EXPECT_EQ(outside.error().rfind("git ls-files failed: fatal: not a git repository", 0), 0u)
        << outside.error();

    test::git_init(root());
    files({"a.txt", "d/b c.txt", "d/gone.txt"});
    test::git_commit(root() / "d", {"b c.txt", "gone.txt"});
    fs::remove(root() / "d/gone.txt");
    Result<std::unordered_set<std::string>> inside = list_tracked_files(root() / "d");
    ASSERT_TRUE(inside.ok()) << inside.error();
    // Names are relative to the folder asked about, so it is "b c.txt" and not "d/b c.txt".
    // gone.txt is included although it was deleted, because the answer comes from git's index and
    // not from the disk.
    EXPECT_EQ(inside.value(), (std::unordered_set<std::string>{"b c.txt", "gone.txt"}));
}

// Folders of 255-byte names nested until the full path is longer than the
// system accepts; each step is made relative to the one before.
class DeepTree {
  public:
    // Working by relative names keeps each system call short, while the full path grows past the
    // limit. The working directory belongs to the whole process, so it is put back once the
    // folders exist.
    DeepTree(const fs::path& base, int levels) : m_base(base), m_levels(levels) {
        fs::path previous = fs::current_path();
        fs::current_path(base);
        for (int i = 0; i < levels; ++i) {
            fs::create_directory(k_name);
            fs::current_path(k_name);
        }
        fs::current_path(previous);
    }
    // Removes the tree from the bottom up, since its full path is too long to be named from
    // outside. With 16 levels, 15 steps down lead to the folder holding the deepest one; each of
    // the 16 rounds then removes one folder and steps up, the last removing the top folder in
    // m_base. The error_code overloads report failures without throwing, as a destructor must not
    // let an exception out.
    ~DeepTree() {
        std::error_code ec;
        fs::path previous = fs::current_path(ec);
        fs::current_path(m_base, ec);
        for (int i = 0; i < m_levels - 1; ++i) {
            fs::current_path(k_name, ec);
        }
        for (int i = 0; i < m_levels; ++i) {
            fs::remove_all(k_name, ec);
            fs::current_path("..", ec);
        }
        fs::current_path(previous, ec);
    }
    // A copy would remove the same tree a second time when it is destroyed.
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    // 255 bytes is the longest single name common Linux file systems take, so few levels are
    // needed. It is public because the test builds the expected path text from it.
    static inline const std::string k_name = std::string(255, 'd');

  private:
    fs::path m_base;
    int m_levels;
};

// A folder the OS refuses to list fails only itself.
TEST_F(Discovery, AFolderThatCannotBeListedIsLeftOutWithAWarningAndCounted) {
    files({"a.txt"});
    const int levels = 16;
    // Each level adds 256 bytes, a slash and a 255-byte name. 16 levels give 4096, and the length
    // of the root takes the path over Linux's limit of 4096; 15 levels would add only 3840. The
    // check stops the test if a changed level count no longer reaches the limit.
    ASSERT_GT(root().string().size() + levels * 256, 4096u);
    // Declared inside the test so that it is destroyed before the fixture's temporary folder,
    // which then no longer contains the overlong path.
    DeepTree tree(root(), levels);
    std::string folder = root().string();
    for (int i = 0; i < levels; ++i) {
        folder += "/" + DeepTree::k_name;
    }
    std::vector<std::string> warnings;
    std::vector<std::string> unreadable;
    DiscoveryOptions options;
    options.warn = [&](const std::string& line) { warnings.push_back(line); };
    options.unreadable_folders = &unreadable;
    // Called directly and not through discover(), so that the success of the whole walk is
    // asserted before its list is read: one unlistable folder must not turn the result into an
    // error, and a.txt must still be found.
    Result<std::vector<fs::path>> found = discover_local_files(root().string(), {}, options);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, std::vector<fs::path>{"a.txt"});
    // The warning carries the full path of the deepest folder, the one whose listing fails. The
    // text was put together as a string above, without asking the system about a path that long.
    EXPECT_EQ(warnings, std::vector<std::string>{"Warning: Skipping '" + folder +
                                                 "': the folder could not be read: File name too "
                                                 "long (os error 36)"});
    EXPECT_EQ(unreadable.size(), 1u);
}

TEST_F(Discovery, ErrorTexts) {
    test::write_text(root() / "file", "");
    // Makes a folder with the given ignore file and returns its path, so it can be called right
    // inside the table. These files are therefore written while the table is being built, before
    // the first discovery runs.
    auto prepare_ignore = [&](const std::string& name, const std::string& content) {
        fs::create_directories(root() / name);
        test::write_text(root() / name / ".kivo.ignore", content);
        return (root() / name).string();
    };
    fs::create_directories(root() / "dangling");
    fs::create_symlink(root() / "missing", root() / "dangling/.kivo.ignore");
    fs::create_directories(root() / "folder/.kivo.ignore");
    // The explicit length keeps the NUL and the "y"; built from the literal alone, the string
    // would end after "x".
    std::string nul_line = std::string("x\0y", 3);

    struct Case {
        std::string path;
        std::vector<std::string> globals;
        std::string error;
    };
    const Case cases[] = {
        {(root() / "missing").string(),
         {},
         "Invalid repository path: No such file or directory (os error 2)"},
        {(root() / "file").string(),
         {},
         "Failed to create default .kivo.ignore: Not a directory (os error 20)"},
        {(root() / "dangling").string(),
         {},
         "Failed to read .kivo.ignore: No such file or directory (os error 2)"},
        {(root() / "folder").string(),
         {},
         "Failed to read .kivo.ignore: Is a directory (os error 21)"},
        {prepare_ignore("latin1", "caf\xE9\n"),
         {},
         "Failed to read .kivo.ignore: the file is not valid UTF-8 text"},
        {prepare_ignore("nul", " " + nul_line + " \n"),
         {},
         "Failed to parse line '" + nul_line +
             "' in .kivo.ignore: a pattern cannot hold a NUL character"},
        {prepare_ignore("global", ""),
         {"ok", nul_line},
         "Failed to parse global exclude pattern '" + nul_line +
             "': a pattern cannot hold a NUL character"},
    };
    // The rows show how far each call gets. A root that is a plain file fails when the default
    // file is to be created below it. A dangling link counts as an existing ignore file, so it
    // fails on reading instead. The offending line is quoted after trimming, and the global row
    // names the second pattern, as "ok" passes.
    for (const Case& c : cases) {
        Result<std::vector<fs::path>> found = discover_local_files(c.path, c.globals);
        ASSERT_FALSE(found.ok()) << c.path;
        EXPECT_EQ(found.error(), c.error) << c.path;
    }
    // The path is both the root of the first row and the target of the dangling link, so this
    // covers two ways it could have been created. symlink_status looks at the entry itself and
    // does not follow a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "missing")));
}

TEST_F(Discovery, ADanglingIgnoreLinkIsNeverWrittenThrough) {
    fs::path outside = m_home.path() / "outside";
    // The folder of the link's target exists, so a write through the link would succeed and leave
    // a file behind. The last check of the test can thus tell a refused write from one that merely
    // failed.
    fs::create_directories(outside);
    fs::create_symlink(outside / "written-through", root() / ".kivo.ignore");
    files({"a.txt"});

    Result<std::vector<fs::path>> found = discover_local_files(root().string(), {});
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "Failed to read .kivo.ignore: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(outside / "written-through"));
}

TEST_F(Discovery, AnIgnoreLinkToAFileIsRead) {
    test::write_text(m_home.path() / "rules", "*.tmp\n");
    fs::create_symlink(m_home.path() / "rules", root() / ".kivo.ignore");
    files({"a.txt", "b.tmp", "Thumbs.db"});
    // b.tmp goes by the rule in the linked file. Thumbs.db stays because a link that leads to a
    // file counts as the ignore file, so the default lines are not used.
    EXPECT_EQ(discover(root()), sorted({"a.txt", "Thumbs.db"}));
    EXPECT_EQ(test::read_text(m_home.path() / "rules"), "*.tmp\n");
}

TEST_F(Discovery, TheDefaultIgnoreFileCanStayInMemory) {
    files({"a.txt", "Thumbs.db", "bin/tool"});
    DiscoveryOptions options;
    options.write_default_ignore = false;
    // The default lines apply although they are not written: Thumbs.db and bin/tool are left out.
    // The root itself stays unchanged, which the next check confirms.
    EXPECT_EQ(discover(root(), {}, options), sorted({"a.txt"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / ".kivo.ignore")));
}

TEST_F(Discovery, GlobalPatternsSkipCommentsAndBlankEntries) {
    files({"#notes", "#hash", "a.tmp", "plain", " "});
    // Global patterns are trimmed like lines of the file. "#notes" and "  # indented" are
    // comments, so the file #notes is listed, while "\\#hash" escapes the sign and takes out
    // #hash. The blank entries are skipped; taken as a pattern, "   " might otherwise touch the
    // file named by a single space.
    EXPECT_EQ(discover(root(), {"#notes", "\\#hash", "", "   ", "  # indented", "*.tmp"}),
              sorted({"#notes", "plain", " "}));
}

TEST_F(Discovery, TheArchiveFolderInsideTheRepositoryIsNeverEntered) {
    fs::create_directories(m_home.path() / "links");
    // Made before its target exists, which a symbolic link allows. It leads into the repository
    // once a case has created deep/, and gives the archive folder a second name that shares no
    // text with the root's path.
    fs::create_directory_symlink(root() / "deep", m_home.path() / "links" / "deep");
    struct Case {
        std::string archive;  // relative to the repository
        fs::path given;       // how the caller names it
    };
    const Case cases[] = {
        {"archive", root() / "archive"},
        {"deep/er/archive", root() / "deep/er/archive"},
        {"deep/er/archive", root() / "deep/./er/../er/archive/"},
        {"deep/er/archive", m_home.path() / "links/deep/er/archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.string());
        // The archive moves between the cases, so the previous one is cleared first; left in
        // place, its files would be listed as ordinary ones.
        fs::remove_all(root() / "archive");
        fs::remove_all(root() / "deep");
        files({"a.txt", "deep/er/b.txt", "archive2/c.txt", c.archive + "/kivo.db",
               c.archive + "/proj/a.txt", c.archive + "/.tmp_kivo_backup_1_proj/a.txt"});
        DiscoveryOptions options;
        // The folder may be given with "." and "..", with a trailing slash or through a link, and
        // has to be recognised as the same place. Comparing texts would miss these forms, and
        // comparing prefixes would wrongly drop archive2.
        options.skip_folder = c.given;
        std::vector<std::string> expected = {"a.txt", "deep/er/b.txt", "archive2/c.txt"};
        if (c.archive != "archive") {
            // Only the archive folder itself is passed over, not its name elsewhere.
            files({"archive/kivo.db"});
            expected.push_back("archive/kivo.db");
        }
        EXPECT_EQ(discover(root(), {}, options), sorted(expected));
    }
}

// Here the folder to pass over is the root itself. The result is a successful empty list, and the
// walk ends without writing the default ignore file into the archive.
TEST_F(Discovery, ARepositoryThatIsTheArchiveFolderHasNothingToList) {
    files({"kivo.db", "proj/a.txt"});
    DiscoveryOptions options;
    options.skip_folder = root();
    EXPECT_EQ(discover(root(), {}, options), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root() / ".kivo.ignore"));
}

// Warning lines collected from discovery, sorted.
struct Warnings {
    std::vector<std::string> lines;
    DiscoveryOptions options() {
        DiscoveryOptions options;
        // The callback holds a pointer to this object, so the object must stay where it is and
        // outlive the walk that uses the options. Lines gather in the order they arrive, and a
        // second walk adds to them.
        options.warn = [this](const std::string& line) { lines.push_back(line); };
        return options;
    }
    std::vector<std::string> sorted_lines() const { return sorted(lines); }
};

// Names that are not UTF-8 (a Latin-1 name from an old zip) are listed with
// their bytes, in folders of such names too, and judged by the patterns as
// any other; nothing is said about them.
TEST_F(Discovery, NamesThatAreNotUtf8AreListedWithTheirBytes) {
    files({"ok.txt", "\xC3\xA9.txt", "caf\xE9.txt", "bad\xFF/inner.txt", "bad\xFF/deeper/x.txt",
           "sub/\xC0x.txt", "sub/fine.txt", "skip\xE9.tmp"});
    Warnings warnings;
    // skip\xE9.tmp is the one file missing: the pattern "*.tmp" matches it in spite of the stray
    // byte. The valid two-byte name beside the others shows that both kinds pass through
    // unchanged.
    EXPECT_EQ(discover(root(), {"*.tmp"}, warnings.options()),
              sorted({"ok.txt", "\xC3\xA9.txt", "caf\xE9.txt", "bad\xFF/inner.txt",
                      "bad\xFF/deeper/x.txt", "sub/\xC0x.txt", "sub/fine.txt"}));
    EXPECT_EQ(warnings.lines, std::vector<std::string>{});
}

TEST_F(Discovery, TheVersionsFolderNameIsReservedInTheRoot) {
    files({"a.txt", ".kivo-versions/old.txt", ".kivo-versions/d/older.txt",
           "sub/.kivo-versions/kept.txt"});
    Warnings warnings;
    EXPECT_EQ(discover(root(), {}, warnings.options()),
              sorted({"a.txt", "sub/.kivo-versions/kept.txt"}));
    // One warning stands for the folder, not one for each of the two files in it. Below sub/ the
    // same name is ordinary and its file is listed.
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{"Warning: Skipping '.kivo-versions': the name is reserved "
                                       "for the archive's own use"});

    test::TempDir other;
    // The name is reserved whatever bears it: a plain file is skipped as well, again with a single
    // warning.
    test::write_text(other / ".kivo-versions", "a file of that name");
    Warnings file_warnings;
    EXPECT_EQ(discover(other.path(), {}, file_warnings.options()), std::vector<std::string>{});
    EXPECT_EQ(file_warnings.lines.size(), 1u);
}

// A working tree as a developer leaves it after building and testing: only
// .env, the notes and the local database are worth keeping; the rest a tool
// makes again, or is a link.
class Regenerable : public Discovery {
  protected:
    // Holds 20 files from the list plus the tag written below it, 21 in all, and one link;
    // ThePersonsWordWins relies on that number. Some folders are known by a file inside
    // (pyvenv.cfg, CMakeCache.txt, CACHEDIR.TAG), others by their name, and in lib/ the files are
    // judged one by one. A change here has to be carried into the lists of the tests below.
    void build_developer_tree() {
        files({".venv/pyvenv.cfg",
               ".venv/bin/python",
               ".venv/lib/site.py",
               "env-3.12/pyvenv.cfg",
               "env-3.12/lib/module.py",
               "src/__pycache__/m.cpython-312.pyc",
               "coverage/index.html",
               ".nyc_output/run.json",
               "htmlcov/index.html",
               "cache/data.bin",
               "out/CMakeCache.txt",
               "out/program",
               "out/sub/unit.o",
               "lib/unit.o",
               "lib/libx.a",
               "lib/libx.so.1.2",
               "lib/libx.la",
               ".env",
               "NOTES.md",
               "local.db"});
        test::write_text(root() / "cache/CACHEDIR.TAG",
                         "Signature: 8a477f597d28d172789f06886806bc55\n# made by a tool\n");
        fs::create_symlink("NOTES.md", root() / "notes-link");
    }

    // Each entry left out, as "path reason".
    std::vector<std::string> left_out(const DiscoveryOptions& base = {}) {
        std::vector<LeftOutEntry> entries;
        DiscoveryOptions options = base;
        options.left_out = &entries;
        discover(root(), {}, options);
        std::vector<std::string> lines;
        for (const LeftOutEntry& entry : entries) {
            lines.push_back(entry.relative_text + (entry.is_folder ? "/ " : " ") + entry.source);
        }
        return sorted(lines);
    }
};

TEST_F(Regenerable, OnlyWhatAToolCannotMakeAgainIsKept) {
    build_developer_tree();
    // An empty ignore file keeps the default patterns out of play, so the reasons below come from
    // the recognition of tool output alone.
    test::write_text(root() / ".kivo.ignore", "");
    EXPECT_EQ(discover(root()), sorted({".env", "NOTES.md", "local.db"}));
    // A folder that is left out gives one entry for everything below it: out/ stands for the
    // program and for sub/unit.o. lib/ is not recognised itself, so its four files have an entry
    // each.
    EXPECT_EQ(
        left_out(),
        sorted({".venv/ Python virtual environment", "env-3.12/ Python virtual environment",
                "src/__pycache__/ Python bytecode cache", "coverage/ coverage output",
                ".nyc_output/ coverage output", "htmlcov/ coverage output",
                "cache/ cache (CACHEDIR.TAG)", "out/ CMake build folder",
                "lib/unit.o compiled object", "lib/libx.a static library",
                "lib/libx.so.1.2 shared library", "lib/libx.la static library", "notes-link "}));
}

TEST_F(Regenerable, ThePersonsWordWins) {
    build_developer_tree();
    // A "!" line of .kivo.ignore re-includes, whatever the layer says; a
    // pattern still excludes before the layer is asked.
    test::write_text(root() / ".kivo.ignore", "# local\n!.venv/\n!lib/*.a\n*.md\n");
    EXPECT_EQ(discover(root()), sorted({".venv/pyvenv.cfg", ".venv/bin/python", ".venv/lib/site.py",
                                        "lib/libx.a", ".env", "local.db"}));
    std::vector<std::string> reasons = left_out();
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "NOTES.md .kivo.ignore:4 *.md"),
              reasons.end());

    // A global pattern comes before the layer: its "!" cannot undo it.
    EXPECT_EQ(discover(root(), {"!coverage/"}),
              sorted({".venv/pyvenv.cfg", ".venv/bin/python", ".venv/lib/site.py", "lib/libx.a",
                      ".env", "local.db"}));

    DiscoveryOptions keep;
    keep.keep_regenerable = true;
    // Emptying the file removes "*.md" and the two "!" lines, so the count shows the effect of
    // keep_regenerable alone: the 20 files and the tag. The link stays out even then, since it was
    // not left out for being regenerable.
    test::write_text(root() / ".kivo.ignore", "");
    std::vector<std::string> everything = discover(root(), {}, keep);
    EXPECT_EQ(everything.size(), 21u);
    EXPECT_EQ(left_out(keep), std::vector<std::string>{"notes-link "});
}

TEST_F(Regenerable, MarkerCases) {
    const std::string signature = "Signature: 8a477f597d28d172789f06886806bc55";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // builds the marker in the folder
        bool left_out;
    };
    const std::vector<Case> cases = {
        {"tag with the signature",
         [&](const fs::path& f) { test::write_text(f / "CACHEDIR.TAG", signature + "\n"); }, true},
        {"tag of the signature alone",
         [&](const fs::path& f) { test::write_text(f / "CACHEDIR.TAG", signature); }, true},
        {"tag without the signature",
         [](const fs::path& f) { test::write_text(f / "CACHEDIR.TAG", "a cache, they say\n"); },
         false},
        {"tag with a shortened signature",
         [&](const fs::path& f) { test::write_text(f / "CACHEDIR.TAG", signature.substr(0, 30)); },
         false},
        {"empty tag", [](const fs::path& f) { test::write_text(f / "CACHEDIR.TAG", ""); }, false},
        {"folder named like the tag",
         [](const fs::path& f) { fs::create_directories(f / "CACHEDIR.TAG"); }, false},
        {"folder named pyvenv.cfg",
         [](const fs::path& f) { fs::create_directories(f / "pyvenv.cfg"); }, false},
        {"link named pyvenv.cfg",
         [](const fs::path& f) { fs::create_symlink("kept.txt", f / "pyvenv.cfg"); }, false},
        {"pipe named like the tag",
         [](const fs::path& f) {
             // Opening a FIFO for reading normally blocks until someone writes to it, so a walk
             // that opened this one would hang here. The kind of the entry has to be looked at
             // before its content.
             test::run_program({"mkfifo", (f / "CACHEDIR.TAG").string()});
         },
         false},
        {"empty pyvenv.cfg", [](const fs::path& f) { test::write_text(f / "pyvenv.cfg", ""); },
         true},
        {"CMakeCache.txt", [](const fs::path& f) { test::write_text(f / "CMakeCache.txt", "x"); },
         true},
    };
    test::write_text(root() / ".kivo.ignore", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the marker of the previous case, which would otherwise still decide the next
        // one.
        fs::remove_all(root() / "folder");
        files({"folder/kept.txt"});
        c.make(root() / "folder");
        std::vector<std::string> found = discover(root());
        // kept.txt matches no pattern and is in every case's folder, so its presence in the list
        // tells whether the marker took effect. The table shows the rule: pyvenv.cfg and
        // CMakeCache.txt count by name as regular files, even an empty pyvenv.cfg, while the tag
        // also needs the full signature.
        bool kept = std::find(found.begin(), found.end(), "folder/kept.txt") != found.end();
        EXPECT_EQ(kept, !c.left_out);
    }
}

TEST_F(Regenerable, AnUnreadableTagAndAMarkedRootCountAsAbsent) {
    test::write_text(root() / ".kivo.ignore", "");
    files({"pyvenv.cfg", "lib/site.py", "cache/data.bin"});
    test::write_text(root() / "cache/CACHEDIR.TAG",
                     "Signature: 8a477f597d28d172789f06886806bc55\n");
    FileFaultPlan plan;
    plan.read_error = EIO;
    plan.path_contains = "CACHEDIR.TAG";
    {
        // Reads of the tag fail with an input/output error for the length of this block. In doubt
        // the walk keeps files: cache/ is treated as an ordinary folder, and even the tag is
        // listed. The same tree without the fault leaves cache/ out, as the walk after the block
        // shows.
        ScopedFileFaults faults(plan);
        EXPECT_EQ(discover(root()),
                  sorted({"pyvenv.cfg", "lib/site.py", "cache/data.bin", "cache/CACHEDIR.TAG"}));
    }
    // The root is a virtual environment itself: it is still walked.
    EXPECT_EQ(discover(root()), sorted({"pyvenv.cfg", "lib/site.py"}));
}

TEST_F(Regenerable, ExplainFollowsTheWalksRules) {
    build_developer_tree();
    test::write_text(root() / ".kivo.ignore", "!env-3.12/\n*.md\n");
    struct Case {
        std::string path;
        PathDecision::Kind kind;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"env-3.12/lib/module.py", PathDecision::Kind::archived, ""},
        {"out/sub/unit.o", PathDecision::Kind::regenerable, "CMake build folder at out/"},
        {"lib/libx.so.1.2", PathDecision::Kind::regenerable, "shared library at lib/libx.so.1.2"},
        {"NOTES.md", PathDecision::Kind::pattern, ".kivo.ignore:2 \"*.md\""},
        {"later/plan.md", PathDecision::Kind::pattern, ".kivo.ignore:2 \"*.md\""},
        {"notes-link", PathDecision::Kind::link, ""},
        {"./local.db", PathDecision::Kind::archived, ""},
        {(root() / "cache" / "data.bin").string(), PathDecision::Kind::regenerable,
         "cache (CACHEDIR.TAG) at cache/"},
        {"../outside.txt", PathDecision::Kind::outside, ""},
        {(root().parent_path() / "elsewhere.txt").string(), PathDecision::Kind::outside, ""},
        {"absent.txt", PathDecision::Kind::not_found, ""},
        {".", PathDecision::Kind::not_found, ""},
    };
    // The paths may be relative, start with "./" or be absolute. later/plan.md does not exist, yet
    // it is answered by the pattern that would take it, while absent.txt matches nothing and is
    // reported as not found. Paths outside the root are told as such without having to exist.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Result<PathDecision> decision = explain_path(root().string(), {}, false, c.path);
        ASSERT_TRUE(decision.ok()) << decision.error();
        EXPECT_EQ(decision->kind, c.kind);
        EXPECT_EQ(decision->detail, c.detail);
    }
    // Nothing is written, not even the default .kivo.ignore.
    fs::remove(root() / ".kivo.ignore");
    ASSERT_TRUE(explain_path(root().string(), {}, false, "NOTES.md").ok());
    EXPECT_FALSE(fs::exists(root() / ".kivo.ignore"));
}

// What became of one path in a walk: archived, or the entry that left it
// out (the path itself, or a folder above it).
struct WalkFate {
    bool archived = false;
    std::optional<LeftOutEntry> left_out;
};

// A folder entry covers the paths below it. The added "/" keeps an entry "bin" from covering
// "bin2/x". Both parts of the result can stay empty, as for a tracked file that is in neither
// list, so callers must check left_out before reading it.
WalkFate fate_of(const std::string& path, const std::vector<std::string>& found,
                 const std::vector<LeftOutEntry>& left_out) {
    WalkFate fate;
    fate.archived = std::find(found.begin(), found.end(), path) != found.end();
    for (const LeftOutEntry& entry : left_out) {
        if (entry.relative_text == path ||
            (entry.is_folder && path.starts_with(entry.relative_text + "/"))) {
            fate.left_out = entry;
        }
    }
    return fate;
}

// One repository per row: what git tracks, the local files beside, and what
// becomes of the probe (one local file) in the walk and in explain.
TEST_F(Discovery, EachRuleDecidesByWhatGitTracks) {
    enum class Fate { archived, regenerable, pattern, in_tracked_folder };
    struct Case {
        const char* name;
        std::vector<std::string> tracked;
        std::vector<std::string> local;  // the probe first
        Fate fate;
        std::string reason;            // regenerable: the reason; pattern: its source
        const char* ignore = nullptr;  // .kivo.ignore; null: the default, written
    };
    // The E is written as \x45 because a plain E after \x7f would be read as another digit of that
    // escape. The length 7 covers the four bytes of the ELF magic number and the three after it.
    const std::string elf = std::string("\x7f\x45LF\x02\x01\x01", 7) + "binary";
    const std::string k_cachedir_signature_line = "Signature: 8a477f597d28d172789f06886806bc55\n";
    const std::vector<Case> cases = {
        {"coverage/ a source package",
         {"coverage/__init__.py"},
         {"coverage/debug_local.py"},
         Fate::archived,
         ""},
        {"coverage/ of coverage output",
         {"app.py"},
         {"coverage/index.html"},
         Fate::regenerable,
         "coverage output"},
        {"__pycache__/ holding a tracked file",
         {"__pycache__/README"},
         {"__pycache__/notes.txt"},
         Fate::archived,
         ""},
        {"bin/ with a tracked script",
         {"bin/run.sh"},
         {"bin/deploy-local.sh"},
         Fate::in_tracked_folder,
         ".kivo.ignore:14 bin/"},
        {"build/ with a tracked script",
         {"build/tool.sh"},
         {"build/signing.local.key"},
         Fate::in_tracked_folder,
         ".kivo.ignore:16 build/"},
        {"out/ with a tracked script",
         {"out/make.sh"},
         {"out/local.env"},
         Fate::in_tracked_folder,
         ".kivo.ignore:18 out/"},
        {"bin/ with nothing tracked",
         {"app.py"},
         {"bin/deploy-local.sh"},
         Fate::pattern,
         ".kivo.ignore:14 bin/"},
        {"build/ with CMakeCache.txt, nothing tracked",
         {"app.c"},
         {"build/program", "build/CMakeCache.txt"},
         Fate::regenerable,
         "CMake build folder",
         ""},
        {"a marker in a tracked folder",
         {"tools/a.py"},
         {"tools/x", "tools/pyvenv.cfg"},
         Fate::regenerable,
         "Python virtual environment"},
        {"a marker git tracks", {"tools/pyvenv.cfg"}, {"tools/x"}, Fate::archived, ""},
        {"a mesh beside no C/C++ file",
         {"assets/readme.txt"},
         {"assets/scan.obj"},
         Fate::archived,
         ""},
        {"an object file beside C sources",
         {"src/unit.c"},
         {"src/unit.obj"},
         Fate::regenerable,
         "compiled object"},
        {"staticfiles/ beside manage.py",
         {"manage.py"},
         {"staticfiles/app.css"},
         Fate::regenerable,
         "Django collectstatic output"},
        {"staticfiles/ without manage.py", {"app.py"}, {"staticfiles/app.css"}, Fate::archived, ""},
        {"staticfiles/ holding a tracked file",
         {"manage.py", "staticfiles/logo.svg"},
         {"staticfiles/app.css"},
         Fate::archived,
         ""},
        {"X.js beside a tracked X.ts",
         {"tsconfig.json", "src/a.ts"},
         {"src/a.js"},
         Fate::regenerable,
         "TypeScript output"},
        {"X.d.ts beside a tracked X.tsx",
         {"tsconfig.json", "src/v.tsx"},
         {"src/v.d.ts"},
         Fate::regenerable,
         "TypeScript output"},
        {"X.js without a tracked X.ts",
         {"tsconfig.json", "src/a.ts"},
         {"src/b.js"},
         Fate::archived,
         ""},
        {"X.js beside X.ts without tsconfig.json", {"src/a.ts"}, {"src/a.js"}, Fate::archived, ""},
        {"configure output of a tracked F.in",
         {"configure", "zlib.pc.in"},
         {"zlib.pc"},
         Fate::regenerable,
         "configure output"},
        {"configure output below the script",
         {"configure.ac", "src/Makefile.in"},
         {"src/Makefile"},
         Fate::regenerable,
         "configure output"},
        {"a file without a tracked F.in",
         {"configure", "zlib.pc.in"},
         {"notes.pc"},
         Fate::archived,
         ""},
        {"a person's file beside its template, no configure",
         {".env.in"},
         {".env"},
         Fate::archived,
         ""},
        {"an executable where configure ran",
         {"configure"},
         {"minigzip", "configure.log"},
         Fate::regenerable,
         "executable a build wrote"},
        {"an executable where configure never ran",
         {"configure"},
         {"minigzip"},
         Fate::archived,
         ""},
        {"a text file where configure ran",
         {"configure"},
         {"notes.txt", "config.status"},
         Fate::archived,
         ""},
        {"Rust's target/ with its CACHEDIR.TAG",
         {"Cargo.toml"},
         {"target/debug/app", "target/CACHEDIR.TAG"},
         Fate::regenerable,
         "cache (CACHEDIR.TAG)",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a fresh repository, so no marker, template or tracked name from one row
        // can sway the next.
        test::TempDir repo;
        test::git_init(repo.path());
        for (const std::string& path : c.tracked) {
            test::write_text(repo / path, "tracked " + path + "\n");
        }
        // Committed before the local files are written, and with the tracked paths named, so the
        // files of the second list remain untracked.
        test::git_commit(repo.path(), c.tracked);
        for (const std::string& path : c.local) {
            // Two names get content that matters: minigzip starts like an ELF program, and the tag
            // holds its signature. The others are plain text, which is why notes.txt stays
            // archived in a folder where configure ran.
            test::write_text(repo / path, path == "minigzip" ? elf
                                          : path == "target/CACHEDIR.TAG"
                                              ? k_cachedir_signature_line
                                              : "local " + path + "\n");
        }
        // Null and "" differ. Null leaves the default file to be written, which gives the expected
        // line numbers. An empty string writes an empty file, so that "build/" does not take the
        // folder as a pattern before the marker rule is reached.
        if (c.ignore != nullptr) {
            test::write_text(repo / ".kivo.ignore", c.ignore);
        }
        std::vector<LeftOutEntry> left_out;
        DiscoveryOptions options;
        options.left_out = &left_out;
        options.count_left_out = DiscoveryOptions::Count::everything;
        const std::vector<std::string> found = discover(repo.path(), {}, options);
        const std::string& probe = c.local.front();
        const WalkFate fate = fate_of(probe, found, left_out);
        // Asked after the walk and about the same tree, so each row checks that explain and walk
        // come to the same answer.
        Result<PathDecision> explained = explain_path(repo.path().string(), {}, false, probe);
        ASSERT_TRUE(explained.ok()) << explained.error();
        switch (c.fate) {
            case Fate::archived:
                EXPECT_TRUE(fate.archived);
                EXPECT_EQ(explained->kind, PathDecision::Kind::archived);
                break;
            case Fate::regenerable:
                // Stops here when there is no entry, because the lines below read through the
                // optional.
                ASSERT_TRUE(fate.left_out);
                EXPECT_EQ(fate.left_out->kind, LeftOutEntry::Kind::regenerable);
                EXPECT_EQ(fate.left_out->source, c.reason);
                EXPECT_EQ(explained->kind, PathDecision::Kind::regenerable);
                // Explain adds the place to the walk's reason, as in "CMake build folder at
                // build/"; the prefix test leaves the place open.
                EXPECT_TRUE(explained->detail.starts_with(c.reason + " at ")) << explained->detail;
                break;
            case Fate::pattern:
            case Fate::in_tracked_folder: {
                const bool inside = c.fate == Fate::in_tracked_folder;
                ASSERT_TRUE(fate.left_out);
                EXPECT_EQ(fate.left_out->kind, LeftOutEntry::Kind::pattern);
                EXPECT_EQ(fate.left_out->source, c.reason);
                EXPECT_EQ(fate.left_out->in_tracked_folder, inside);
                EXPECT_EQ(explained->kind, PathDecision::Kind::pattern);
                if (inside) {
                    // Shown on its own, counted as the one local file it is.
                    EXPECT_EQ(fate.left_out->relative_text, probe);
                    EXPECT_EQ(fate.left_out->files, 1u);
                    // For bin/deploy-local.sh the slash is at index 3, so the first 4 characters
                    // give "bin/", the folder that matches the pattern but also holds a tracked
                    // file.
                    EXPECT_EQ(explained->tracked_folder, probe.substr(0, probe.find('/') + 1));
                } else {
                    EXPECT_TRUE(explained->tracked_folder.empty());
                }
                break;
            }
        }
        // Every figure counts local files only: the tracked ones are never in it.
        for (const LeftOutEntry& entry : left_out) {
            for (const std::string& path : c.tracked) {
                EXPECT_FALSE(entry.relative_text == path) << path;
            }
        }
    }
}

// The counts of a folder left out are its local files: a marker folder git
// tracks a file in counts only the others.
TEST_F(Discovery, LeftOutCountsSkipTrackedFiles) {
    test::git_init(root());
    files({"env/readme.md"});
    test::git_commit(root(), {"env/readme.md"});
    files({"env/pyvenv.cfg", "env/lib/site.py"});
    std::vector<LeftOutEntry> left_out;
    DiscoveryOptions options;
    options.left_out = &left_out;
    options.count_left_out = DiscoveryOptions::Count::everything;
    discover(root(), {}, options);
    ASSERT_EQ(left_out.size(), 1u);
    EXPECT_EQ(left_out[0].relative_text, "env");
    // env/ is left out for its untracked pyvenv.cfg although git tracks readme.md in it. The two
    // local files count: 25 bytes for "content of env/pyvenv.cfg" and 26 for the other, 51
    // together, without those of the readme.
    EXPECT_EQ(left_out[0].files, 2u);
    EXPECT_EQ(left_out[0].bytes, std::string("content of env/pyvenv.cfg").size() +
                                     std::string("content of env/lib/site.py").size());
}

// Explain takes the walk's own decision for every entry of a tree with a
// nested working tree, links, a FIFO, Kivo's and git's own files.
TEST_F(Discovery, ExplainAgreesWithTheWalkOnEveryEntry) {
    test::git_init(root());
    files({"app.py", "bin/run.sh", "coverage/__init__.py"});
    test::git_commit(root(), {"app.py", "bin/run.sh", "coverage/__init__.py"});
    const fs::path sub = root() / "sub";
    test::git_init(sub);
    files({"sub/tracked.txt", "sub/lib/unit.c"});
    test::git_commit(sub, {"tracked.txt", "lib/unit.c"});
    files({"notes.txt", "bin/deploy-local.sh", "coverage/debug_local.py", "sub/untracked.txt",
           "sub/lib/unit.o", "sub/lib/unit.obj", "sub/bin/tool", "sub/.venv/pyvenv.cfg",
           "sub/.venv/lib/x.py", "node_modules/m/index.js", "app.pyc", "kivo.toml", "sub/kivo.toml",
           "sub/app.py"});
    // The "!" line comes after "*.txt", so sub/untracked.txt is kept while notes.txt goes. "bin/"
    // is meant to hit a folder with a tracked script in it, and also sub/bin in the nested
    // repository.
    test::write_text(root() / ".kivo.ignore", "bin/\nnode_modules/\n*.txt\n!sub/untracked.txt\n");
    fs::create_symlink("notes.txt", root() / "notes-link");
    test::run_program({"mkfifo", (root() / "pipe").string()});

    std::vector<LeftOutEntry> left_out;
    DiscoveryOptions options;
    options.left_out = &left_out;
    const std::vector<std::string> found = discover(root(), {}, options);
    // Makes sure the re-included file really is in the list; agreement alone would also hold if
    // walk and explain both missed it.
    EXPECT_NE(std::find(found.begin(), found.end(), "sub/untracked.txt"), found.end());
    size_t checked = 0;
    // This goes over the disk and not over the walk's output, so it also meets tracked files and
    // the insides of both .git folders. Those are in neither list, and for them the test demands
    // that explain does not say archived.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root())) {
        if (entry.is_directory() && !entry.is_symlink()) {
            continue;
        }
        const std::string path = fs::relative(entry.path(), root()).generic_string();
        SCOPED_TRACE(path);
        Result<PathDecision> explained = explain_path(root().string(), {}, false, path);
        ASSERT_TRUE(explained.ok()) << explained.error();
        const WalkFate fate = fate_of(path, found, left_out);
        // Holds in both directions: explain says archived exactly when the walk listed the path.
        EXPECT_EQ(explained->kind == PathDecision::Kind::archived, fate.archived);
        if (fate.left_out) {
            const PathDecision::Kind expected =
                fate.left_out->kind == LeftOutEntry::Kind::pattern ? PathDecision::Kind::pattern
                : fate.left_out->kind == LeftOutEntry::Kind::regenerable
                    ? PathDecision::Kind::regenerable
                : fate.left_out->kind == LeftOutEntry::Kind::link ? PathDecision::Kind::link
                                                                  : PathDecision::Kind::not_regular;
            // A file git tracks is git's, whatever left out its folder.
            if (explained->kind != PathDecision::Kind::tracked) {
                EXPECT_EQ(explained->kind, expected);
            }
        }
        ++checked;
    }
    // Keeps the loop from passing because it found next to nothing to compare.
    EXPECT_GT(checked, 20u);
    // The entries the issue names, and the reasons explain gives.
    const std::vector<std::pair<std::string, PathDecision::Kind>> named = {
        {"sub/tracked.txt", PathDecision::Kind::tracked},
        {"sub/lib/unit.c", PathDecision::Kind::tracked},
        {"bin/run.sh", PathDecision::Kind::tracked},
        {"bin/deploy-local.sh", PathDecision::Kind::pattern},
        {"coverage/debug_local.py", PathDecision::Kind::archived},
        {"sub/lib/unit.obj", PathDecision::Kind::regenerable},
        {"sub/.git/HEAD", PathDecision::Kind::git_own},
        {".git/config", PathDecision::Kind::git_own},
        {".kivo.ignore", PathDecision::Kind::kivo_own},
        {"kivo.toml", PathDecision::Kind::kivo_own},
        {"sub/kivo.toml", PathDecision::Kind::archived},
        {"pipe", PathDecision::Kind::not_regular},
        {"notes-link", PathDecision::Kind::link},
        {"../elsewhere", PathDecision::Kind::outside},
    };
    // The loop above compares two answers with each other; this table fixes the answers
    // themselves. sub/lib/unit.obj counts as regenerable because the nested repository tracks
    // unit.c beside it, and kivo.toml is Kivo's own in the root but an ordinary file below sub/.
    for (const auto& [path, kind] : named) {
        SCOPED_TRACE(path);
        Result<PathDecision> explained = explain_path(root().string(), {}, false, path);
        ASSERT_TRUE(explained.ok()) << explained.error();
        EXPECT_EQ(explained->kind, kind);
    }
}

// A first dry run names the default lines as such, not as lines of a file
// that does not exist yet.
TEST_F(Discovery, TheDefaultLinesAreNamedBeforeTheFileExists) {
    files({"bin/tool"});
    std::vector<LeftOutEntry> left_out;
    DiscoveryOptions options;
    options.left_out = &left_out;
    options.write_default_ignore = false;
    discover(root(), {}, options);
    // One entry for the folder bin, not one for the file in it. Its source has no line number,
    // unlike the ".kivo.ignore:14 bin/" given once the file has been written.
    ASSERT_EQ(left_out.size(), 1u);
    EXPECT_EQ(left_out[0].source, "the default .kivo.ignore (written on the first run) bin/");
    // Explain reaches the same default lines with no file on disk, and differs from the walk's
    // text just by putting the pattern in quotes.
    Result<PathDecision> explained = explain_path(root().string(), {}, false, "bin/tool");
    ASSERT_TRUE(explained.ok());
    EXPECT_EQ(explained->detail, "the default .kivo.ignore (written on the first run) \"bin/\"");
}

}  // namespace
}  // namespace kivo
