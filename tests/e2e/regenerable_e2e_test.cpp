// What a run keeps of a developer's working tree after building and testing,
// through the real binary: only what a tool cannot make again, unless the
// person says otherwise; and the dry run says why for the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The regular files below a folder, relative, sorted.
std::vector<std::string> files_below(const fs::path& folder) {
    // Paths come back relative to the folder and with forward slashes, so a test can compare them
    // with literals such as "lib/unit.o". The folder must exist, because the iterator throws on a
    // missing one.
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file() follows a link to its target, so a link to a file would pass the first
        // check. The second one drops it, which keeps a restored link from being counted as a
        // file.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files.push_back(fs::relative(entry.path(), folder).generic_string());
        }
    }
    // The iterator promises no order, so the list is sorted by bytes to make whole-vector
    // comparisons stable: names with a leading dot come before names that start with a letter.
    std::sort(files.begin(), files.end());
    return files;
}

// Each test runs twice, and GetParam() says whether the repository is encrypted. SetUp builds the
// working tree, but a test must call configure() before kivo(), since kivo.toml is written there
// and not in SetUp.
class RegenerableRun : public ::testing::TestWithParam<bool> {
  protected:
    fs::path home() const { return m_temp / "home"; }
    fs::path archive() const { return m_temp / "archive"; }
    fs::path source() const { return m_temp / "src" / "proj"; }

    // The order matters: the two sources are committed first, and what is written after that
    // commit stays unknown to git. The tests therefore expect app.py and lib/unit.c to be missing
    // from every restored list.
    void SetUp() override {
        // Sources tracked by git; the build and test outputs next to them.
        test::git_init(source());
        test::write_text(source() / "app.py", "print('hi')\n");
        test::write_text(source() / "lib/unit.c", "int f(void) { return 1; }\n");
        test::git_commit(source(), {"app.py", "lib/unit.c"});
        // Each file holds 16 characters of text, its own path and a line end, so its size follows
        // from its path. The three files in .venv/ take 33, 33 and 34 bytes, the 100 B that the
        // dry run test expects. Renaming a path here changes those totals.
        for (const std::string path :
             {".venv/pyvenv.cfg", ".venv/bin/python", ".venv/lib/site.py", "tools-env/pyvenv.cfg",
              "tools-env/lib/mod.py", "__pycache__/app.cpython-312.pyc", "coverage/index.html",
              ".nyc_output/run.json", "cache/blob", "build-x/CMakeCache.txt", "build-x/program",
              "lib/unit.o", "lib/libunit.a", "lib/libunit.so.1.2"}) {
            test::write_text(source() / path, "made by a tool: " + path + "\n");
        }
        // This tag file is what makes cache/ a cache for kivo; the reason printed later names
        // CACHEDIR.TAG, not the folder's name. It also counts as a file, so cache/ holds two.
        test::write_text(source() / "cache/CACHEDIR.TAG",
                         "Signature: 8a477f597d28d172789f06886806bc55\n");
        // These three are the local files a person would lose. Their sizes appear in the expected
        // dry run output: 12 B for .env, 23 B for notes.txt and 5 B for local.sqlite.
        test::write_text(source() / ".env", "TOKEN=local\n");
        test::write_text(source() / "notes.txt", "remember the migration\n");
        test::write_text(source() / "local.sqlite", "rows\n");
        fs::create_symlink("notes.txt", source() / "notes-link");
        fs::create_directories(archive());
    }

    // The extra text goes after the repository's table, so a line such as "keep_regenerable =
    // true" becomes a key of "proj" and not a global setting. A second call in the same test
    // starts again from a fresh configuration.
    void configure(const std::string& extra = "") {
        const bool encrypt = GetParam();
        test::write_text(home() / ".kivo" / "kivo.toml",
                         test::config_head(archive()) +
                             test::repository_table("proj", source(), encrypt, true) + extra);
    }

    // The password is added just for run and restore, and just in the encrypted variant; explain
    // is called without one. The session bus is unreachable, so a stored password can't step in.
    // The first argument is read directly, so args must not be empty.
    test::ProgramResult kivo(std::vector<std::string> args) {
        if (GetParam() && (args[0] == "run" || args[0] == "restore")) {
            args.insert(args.end(), {"--password", "pw"});
        }
        test::ProgramOptions options;
        options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        return test::run_kivo(home(), args, options);
    }

