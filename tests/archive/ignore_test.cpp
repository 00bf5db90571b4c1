#include "archive/ignore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "archive/default_ignore.h"
#include "support/git_repo.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// One .gitignore and the entries of a working tree. A path ending in "/" is a
// folder; any other is a file. Every folder above a path is checked as well.
struct PatternSet {
    std::string name;
    std::vector<std::string> patterns;
    std::vector<std::string> paths;
};

// Paths where the matcher deliberately differs from git: a '[' that opens no
// complete class is an ordinary character here, while git lets such a pattern
// match nothing at all. Each of these is excluded by the matcher and not by git.
struct Divergence {
    std::string set_name;
    std::string path;
};

const std::vector<PatternSet> k_sets = {
    {"extension and negation",
     {"*.log", "!keep.log"},
     {"a.log", "keep.log", "sub/b.log", "sub/keep.log", "log", "a.log.txt", "dir.log/inner.txt"}},
    {"last match wins",
     {"!x.txt", "*.txt", "!y.txt", "y.txt"},
     {"x.txt", "y.txt", "z.txt", "d/y.txt"}},
    {"directory only",
     {"bin/", "*.d/"},
     {"bin/x", "src/bin/y", "tools/bin", "bin2/z", "a.d/f", "b.d", "c/e.d/f"}},
    {"anchored at the root",
     {"/root.txt", "/build/", "/*.c"},
     {"root.txt", "sub/root.txt", "build/a", "sub/build/b", "main.c", "src/util.c"}},
    {"slash in the middle anchors",
     {"doc/*.txt", "a/b"},
     {"doc/a.txt", "doc/sub/b.txt", "x/doc/a.txt", "a/b/c", "x/a/b", "a/bb"}},
    {"star and question mark stop at slashes",
     {"x/a*b", "y/?", "q?.txt"},
     {"x/ab", "x/acb", "x/a/b", "x/a/cb", "y/c", "y/ab", "y/a/b", "q1.txt", "q.txt", "q12.txt",
      "q\xC3\xA9.txt"}},
    {"double star prefix",
     {"**/foo", "**/deep/*.md"},
     {"foo", "a/foo", "a/b/foo", "a/foo2", "x/foo/bar", "deep/r.md", "a/deep/s.md",
      "a/deep/t/u.md"}},
    {"double star suffix",
     {"abc/**", "top/**/"},
     {"abc/x", "abc/y/z", "abcd/x", "top/file", "top/d/file", "top/d/e/file"}},
    {"double star in the middle",
     {"a/**/b", "m/**/**/n", "p/**/q/**/r"},
     {"a/b", "a/x/b", "a/x/y/b", "x/a/b", "a/bb", "a/x/bb", "m/n", "m/1/n", "m/1/2/3/n", "p/q/r",
      "p/1/q/2/r", "p/q/1/2/r", "p/r"}},
    {"double star elsewhere acts like a star",
     {"a**b", "x/c**d", "**e/f", "g/h**", "***/k"},
     {"ab", "axxb", "x/cd", "x/czzd", "x/c/d", "x/c/z/d", "e/f", "ee/f", "z/e/f", "g/h", "g/hx",
      "g/hi/j", "k", "l/k", "l/m/k"}},
    {"double star alone and anchored", {"/**/lone", "**"}, {"lone", "a/lone", "a/b/lone", "other"}},
    {"double star with trailing slash and negation",
     {"logs/**", "!logs/**/", "!logs/**/*.keep"},
     {"logs/a.txt", "logs/a.keep", "logs/sub/b.txt", "logs/sub/b.keep", "logs/sub/deeper/c.keep"}},
    {"character classes",
     {"[abc].txt", "[!a-c]*.md", "[^x]y", "file[0-9]", "[a-]q", "z[.-]z"},
     {"a.txt", "d.txt", "ab.txt", "b1.md", "d1.md", "Zed.md", "xy", "zy", "file7", "filex",
      "file10", "-q", "aq", "bq", "z.z", "z-z", "z,z"}},
    {"class edge forms",
     {"[]]z", "[!]]w", "[\\]]e", "[a\\-z]m", "[]-a]r", "[[]s"},
     {"]z", "az", "]w", "aw", "]e", "\\e", "am", "-m", "bm", "zm", "^r", "]r", "ar", "br", "[s",
      "s"}},
    {"named classes",
     {"[[:digit:]]n", "[[:alpha:]][[:upper:]]u", "[[:space:][:punct:]]p", "[[:nope:]]x", "[[:]]c",
      "[[:]y"},
     {"1n", "an", "aBu", "abu", "1Bu", " p", "!p", "ap", "ax", "[x", ":c", "]c", "[c", "[]c", "[y",
      ":y", "]y"}},
    {"classes never match a slash in paths",
     {"d/a[/]b", "e/a[!x]b", "f/a?b"},
     {"d/a/b", "e/a/b", "e/acb", "f/a/b", "f/acb"}},
    {"backslash escapes",
     {"\\#hash", "\\!bang", "a\\*b", "back\\\\slash", "q\\?", "\\[x]", "e\\scape"},
     {"#hash", "!bang", "a*b", "axb", "back\\slash", "backslash", "q?", "qq", "[x]", "x",
      "escape"}},
    {"trailing backslash matches nothing", {"tb\\", "\\"}, {"tb", "tb\\", "\\"}},
    {"trailing spaces",
     {"trail  ", "esc\\ ", "both\\  ", "mid dle", " lead"},
     {"trail", "trail  ", "esc ", "esc", "both ", "both  ", "mid dle", " lead", "lead"}},
    {"excluded folder is final",
     {"build/", "!build/keep", "!build/sub/"},
     {"build/keep", "build/sub/x", "other/build/keep"}},
    {"re-include folders and files",
     {"*", "!*/", "!*.txt"},
     {"a.txt", "b.md", "d/c.txt", "d/e.md", "d/f/g.txt"}},
    {"anchored star with re-included folder",
     {"/*", "!/keep/", "/keep/*.tmp"},
     {"keep/a", "keep/b.tmp", "keep/c/d.tmp", "other/b", "top.txt"}},
    {"unicode and spaces",
     {"\xC3\xBCn\xC3\xAF*", "\xE6\x97\xA5\xE6\x9C\xAC/", "my file.txt", "dir with space/"},
     {"\xC3\xBCn\xC3\xAF"
      "code.txt",
      "\xE6\x97\xA5\xE6\x9C\xAC/x", "sub/\xE6\x97\xA5\xE6\x9C\xAC/y",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "my file.txt", "myfile.txt", "dir with space/z",
      "dir with space2/z"}},
    {"case sensitive",
     {"Thumbs.db", "*.TXT"},
     {"Thumbs.db", "thumbs.db", "THUMBS.DB", "a.TXT", "a.txt"}},
    {"patterns that match nothing", {"/", "!", "a//b", "//"}, {"a/b", "x", "!"}},
    {"negation and directory patterns on the same name",
     {"name", "!name/"},
     {"name", "d/name/f", "e/name"}},
    {"a pattern with a slash names one path",
     {"dir/sub", "!dir/sub/keep"},
     {"dir/sub/keep", "dir/sub/x", "dir/subx"}},
    {"unclosed brackets",
     {"a[b", "x[", "[", "c[d*", "[a]x[", "[[:alpha:]", "[a-", "[\\"},
     {"a[b", "ab", "x[", "x", "[", "c[dee", "cd", "ax[", "bx[", "[[:alpha:]", "[a", "[a-", "[\\",
      "a"}},
};

