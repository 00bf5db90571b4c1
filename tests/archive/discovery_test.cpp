#include "archive/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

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
    test::TempDir m_home;
    test::TempDir m_repo;
    test::EnvGuard m_home_guard{"HOME", m_home.path().string()};
    test::EnvGuard m_xdg_guard{"XDG_CONFIG_HOME", m_home.path().string()};
    test::EnvGuard m_system_guard{"GIT_CONFIG_NOSYSTEM", "1"};
    test::EnvGuard m_global_guard{"GIT_CONFIG_GLOBAL", "/dev/null"};
    test::EnvGuard m_ceiling_guard{"GIT_CEILING_DIRECTORIES", m_repo.path().parent_path().string()};

    const fs::path& root() const { return m_repo.path(); }

    void files(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            test::write_text(root() / path, "content of " + path);
        }
    }
};

// The discovered paths with '/' separators, sorted.
std::vector<std::string> discover(const fs::path& root,
                                  const std::vector<std::string>& global_patterns = {}) {
    Result<std::vector<fs::path>> found = discover_local_files(root.string(), global_patterns);
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
    std::vector<std::string> paths;
    if (found.ok()) {
        for (const fs::path& path : found.value()) {
            EXPECT_TRUE(path.is_relative()) << path;
            paths.push_back(path.generic_string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(Discovery, WritesTheDefaultIgnoreFileWhenMissing) {
    files({"a.txt", "sub/b.txt"});
    EXPECT_EQ(discover(root()), sorted({"a.txt", "sub/b.txt"}));

    fs::path ignore = root() / ".kivo.ignore";
    std::string content = test::read_text(ignore);
    EXPECT_EQ(content.size(), 711u);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 46);
    test::ProgramResult sum = test::run_program({"sha256sum", ignore.string()});
    EXPECT_EQ(sum.out.substr(0, 64),
              "823cdbd0038fc1852988b0f3e8a960c5c1728d10aa378b0e7520862786e6d27c");
}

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
    files({"a.log", "keep.log", "notes.txt", "cache/inside.txt", "sub/b.log"});
    EXPECT_EQ(discover(root()), sorted({"keep.log", "notes.txt"}));
}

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

TEST_F(Discovery, GlobalPatternsComeBeforeTheIgnoreFile) {
    test::write_text(root() / ".kivo.ignore", "!keep.secret\n*.tmp\n");
    files(
        {"a.secret", "d/c.secret", "keep.secret", "d/keep.secret", "a.tmp", "b.tmp", "plain.txt"});
    EXPECT_EQ(discover(root(), {"*.secret", "!b.tmp"}),
              sorted({"keep.secret", "d/keep.secret", "plain.txt"}));
}

TEST_F(Discovery, GitWorkingTreeListsUntrackedAndIgnoredFiles) {
    test::git_init(root());
    // "é.txt" is printed quoted by git, so it does not match and is listed.
    files({".gitignore", "tracked.txt", "deep/er/t.txt", "mod.txt", "gone.txt", "a b.txt",
           "\xC3\xA9.txt"});
    test::write_text(root() / ".gitignore", "*.log\n");
    test::git_commit(root(), {".gitignore", "tracked.txt", "deep/er/t.txt", "mod.txt", "gone.txt",
                              "a b.txt", "\xC3\xA9.txt"});
    test::write_text(root() / "mod.txt", "changed");
    fs::remove(root() / "gone.txt");
    files({"new.txt", "deep/new2.txt", "x.log", "deep/er/y.log"});

    EXPECT_EQ(discover(root()),
              sorted({"new.txt", "deep/new2.txt", "x.log", "deep/er/y.log", "\xC3\xA9.txt"}));
}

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

    EXPECT_EQ(discover(root()),
              sorted({"wt/.git", "wt/untracked.txt", "broken/.git", "broken/new.txt"}));
}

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
    test::ProgramResult fifo = test::run_program({"mkfifo", (root() / "sub" / "pipe").string()});
    ASSERT_EQ(fifo.exit_code, 0) << fifo.err;
    EXPECT_EQ(discover(root()), sorted({"a.txt", "sub/b.txt"}));
}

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
    test::EnvGuard path_guard("PATH", empty_bin.path().string());

    Result<std::unordered_set<std::string>> tracked = list_tracked_files(root());
    ASSERT_FALSE(tracked.ok());
    EXPECT_EQ(tracked.error(),
              "Failed to execute git command: No such file or directory (os error 2)");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::vector<std::string> found = discover(root());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(found, sorted({"t.txt", "u.txt"}));
}

TEST_F(Discovery, ListTrackedFiles) {
    Result<std::unordered_set<std::string>> outside = list_tracked_files(root());
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().rfind("git ls-files failed: fatal: not a git repository", 0), 0u)
        << outside.error();

    test::git_init(root());
    files({"a.txt", "d/b c.txt", "d/gone.txt"});
    test::git_commit(root() / "d", {"b c.txt", "gone.txt"});
    fs::remove(root() / "d/gone.txt");
    Result<std::unordered_set<std::string>> inside = list_tracked_files(root() / "d");
    ASSERT_TRUE(inside.ok()) << inside.error();
    EXPECT_EQ(inside.value(), (std::unordered_set<std::string>{"b c.txt", "gone.txt"}));
}

// Folders of 255-byte names nested until the full path is longer than the
// system accepts; each step is made relative to the one before.
class DeepTree {
  public:
    DeepTree(const fs::path& base, int levels) : m_base(base), m_levels(levels) {
        fs::path previous = fs::current_path();
        fs::current_path(base);
        for (int i = 0; i < levels; ++i) {
            fs::create_directory(k_name);
            fs::current_path(k_name);
        }
        fs::current_path(previous);
    }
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
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    static inline const std::string k_name = std::string(255, 'd');

  private:
    fs::path m_base;
    int m_levels;
};

TEST_F(Discovery, AFolderThatCannotBeListedStopsDiscovery) {
    files({"a.txt"});
    const int levels = 16;
    ASSERT_GT(root().string().size() + levels * 256, 4096u);
    DeepTree tree(root(), levels);
    std::string folder = root().string();
    for (int i = 0; i < levels; ++i) {
        folder += "/" + DeepTree::k_name;
    }
    Result<std::vector<fs::path>> found = discover_local_files(root().string(), {});
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(),
              "Failed to read directory '" + folder + "': File name too long (os error 36)");
}

TEST_F(Discovery, ErrorTexts) {
    test::write_text(root() / "file", "");
    auto prepare_ignore = [&](const std::string& name, const std::string& content) {
        fs::create_directories(root() / name);
        test::write_text(root() / name / ".kivo.ignore", content);
        return (root() / name).string();
    };
    fs::create_directories(root() / "dangling");
    fs::create_symlink(root() / "missing/target", root() / "dangling/.kivo.ignore");
    fs::create_directories(root() / "folder/.kivo.ignore");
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
         "Failed to create default .kivo.ignore: No such file or directory (os error 2)"},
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
    for (const Case& c : cases) {
        Result<std::vector<fs::path>> found = discover_local_files(c.path, c.globals);
        ASSERT_FALSE(found.ok()) << c.path;
        EXPECT_EQ(found.error(), c.error) << c.path;
    }
}

}  // namespace
}  // namespace kivo