    // Runs, restores into a fresh folder and gives the restored files.
    std::vector<std::string> archived_files() {
        // The checks in this helper are EXPECT and not ASSERT, because ASSERT returns without a
        // value and so can't be used in a function that returns a vector. After a failure the
        // helper carries on, and the caller's comparison may fail too.
        test::ProgramResult ran = kivo({"run"});
        EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
        m_last_run = ran.out;
        // The counter gives each call its own folder, restored-1, then restored-2. Files from an
        // earlier restore therefore can't slip into a later list, and the destination has no
        // .kivo.ignore of its own, which the message checked below depends on.
        const fs::path restored = m_temp / ("restored-" + std::to_string(++m_restores));
        test::ProgramResult back = kivo({"restore", "--repo", "proj", "--dest", restored.string()});
        EXPECT_EQ(back.exit_code, 0) << back.out << back.err;
        // The person's rules come back with the files, as the session kept them.
        EXPECT_EQ(test::read_text(restored / ".kivo.ignore"),
                  test::read_text(source() / ".kivo.ignore"));
        EXPECT_NE(back.out.find("; .kivo.ignore put back (the destination had none)\n"),
                  std::string::npos)
            << back.out;
        std::vector<std::string> files = files_below(restored);
        // The rules file was compared above, so it is taken out here and the tests can list just
        // the repository's own files.
        std::erase(files, ".kivo.ignore");
        return files;
    }

    test::TempDir m_temp;
    int m_restores = 0;
    std::string m_last_run;  // what the last run printed
};

TEST_P(RegenerableRun, KeepsOnlyWhatAPersonWouldLose) {
    configure();
    // The default .kivo.ignore, written by the run, has no line for any of them.
    EXPECT_EQ(archived_files(), (std::vector<std::string>{".env", "local.sqlite", "notes.txt"}));
    // Seven folders never entered (with the local files in them), two
    // compiled files (the default .kivo.ignore already names *.o), the link.
    EXPECT_NE(m_last_run.find(" 0 removed, 7 folders (12 files) and 2 files left out as "
                              "regenerable, 1 links skipped; "),
              std::string::npos)
        << m_last_run;
}

TEST_P(RegenerableRun, APersonsLineOrKeepRegenerableBringsThemBack) {
    configure();
    // Written before the run, so this file is used in place of the default one. The "!" line
    // brings back the three files of .venv/ and nothing else: tools-env/, the same kind of folder,
    // stays out.
    test::write_text(source() / ".kivo.ignore", "!.venv/\n");
    EXPECT_EQ(archived_files(),
              (std::vector<std::string>{".env", ".venv/bin/python", ".venv/lib/site.py",
                                        ".venv/pyvenv.cfg", "local.sqlite", "notes.txt"}));

    configure("keep_regenerable = true\n");
    test::write_text(source() / ".kivo.ignore", "");
    std::vector<std::string> all = archived_files();
    // The 18 files are the 14 made in the SetUp loop, cache/CACHEDIR.TAG, .env, notes.txt and
    // local.sqlite. The two tracked sources and the link are still not kept.
    EXPECT_EQ(all.size(), 18u);
    EXPECT_TRUE(std::find(all.begin(), all.end(), "build-x/program") != all.end());
    EXPECT_TRUE(std::find(all.begin(), all.end(), "lib/libunit.so.1.2") != all.end());
}