const std::vector<Divergence> k_divergences = {
    {"unclosed brackets", "a[b"},   {"unclosed brackets", "x["},  {"unclosed brackets", "["},
    {"unclosed brackets", "c[dee"}, {"unclosed brackets", "ax["}, {"unclosed brackets", "[a"},
    {"unclosed brackets", "[a-"},
};

std::vector<std::string> default_patterns() {
    std::vector<std::string> lines;
    std::istringstream content{std::string(k_default_ignore_content)};
    for (std::string line; std::getline(content, line);) {
        lines.push_back(line);
    }
    return lines;
}

PatternSet default_set() {
    return {"default exclusions",
            default_patterns(),
            {"node_modules/x/y.js",
             "src/node_modules/z",
             "bin",
             "tools/bin/tool",
             "a.o",
             "b.oo",
             "Thumbs.db",
             "thumbs.db",
             ".DS_Store",
             "sub/.Trashes/t",
             "App.xcodeproj/xcuserdata/u",
             "App.xcodeproj/project.xcworkspace/xcuserdata/v",
             "App.xcodeproj/project.pbxproj",
             "W.xcworkspace/xcuserdata/w",
             "GeneratedPluginRegistrant.java",
             "generated_plugin_registrant.cc",
             "x.sln.docstates",
             "a.ntvs_analysis.dat",
             ".idea/workspace.xml",
             ".vscode",
             "gradle/wrapper/gradle-wrapper.jar",
             "My.user",
             "out",
             "output/x",
             "dist/a",
             "Pods/p",
             "deep/DerivedData/d",
             "x.njsproj",
             "Generated.xcconfig",
             "lib.dll",
             "a.class",
             "app.exe",
             "target/debug/x"}};
}