TEST_P(RegenerableRun, TheDryRunSaysWhyEachWasLeftOut) {
    configure();
    test::write_text(source() / ".kivo.ignore", "# mine\n*.sqlite\n");
    test::ProgramResult planned = kivo({"run", "--dry-run"});
    ASSERT_EQ(planned.exit_code, 0) << planned.err;
    const std::string& out = planned.out;
    // Sorted by path.
    EXPECT_NE(out.find("  new             12 B  .env\n  new             23 B  notes.txt\n"),
              std::string::npos)
        << out;
    // Each text is looked up on its own, so the order between entries is not checked, with one
    // exception: the first text ties .venv/ to the heading. With 100 B it is larger than
    // tools-env/ (74 B), build-x/ (71 B) and cache/ (71 B).
    for (const std::string& line : {
             // Largest first.
             std::string("  Left out as regenerable:\n"
                         "            3 files      100 B  .venv/  (Python virtual environment)\n"),
             std::string("  tools-env/  (Python virtual environment)\n"),
             std::string("  __pycache__/  (Python bytecode cache)\n"),
             std::string("  coverage/  (coverage output)\n"),
             std::string("  .nyc_output/  (coverage output)\n"),
             std::string("  cache/  (cache (CACHEDIR.TAG))\n"),
             std::string("  build-x/  (CMake build folder)\n"),
             std::string("  lib/unit.o  (compiled object)\n"),
             std::string("  lib/libunit.a  (static library)\n"),
             std::string("  lib/libunit.so.1.2  (shared library)\n"),
             std::string("  Left out by a pattern:\n"),
             std::string("        1 file         5 B  local.sqlite  (.kivo.ignore:2 *.sqlite)\n"),
             std::string("  Symbolic links (links are not kept): 1: notes-link\n"),
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }

    // Totals per top folder instead of one line per file.
    test::write_text(source() / "docs/a.txt", "12345");
    test::write_text(source() / "docs/sub/b.txt", "123");
    test::ProgramResult folders = kivo({"run", "--dry-run", "--by-folder"});
    ASSERT_EQ(folders.exit_code, 0) << folders.err;
    // "./" stands for the files directly in the repository: .env and notes.txt, 12 + 23 = 35 B.
    // docs/ adds up its subfolder as well, 5 + 3 = 8 B.
    EXPECT_NE(
        folders.out.find("\n          2 files       35 B  ./  (2 new, 0 changed, 0 to remove)\n"
                         "          2 files        8 B  docs/  (2 new, 0 changed, 0 to "
                         "remove)\n  4 files: 4 new"),
        std::string::npos)
        << folders.out;
    // A per-file line has two spaces before "new", while the totals read "(2 new" and "4 new" with
    // one. Finding no match shows that the file list was replaced and not just extended.
    EXPECT_EQ(folders.out.find("  new "), std::string::npos) << folders.out;
}

TEST_P(RegenerableRun, ExplainGivesEachDecisionAndItsSource) {
    configure();
    test::write_text(source() / ".kivo.ignore", "# mine\n*.sqlite\n!lib/libunit.a\n");
    // The answers repeat each argument as it was given, relative or absolute. Nothing below later/
    // exists, yet both paths there get a decision, because a pattern or a folder name settles it.
    // missing.txt matches no rule and is reported as not found, and the exit code is still 0.
    test::ProgramResult explained =
        kivo({"explain", "--repo", "proj", ".venv/bin/python", "tools-env",
              (source() / "cache/blob").string(), "build-x/program", "lib/unit.o", "lib/libunit.a",
              "local.sqlite", "later/new.sqlite", "notes-link", "app.py", ".env", "missing.txt",
              "later/__pycache__/x.txt"});
    ASSERT_EQ(explained.exit_code, 0) << explained.err;
    EXPECT_EQ(explained.out,
              ".venv/bin/python: left out as regenerable (Python virtual environment at .venv/)\n"
              "tools-env: left out as regenerable (Python virtual environment at tools-env/)\n" +
                  (source() / "cache/blob").string() +
                  ": left out as regenerable (cache (CACHEDIR.TAG) at cache/)\n"
                  "build-x/program: left out as regenerable (CMake build folder at build-x/)\n"
                  "lib/unit.o: left out as regenerable (compiled object at lib/unit.o)\n"
                  "lib/libunit.a: archived\n"
                  "local.sqlite: left out by .kivo.ignore:2 \"*.sqlite\"\n"
                  "later/new.sqlite: left out by .kivo.ignore:2 \"*.sqlite\"\n"
                  "notes-link: a symbolic link (links are not kept)\n"
                  "app.py: tracked by git\n"
                  ".env: archived\n"
                  "missing.txt: not found\n"
                  "later/__pycache__/x.txt: left out as regenerable (Python bytecode cache at "
                  "later/__pycache__/)\n");

    // A global pattern is named as such; with keep_regenerable only patterns remain.
    configure("keep_regenerable = true\n");
    std::string toml = test::read_text(home() / ".kivo" / "kivo.toml");
    // 19 is the length of "global_exclude = []", so exactly that text is replaced. If the
    // configuration head were spelled differently, find() would give npos and replace() would
    // throw.
    toml.replace(toml.find("global_exclude = []"), 19, "global_exclude = ['.env']");
    test::write_text(home() / ".kivo" / "kivo.toml", toml);
    explained = kivo({"explain", "--repo", "proj", ".env", ".venv/bin/python"});
    ASSERT_EQ(explained.exit_code, 0) << explained.err;
    EXPECT_EQ(explained.out,
              ".env: left out by kivo.toml global_exclude \".env\"\n"
              ".venv/bin/python: archived\n");
}

TEST_P(RegenerableRun, ALocalFileInAFolderGitTracksIsShownCountedAndExplained) {
    // bin/ holds a tracked script: the default "bin/" line still leaves the
    // local file out, but never unseen.
    test::write_text(source() / "bin/run.sh", "#!/bin/sh\n");
    test::git_commit(source(), {"bin/run.sh"});
    // Written after the commit, so git doesn't know this file although bin/ holds a tracked one.
    // Its 11 bytes are the size expected in both the text and the JSON output.
    test::write_text(source() / "bin/deploy-local.sh", "scp secret\n");
    configure();

    // The first dry run names the default lines, not a file that is not there yet.
    test::ProgramResult planned = kivo({"run", "--dry-run"});
    ASSERT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_NE(planned.out.find("  Left out inside folders git tracks:\n"
                               "            1 file        11 B  bin/deploy-local.sh  (the default "
                               ".kivo.ignore (written on the first run) bin/)\n"),
              std::string::npos)
        << planned.out;

    // The JSON entries carry their local files and bytes.
    test::ProgramResult document = kivo({"run", "--dry-run", "--json"});
    ASSERT_EQ(document.exit_code, 0) << document.err;
    // The reason still names the default rules, so the dry run before this one did not write a
    // .kivo.ignore.
    EXPECT_NE(document.out.find(R"({"path":"bin/deploy-local.sh","folder":false,"kind":"pattern",)"
                                R"("reason":"the default .kivo.ignore (written on the first run) )"
                                R"(bin/","inside_tracked_folder":true,"files":1,"size":11})"),
              std::string::npos)
        << document.out;
    EXPECT_NE(document.out.find(R"({"path":".venv","folder":true,"kind":"regenerable",)"
                                R"("reason":"Python virtual environment",)"
                                R"("inside_tracked_folder":false,"files":3,"size":100})"),
              std::string::npos)
        << document.out;

    // This is the first real run of the test. It writes the default .kivo.ignore, which the
    // explain call below then cites by line number.
    std::vector<std::string> files = archived_files();
    EXPECT_EQ(std::find(files.begin(), files.end(), "bin/deploy-local.sh"), files.end());
    EXPECT_NE(m_last_run.find(", 1 file left out inside folders git tracks, 1 links skipped; "),
              std::string::npos)
        << m_last_run;

    test::ProgramResult explained =
        kivo({"explain", "--repo", "proj", "bin/deploy-local.sh", "bin/run.sh", ".git/config",
              ".kivo.ignore", "kivo.toml", "../elsewhere"});
    // Every argument gets its line although the exit code is 1. In the test above, a path that was
    // merely not found left it at 0.
    EXPECT_EQ(explained.exit_code, 1) << explained.err;
    // The 14 is the position of "bin/" in the default .kivo.ignore, so adding or removing a line
    // above it there changes this text. kivo.toml is recognised by name: the test creates no such
    // file in the repository.
    EXPECT_EQ(explained.out,
              "bin/deploy-local.sh: left out by .kivo.ignore:14 \"bin/\" in bin/, a folder git "
              "tracks (the dry run lists each local file left out there)\n"
              "bin/run.sh: tracked by git\n"
              ".git/config: git's own folder\n"
              ".kivo.ignore: Kivo's own file\n"
              "kivo.toml: Kivo's own file\n"
              "../elsewhere: outside the repository\n");

    // Totals per folder down to a depth.
    test::write_text(source() / "docs/a/one.txt", "1");
    test::write_text(source() / "docs/b/two.txt", "22");
    test::ProgramResult folders = kivo({"run", "--dry-run", "--by-folder", "2"});
    ASSERT_EQ(folders.exit_code, 0) << folders.err;
    // With depth 2 the folders docs/a/ and docs/b/ get separate totals, where the plain
    // --by-folder adds them up under docs/.
    EXPECT_NE(folders.out.find("        1 file         1 B  docs/a/  (1 new, 0 changed, 0 to "
                               "remove)\n          1 file         2 B  docs/b/  (1 new"),
              std::string::npos)
        << folders.out;
}