// The matcher as the walk uses it: the lines of a .gitignore file (empty and
// comment lines skipped, as discovery does), and nothing below an excluded folder.
struct Walk {
    IgnoreMatcher matcher;

    explicit Walk(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            if (line.empty() || line.front() == '#') {
                continue;
            }
            EXPECT_TRUE(matcher.add(line).ok()) << line;
        }
    }

    bool excluded(const std::string& path, bool is_directory) const {
        for (size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            if (matcher.is_excluded(path.substr(0, slash), true)) {
                return true;
            }
        }
        return matcher.is_excluded(path, is_directory);
    }
};

// Every path of the set with its folders, each once, and whether it is a folder.
std::vector<std::pair<std::string, bool>> entries_of(const PatternSet& set) {
    std::vector<std::pair<std::string, bool>> entries;
    std::set<std::string> seen;
    for (const std::string& raw : set.paths) {
        bool is_directory = raw.back() == '/';
        std::string path = is_directory ? raw.substr(0, raw.size() - 1) : raw;
        for (size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            if (seen.insert(path.substr(0, slash)).second) {
                entries.emplace_back(path.substr(0, slash), true);
            }
        }
        if (seen.insert(path).second) {
            entries.emplace_back(path, is_directory);
        }
    }
    return entries;
}

using Entries = std::vector<std::pair<std::string, bool>>;
using Verdicts = std::map<std::string, std::string>;

// Git's verdicts, one map per set from each entry to the pattern that
// check-ignore reports for it ("" for none). Each set lives in its own folder
// of one working tree, with its patterns in that folder's .gitignore, so that
// one git run answers for all of them.
std::vector<Verdicts> git_verdicts(const std::vector<PatternSet>& sets,
                                   const std::vector<Entries>& entries) {
    test::TempDir dir;
    test::git_init(dir.path());
    std::string input;
    for (size_t i = 0; i < sets.size(); ++i) {
        std::string folder = "set" + std::to_string(i);
        std::string gitignore;
        for (const std::string& pattern : sets[i].patterns) {
            gitignore += pattern + "\n";
        }
        test::write_text(dir / folder / ".gitignore", gitignore);
        for (const auto& [path, is_directory] : entries[i]) {
            std::error_code ec;
            if (is_directory) {
                fs::create_directories(dir / folder / path, ec);
                EXPECT_FALSE(ec) << sets[i].name << ": " << path;
            } else {
                test::write_text(dir / folder / path, "");
            }
            input += folder + "/" + path + '\0';
        }
    }
    test::ProgramOptions options;
    options.cwd = dir.path();
    options.input = input;
    options.env = {{"HOME", dir.path().string()},
                   {"XDG_CONFIG_HOME", dir.path().string()},
                   {"GIT_CONFIG_NOSYSTEM", "1"},
                   {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    test::ProgramResult result = test::run_program(
        {"git", "check-ignore", "--no-index", "--verbose", "--non-matching", "-z", "--stdin"},
        options);
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.err;
    // Records of four fields: source, line number, pattern, path.
    std::vector<std::string> fields;
    for (size_t start = 0; start < result.out.size();) {
        size_t end = result.out.find('\0', start);
        if (end == std::string::npos) {
            end = result.out.size();
        }
        fields.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    std::vector<Verdicts> verdicts(sets.size());
    for (size_t i = 0; i + 3 < fields.size(); i += 4) {
        const std::string& path = fields[i + 3];
        size_t slash = path.find('/');
        size_t set = std::stoul(path.substr(3, slash - 3));
        verdicts.at(set)[path.substr(slash + 1)] = fields[i + 2];
    }
    return verdicts;
}

TEST(IgnoreMatcher, AgreesWithGitCheckIgnore) {
    std::vector<PatternSet> sets = k_sets;
    sets.push_back(default_set());
    std::vector<Entries> entries;
    for (const PatternSet& set : sets) {
        entries.push_back(entries_of(set));
    }
    std::vector<Verdicts> verdicts = git_verdicts(sets, entries);
    size_t compared = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        const PatternSet& set = sets[i];
        Walk walk(set.patterns);
        for (const auto& [path, is_directory] : entries[i]) {
            auto found = verdicts[i].find(path);
            if (found == verdicts[i].end()) {
                ADD_FAILURE() << "git gave no verdict for '" << path << "' in " << set.name;
                continue;
            }
            const std::string& pattern = found->second;
            bool git_excludes = !pattern.empty() && pattern.front() != '!';
            bool diverges = std::any_of(
                k_divergences.begin(), k_divergences.end(),
                [&](const Divergence& d) { return d.set_name == set.name && d.path == path; });
            bool expected = diverges ? !git_excludes : git_excludes;
            EXPECT_EQ(walk.excluded(path, is_directory), expected)
                << "set '" << set.name << "', " << (is_directory ? "folder" : "file") << " '"
                << path << "': git " << (git_excludes ? "excludes" : "keeps") << " it (pattern '"
                << pattern << "')" << (diverges ? ", and the matcher must differ" : "");
            ++compared;
        }
    }
    EXPECT_GT(compared, 300u);
}

TEST(IgnoreMatcher, TakesEveryLineAsAPattern) {
    // Comment handling belongs to the reader of a file; a configured pattern
    // that starts with "#" names files starting with "#".
    IgnoreMatcher matcher;
    ASSERT_TRUE(matcher.add("#notes").ok());
    EXPECT_TRUE(matcher.is_excluded("#notes", false));
    EXPECT_TRUE(matcher.is_excluded("d/#notes", false));
    EXPECT_FALSE(matcher.is_excluded("notes", false));
}

TEST(IgnoreMatcher, RefusesALineWithANulCharacter) {
    IgnoreMatcher matcher;
    Status added = matcher.add(std::string("a\0b", 3));
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), "a pattern cannot hold a NUL character");
    EXPECT_TRUE(matcher.empty());
}