TEST_P(RegenerableRun, EachSessionKeepsTheIgnoreFileOnceWhileItIsUnchanged) {
    configure();
    test::write_text(source() / ".kivo.ignore", "# mine\n*.sqlite\n");
    const fs::path kept = archive() / ".kivo-git" / "proj";
    // The object each session's .ignore names, and how many sessions name one.
    auto named = [&]() {
        std::vector<std::string> ids;
        for (const auto& [name, bytes] : test::tree_bytes(kept / "sessions")) {
            if (name.ends_with(".ignore")) {
                // The first line of a .ignore file is the name of a file in objects/, which is how
                // the checks below find the stored rules.
                ids.push_back(bytes.substr(0, bytes.find('\n')));
            }
        }
        return ids;
    };
    archived_files();
    const std::vector<std::string> first = named();
    ASSERT_EQ(first.size(), 1u);
    archived_files();
    // One object for both sessions; a one-way repository names only its latest.
    EXPECT_EQ(named(), first);
    const std::string stored = test::read_text(kept / "objects" / first[0]);
    // Both sides are booleans: in the encrypted variant the pattern must not be readable in the
    // stored object, in the plain one it must be.
    EXPECT_EQ(stored.find("*.sqlite") == std::string::npos, GetParam());
    // A changed file is a new object; the older one goes with its session.
    test::write_text(source() / ".kivo.ignore", "# mine\n*.sqlite\n*.log\n");
    archived_files();
    ASSERT_EQ(named().size(), 1u);
    // The id differs once the rules change, and the old object is gone from objects/, so an
    // unchanged or a leftover copy would both be noticed.
    EXPECT_NE(named(), first);
    EXPECT_FALSE(fs::exists(kept / "objects" / first[0]));

    // A destination that has its own rules keeps them.
    const fs::path dest = m_temp / "has-rules";
    test::write_text(dest / ".kivo.ignore", "theirs\n");
    test::ProgramResult back = kivo({"restore", "--repo", "proj", "--dest", dest.string()});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(test::read_text(dest / ".kivo.ignore"), "theirs\n");
    // The rules in the destination stay as they were, and the message must not claim that they
    // were put back.
    EXPECT_EQ(back.out.find(".kivo.ignore put back"), std::string::npos) << back.out;
}