// Runs `work` on a thread of its own and waits at most `limit` for its answer;
// none when it has not come by then. The thread is left to run on: it owns all
// it uses, and the test has failed anyway. A matcher that falls back to trying
// every way to spread the stars thus fails its test at once, saying why,
// instead of hanging until CTest gives up.
template <typename T>
std::optional<T> answered_within(std::chrono::milliseconds limit, std::function<T()> work) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    std::future<T> answer = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (answer.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return answer.get();
}

// Far above what these answers take (well under a millisecond each), far below a hang.
constexpr std::chrono::milliseconds k_answer_deadline{2000};
constexpr const char* k_too_slow =
    "no answer within two seconds: the matcher tries every way to spread the stars";

TEST(IgnoreMatcher, ManyStarsEndWithoutExponentialBacktracking) {
    // Plain backtracking would try every way of spreading the text over the
    // stars here and not finish in any useful time.
    auto matcher = std::make_shared<IgnoreMatcher>();
    ASSERT_TRUE(matcher->add("a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b").ok());
    ASSERT_TRUE(matcher->add("/**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/b").ok());
    std::string name(200, 'a');
    std::string path;
    for (int i = 0; i < 40; ++i) {
        path += "a/";
    }
    std::optional<std::vector<bool>> answers =
        answered_within<std::vector<bool>>(k_answer_deadline, [matcher, name, path] {
            return std::vector<bool>{matcher->is_excluded(name, false),
                                     matcher->is_excluded(path + "c", false),
                                     matcher->is_excluded(path + "b", false)};
        });
    ASSERT_TRUE(answers) << k_too_slow;
    EXPECT_EQ(*answers, (std::vector<bool>{false, false, true}));
}

TEST(IgnoreMatcher, ThirtyDoubleStarFoldersAnswerForADeepPath) {
    // Each "**/" may cover any number of the forty folders, and trying every way
    // to spread them would not end in any useful time.
    std::string pattern;
    for (int i = 0; i < 30; ++i) {
        pattern += "**/";
    }
    auto matcher = std::make_shared<IgnoreMatcher>();
    ASSERT_TRUE(matcher->add(pattern + "name").ok());
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        deep += "d" + std::to_string(i) + "/";
    }
    std::optional<std::vector<bool>> answers =
        answered_within<std::vector<bool>>(k_answer_deadline, [matcher, deep] {
            return std::vector<bool>{matcher->is_excluded(deep + "name", false),
                                     matcher->is_excluded("name", false),
                                     matcher->is_excluded(deep + "other", false),
                                     matcher->is_excluded(deep + "name2", false),
                                     matcher->is_excluded(deep + "name/", true)};
        });
    ASSERT_TRUE(answers) << k_too_slow;
    EXPECT_EQ(*answers, (std::vector<bool>{true, true, false, false, false}));
}

}  // namespace
}  // namespace kivo