TEST(RegenerableRegister, TheOptionIsWrittenToTheConfiguration) {
    test::TempDir temp;
    fs::create_directories(temp.path() / "archive");
    fs::create_directories(temp.path() / "proj");
    test::write_text(temp.path() / "home" / ".kivo" / "kivo.toml",
                     "target_dir = '" + (temp.path() / "archive").string() +
                         "'\nglobal_exclude = []\nrepositories = []\n");
    test::ProgramOptions options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(temp.path());
    test::ProgramResult registered = test::run_kivo(
        temp.path() / "home",
        {"register", "-n", "proj", "-p", (temp.path() / "proj").string(), "--keep-regenerable"},
        options);
    ASSERT_EQ(registered.exit_code, 0) << registered.out << registered.err;
    // Both keys are expected on neighbouring lines. one_way_sync was not given on the command
    // line, so its value here is the one register uses by default.
    EXPECT_NE(test::read_text(temp.path() / "home" / ".kivo" / "kivo.toml")
                  .find("one_way_sync = true\nkeep_regenerable = true\n"),
              std::string::npos);
}

// Bool() yields false and true, and the function names the variants, so a test ends in "/Plain" or
// "/Encrypted" instead of "/0" or "/1".
INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, RegenerableRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Encrypted" : "Plain";
                         });

}  // namespace
}  // namespace kivo
