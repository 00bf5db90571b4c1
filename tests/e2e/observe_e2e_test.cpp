// Seeing what a run will do, does, did and still holds, through the real
// binary: run --dry-run, the summary and progress lines, sessions and verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/primitives.h"
#include "support/catalog_file.h"
#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/summary_lines.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

bool has_line(const std::string& text, const std::string& line) {
    std::vector<std::string> lines = test::lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = test::lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class Observe : public test::KivoHomeTest {
  protected:
    fs::path source() const { return m_temp / "src" / "proj"; }

    void configure(bool encrypt, bool one_way_sync, const std::string& extra = "") {
        test::git_init(source());
        test::write_text(source() / "README.md", "tracked\n");
        test::git_commit(source(), {"README.md"});
        test::write_text(home() / ".kivo" / "kivo.toml",
                         test::config_head(archive()) +
                             test::repository_table("proj", source(), encrypt, one_way_sync) +
                             extra);
        fs::create_directories(archive());
    }

    // Runs a backup that is expected to succeed and puts the program's error text into the failure
    // message. It has to return void, because ASSERT_EQ leaves the function with a plain return.
    void run_ok(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"run"};
        args.insert(args.end(), extra.begin(), extra.end());
        test::ProgramResult result = kivo(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    // Four files, archived once; then one changed in size, one changed with
    // size and time kept, one removed and one new.
    void archive_then_change() {
        // Sizes in bytes after the changes: keep.txt 5, grow.txt 16, same.txt 5 and data/new.bin
        // 10, which makes 36 in all. The changed and new ones make 16 + 5 + 10 = 31 to copy. The
        // removed gone.txt had 4 and counts in neither sum.
        test::write_text(source() / "keep.txt", "kept\n");
        test::write_text(source() / "grow.txt", "small\n");
        test::write_text(source() / "same.txt", "aaaa\n");
        test::write_text(source() / "gone.txt", "bye\n");
        run_ok();
        test::write_text(source() / "grow.txt", "much larger now\n");
        // The time must be read before the rewrite and put back after it, since writing updates
        // it. With 5 bytes before and after and an equal time, size and modification time alone
        // cannot reveal this change.
        const fs::file_time_type kept_time = fs::last_write_time(source() / "same.txt");
        test::write_text(source() / "same.txt", "bbbb\n");
        fs::last_write_time(source() / "same.txt", kept_time);
        fs::remove(source() / "gone.txt");
        test::write_text(source() / "data" / "new.bin", "0123456789");
    }
};

TEST_F(Observe, DryRunListsEveryStateAndWritesNothing) {
    configure(false, true);
    archive_then_change();
    const std::map<std::string, std::string> before = test::tree_bytes(archive());

    test::ProgramResult planned = kivo({"run", "--dry-run"});
    ASSERT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_EQ(planned.err, "");
    const std::string& out = planned.out;
    EXPECT_EQ(out.rfind("Dry run for repository: proj (" + source().string() + ")\n", 0), 0u)
        << out;
    for (const std::string& line : {
             std::string("  unchanged        5 B  keep.txt"),
             std::string("  changed         16 B  grow.txt"),
             std::string("  changed          5 B  same.txt"),
             std::string("  new             10 B  data/new.bin"),
             std::string("  remove           4 B  gone.txt"),
             std::string("  4 files: 1 new, 2 changed, 1 unchanged, 1 to remove; 31 B to copy of "
                         "36 B"),
         }) {
        EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
    }
    EXPECT_EQ(test::tree_bytes(archive()), before);

    // What the dry run promised is what the run then does.
    test::ProgramResult ran = kivo({"run"});
    ASSERT_EQ(test::lines_of(ran.out).size(), 4u) << ran.out;
    EXPECT_EQ(
        test::lines_of(ran.out)[2].rfind("  1 new, 2 changed, 1 unchanged, 1 removed; 31 B copied "
                                         "of 36 B in ",
                                         0),
        0u)
        << ran.out;
}

// An empty archive folder, as the first run leaves it before any start-up
// made a catalog: the dry run opens none, makes no lock file and plans
// every file as new.
TEST_F(Observe, DryRunOfANeverArchivedTreeLeavesNoTrace) {
    configure(false, true);
    test::write_text(source() / "local.env", "KEY=1\n");
    const std::map<std::string, std::string> repository_before = test::tree_bytes(source());

    test::ProgramResult planned = kivo({"run", "-n"});
    ASSERT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_EQ(planned.err, "");
    EXPECT_TRUE(has_line(planned.out, "  new              6 B  local.env")) << planned.out;
    EXPECT_TRUE(fs::is_empty(archive()));
    EXPECT_EQ(test::tree_bytes(source()), repository_before);
}

// Byte for byte, nothing changes: the archive folder (catalog, copies and the
// lock file a run left), kivo.toml and the working tree with its .git. The
// configuration and the catalog disagree both ways, which a normal start-up
// would mend by writing to both.
TEST_F(Observe, DryRunReconcilesInMemoryOnly) {
    configure(false, true);
    test::write_text(source() / "local.env", "KEY=1\n");
    run_ok();
    // A repository only the catalog knows, and one only kivo.toml knows.
    const fs::path other = m_temp / "src" / "other";
    test::git_init(other);
    test::write_text(other / "notes.txt", "n\n");
    ASSERT_EQ(kivo({"register", "--name", "other", "--path", other.string()}).exit_code, 0);
    const fs::path config_file = home() / ".kivo" / "kivo.toml";
    const std::string with_both = test::read_text(config_file);
    const fs::path fresh = m_temp / "src" / "fresh";
    test::git_init(fresh);
    test::write_text(fresh / "fresh.txt", "f\n");
    test::write_text(config_file,
                     with_both.substr(0, with_both.find("[[repositories]]\nname = \"other\"")) +
                         "[[repositories]]\nname = 'fresh'\npath = '" + fresh.string() +
                         "'\nencrypt = false\none_way_sync = true\n");
    ASSERT_EQ(test::read_text(config_file).find("other"), std::string::npos);
    const std::string config_before = test::read_text(config_file);
    const std::map<std::string, std::string> archive_before = test::tree_bytes(archive());
    const std::map<std::string, std::string> source_before = test::tree_bytes(source());
    ASSERT_EQ(archive_before.count("kivo.lock"), 1u);

    test::ProgramResult planned = kivo({"run", "--dry-run"});
    ASSERT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_EQ(planned.err, "");
    EXPECT_TRUE(has_line(planned.out, "  unchanged        6 B  local.env")) << planned.out;
    EXPECT_TRUE(has_line(planned.out, "Dry run for repository: fresh (" + fresh.string() + ")"))
        << planned.out;
    EXPECT_TRUE(has_line(planned.out, "  new              2 B  fresh.txt")) << planned.out;
    EXPECT_TRUE(has_line(planned.out, "  new              2 B  notes.txt")) << planned.out;

    EXPECT_EQ(test::read_text(config_file), config_before);
    EXPECT_EQ(test::tree_bytes(archive()), archive_before);
    EXPECT_EQ(test::tree_bytes(source()), source_before);
    EXPECT_FALSE(fs::exists(fresh / ".kivo.ignore"));
}

// A configured archive folder that is not there (a removable drive not
// connected) stays absent; the plan says why every file is new.
TEST_F(Observe, DryRunLeavesAMissingArchiveFolderMissing) {
    configure(false, true);
    test::write_text(source() / "local.env", "KEY=1\n");
    // Removed after configure, which creates the folder, so kivo.toml still names a path that is
    // no longer there.
    fs::remove_all(archive());

    test::ProgramResult planned = kivo({"run", "--dry-run"});
    ASSERT_EQ(planned.exit_code, 0) << planned.err;
    // The missing folder is only a warning on standard error: the exit status stays 0 and the plan
    // is still printed.
    EXPECT_EQ(planned.err, "Warning: The archive folder '" + archive().string() +
                               "' does not exist; every file shows as new.\n");
    EXPECT_TRUE(has_line(planned.out, "  new              6 B  local.env")) << planned.out;
    EXPECT_FALSE(fs::exists(archive()));
}

// The very first start asks for the archive folder; a dry run asks nothing
// and makes no configuration.
TEST_F(Observe, DryRunBeforeTheFirstStartSaysWhatToDo) {
    // There is no call to configure, so no kivo.toml exists. The home folder is created because
    // is_empty throws on a path that does not exist, and the last check needs an answer.
    fs::create_directories(home());
    test::ProgramResult planned = kivo({"run", "--dry-run"});
    EXPECT_EQ(planned.exit_code, 1);
    EXPECT_EQ(planned.out, "");
    EXPECT_EQ(planned.err,
              "Dry run failed: No archive folder is configured yet; start kivo once without "
              "--dry-run to choose one.\n");
    EXPECT_TRUE(fs::is_empty(home()));
}

// Status 3 stands for a plan in which listing a repository failed. It differs from the status 1
// above, where the dry run could not begin for lack of a configuration.
TEST_F(Observe, DryRunOfAMissingSourceEndsWithStatusThree) {
    configure(false, true);
    fs::remove_all(source());
    test::ProgramResult planned = kivo({"run", "--dry-run"});
    EXPECT_EQ(planned.exit_code, 3);
    EXPECT_EQ(planned.err, "Error listing 'proj': Repository source path '" + source().string() +
                               "' does not exist\n");
}

TEST_F(Observe, SummaryCountsEachKindOfChange) {
    configure(false, true);
    archive_then_change();
    test::ProgramResult ran = kivo({"run"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    const std::vector<std::string> lines = test::lines_of(ran.out);
    ASSERT_EQ(lines.size(), 4u) << ran.out;
    EXPECT_EQ(lines[1].rfind("Success: ", 0), 0u);
    EXPECT_EQ(
        lines[2].rfind("  1 new, 2 changed, 1 unchanged, 1 removed; 31 B copied of 36 B in ", 0),
        0u)
        << lines[2];
    EXPECT_TRUE(test::is_summary_line(lines[2]));
    EXPECT_EQ(ran.err, "");  // no progress when standard error is not a terminal

    test::ProgramResult restored =
        kivo({"restore", "--repo", "proj", "--dest", (m_temp / "out").string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(test::lines_of(restored.out)[1].rfind("  36 B restored in ", 0), 0u) << restored.out;
    EXPECT_EQ(restored.err, "");
}

TEST_F(Observe, SessionsListsEverySnapshotNewestFirst) {
    configure(false, false);
    for (const char* content : {"one\n", "two\n", "three\n"}) {
        test::write_text(source() / "notes.txt", content);
        run_ok();
    }
    test::ProgramResult listed = kivo({"sessions", "--repo", "proj"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const std::vector<std::string> lines = test::lines_of(listed.out);
    ASSERT_EQ(lines.size(), 5u) << listed.out;
    EXPECT_EQ(lines[0], "Sessions of repository: proj (" + source().string() + ")");
    EXPECT_EQ(lines[1], "      ID  Time                          Files  Size");
    std::vector<long> ids;
    for (size_t i = 2; i < lines.size(); ++i) {
        ids.push_back(std::stol(lines[i]));
        EXPECT_NE(lines[i].find("         1  "), std::string::npos) << lines[i];
    }
    EXPECT_GT(ids[0], ids[1]);
    EXPECT_GT(ids[1], ids[2]);
    EXPECT_TRUE(lines[2].ends_with("  6 B")) << lines[2];  // "three\n"

    // The listed id restores that session.
    test::ProgramResult oldest =
        kivo({"restore", "--repo", "proj", "--dest", (m_temp / "old").string(), "--archive-id",
              std::to_string(ids[2])});
    ASSERT_EQ(oldest.exit_code, 0) << oldest.err;
    EXPECT_EQ(test::read_text(m_temp / "old" / "notes.txt"), "one\n");

    test::ProgramResult unknown = kivo({"sessions", "--repo", "Proj"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err,
              "Failed to list sessions: Repository 'Proj' not registered in database\n");
}

TEST_F(Observe, VerifyFindsDamagedAndMissingCopies) {
    configure(false, true);
    test::write_text(source() / "a.txt", "alpha\n");
    test::write_text(source() / "b.txt", "bravo\n");
    test::write_text(source() / "c.txt", "charlie\n");
    run_ok();

    test::ProgramResult clean = kivo({"verify"});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    const std::string heading = "Verifying repository: proj (" + source().string() + ")\n";
    ASSERT_EQ(clean.out.rfind(heading, 0), 0u) << clean.out;
    const std::string session = clean.out.substr(
        heading.size() + 17, clean.out.find(':', heading.size()) - heading.size() - 17);
    EXPECT_EQ(clean.out, heading + "Verified session " + session +
                             ": 3 files, 20 B; 3 intact, 0 with problems.\n\n");

    test::write_text(archive() / "proj" / "a.txt", "ALPHA\n");  // same size, other bytes
    fs::remove(archive() / "proj" / "c.txt");
    test::ProgramResult damaged = kivo({"verify", "--repo", "proj", "--archive-id", session});
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_EQ(
        sorted_lines(damaged.err),
        (std::vector<std::string>{"Damaged copy of 'a.txt': its content does not match the record",
                                  "Missing copy of 'c.txt'"}));
    EXPECT_EQ(damaged.out, heading + "Verified session " + session +
                               ": 3 files, 20 B; 1 intact, 2 with problems.\n\n");

    test::ProgramResult unknown = kivo({"verify", "--repo", "proj", "--archive-id", "999"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err,
              "Error verifying 'proj': Archive session 999 does not exist. 'kivo sessions --repo "
              "proj' lists the sessions kept.\n");
}

// A copy damaged in place with its size and time kept passes every test a run
// makes before it reuses a copy, so runs alone never mend it. verify --repair
// puts it (and a missing one) in doubt, names the one whose source is gone,
// and the next run copies the others again and says so.
TEST_F(Observe, VerifyRepairHasTheNextRunCopyDamagedAndMissingCopiesAgain) {
    configure(false, true);
    test::write_text(source() / "a.txt", "alpha\n");
    test::write_text(source() / "b.txt", "bravo\n");
    test::write_text(source() / "c.txt", "charlie\n");
    test::write_text(source() / "gone.txt", "going\n");
    run_ok();
    auto damage_in_place = [](const fs::path& copy) {
        const fs::file_time_type kept_time = fs::last_write_time(copy);
        std::string bytes = test::read_text(copy);
        bytes[0] = static_cast<char>(bytes[0] ^ 0x20);
        test::write_text(copy, bytes);
        fs::last_write_time(copy, kept_time);
    };
    damage_in_place(archive() / "proj" / "a.txt");
    const std::string damaged_a = "Damaged copy of 'a.txt': its content does not match the record";

    // Today's runs reuse it: nothing they look at has moved.
    run_ok();
    test::ProgramResult still = kivo({"verify"});
    EXPECT_EQ(still.exit_code, 1);
    EXPECT_EQ(still.err, damaged_a + "\n");

    fs::remove(archive() / "proj" / "c.txt");
    damage_in_place(archive() / "proj" / "gone.txt");
    fs::remove(source() / "gone.txt");
    test::ProgramResult repaired = kivo({"verify", "--repair"});
    EXPECT_EQ(repaired.exit_code, 1);
    EXPECT_EQ(sorted_lines(repaired.err),
              (std::vector<std::string>{
                  "Cannot repair 'gone.txt': its source file is gone", damaged_a,
                  "Damaged copy of 'gone.txt': its content does not match the record",
                  "Missing copy of 'c.txt'"}));
    EXPECT_TRUE(has_line(repaired.out,
                         "Marked 2 copies for repair: the next run copies those "
                         "files again from the source."))
        << repaired.out;
    EXPECT_TRUE(has_line(repaired.out, "Verifying repository: proj (" + source().string() + ")"))
        << repaired.out;
    // Nothing else changed: only the journal names the paths.
    EXPECT_EQ(test::read_text(archive() / "proj" / "a.txt")[0], 'A');

    test::ProgramResult again = kivo({"run"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    const std::vector<std::string> lines = test::lines_of(again.out);
    ASSERT_GE(lines.size(), 4u) << again.out;
    EXPECT_EQ(lines[2].substr(0, lines[2].find(';')), "  0 new, 2 changed, 1 unchanged, 1 removed")
        << again.out;
    EXPECT_EQ(lines[3],
              "  2 files copied again from the source: their copies were damaged or in doubt");

    test::ProgramResult clean = kivo({"verify"});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    EXPECT_EQ(test::read_text(archive() / "proj" / "a.txt"), "alpha\n");
    EXPECT_EQ(test::read_text(archive() / "proj" / "c.txt"), "charlie\n");
    EXPECT_FALSE(fs::exists(archive() / "proj" / "gone.txt"));

    // The run after needs no repair and says nothing of it.
    test::ProgramResult quiet = kivo({"run"});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("copied again"), std::string::npos) << quiet.out;
}

// The files below `folder` with their bytes, .git and `left_out` left out.
std::map<std::string, std::string> files_below(const fs::path& folder,
                                               const std::set<std::string>& left_out = {}) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        if (relative == ".git") {
            it.disable_recursion_pending();
        } else if (it->is_regular_file() && !left_out.contains(relative)) {
            files[relative] = test::read_text(it->path());
        }
    }
    return files;
}

// What a run stopped once its copies were placed left in doubt stays in doubt
// through a repair of another copy, and the other way round: the copy of a
// file that the stopped run archived and the person then deleted does not
// outlive the next run, which leaves the archive a mirror of the folder.
TEST_F(Observe, VerifyRepairAndAStoppedRunKeepEachOthersCopiesInDoubt) {
    struct Case {
        const char* name;
        bool repaired_first;  // else the run is stopped first
    };
    for (const Case& c :
         {Case{"stopped, then repaired", false}, Case{"repaired, then stopped", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(archive());
        fs::remove_all(source());
        configure(false, true);
        test::write_text(source() / "a.txt", "alpha\n");
        test::write_text(source() / "b.txt", "bravo\n");
        run_ok();
        auto stop_a_run = [&] {
            test::write_text(source() / "sub" / "c.txt", "charlie\n");
            test::ProgramResult stopped =
                test::run_program({test::tool_binary("backup_tool"), archive().string(),
                                   source().string(), "proj", "stop-before-commit"});
            ASSERT_EQ(stopped.exit_code, 3) << stopped.err;
            ASSERT_EQ(test::read_text(archive() / "proj" / "sub" / "c.txt"), "charlie\n");
            fs::remove_all(source() / "sub");
        };
        auto repair_b = [&] {
            test::write_text(archive() / "proj" / "b.txt", "BRAVO\n");
            test::ProgramResult repaired = kivo({"verify", "--repair"});
            EXPECT_EQ(repaired.exit_code, 1);
            EXPECT_TRUE(has_line(repaired.out,
                                 "Marked 1 copies for repair: the next run copies those "
                                 "files again from the source."))
                << repaired.out << repaired.err;
        };
        if (c.repaired_first) {
            ASSERT_NO_FATAL_FAILURE(repair_b());
            ASSERT_NO_FATAL_FAILURE(stop_a_run());
        } else {
            ASSERT_NO_FATAL_FAILURE(stop_a_run());
            ASSERT_NO_FATAL_FAILURE(repair_b());
        }

        run_ok();
        EXPECT_EQ(files_below(archive() / "proj"),
                  files_below(source(), {"README.md", ".kivo.ignore"}));
        test::ProgramResult clean = kivo({"verify"});
        EXPECT_EQ(clean.exit_code, 0) << clean.err;
    }
}

// In snapshot mode an older session's bytes may sit in a set-aside version,
// which no run makes again: a repair names it instead of promising a copy.
TEST_F(Observe, VerifyRepairNamesADamagedOlderVersion) {
    configure(false, false);
    test::write_text(source() / "notes.txt", "one\n");
    run_ok();
    test::ProgramResult first = kivo({"verify"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const size_t at = first.out.find("Verified session ") + 17;
    const std::string session = first.out.substr(at, first.out.find(':', at) - at);
    test::write_text(source() / "notes.txt", "two, longer\n");
    run_ok();
    fs::path version;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(archive() / "proj" / ".kivo-versions")) {
        version = entry.path();
    }
    ASSERT_FALSE(version.empty());
    test::write_text(version, "ONE\n");

    test::ProgramResult repaired = kivo({"verify", "--archive-id", session, "--repair"});
    EXPECT_EQ(repaired.exit_code, 1);
    EXPECT_EQ(repaired.err,
              "Damaged copy of 'notes.txt': its content does not match the record\n"
              "Cannot repair 'notes.txt': its copy is an older version kept for earlier "
              "sessions, and a run only makes the newest copy\n");
    EXPECT_EQ(repaired.out.find("Marked"), std::string::npos) << repaired.out;
    EXPECT_FALSE(fs::exists(archive() / "proj" / ".kivo-versions" / "placing"));
    EXPECT_EQ(kivo({"verify"}).exit_code, 0);
}

TEST_F(Observe, VerifyOfAnEncryptedRepositoryWithAndWithoutThePassword) {
    configure(true, true);
    test::write_text(source() / "secret.txt", "top secret\n");
    test::write_text(source() / "key.pem", "-----KEY-----\n");
    run_ok({"--password", "pw"});

    test::ProgramResult full = kivo({"verify", "--password", "pw"});
    EXPECT_EQ(full.exit_code, 0) << full.err;
    EXPECT_NE(full.out.find(": 2 files, 25 B; 2 intact, 0 with problems.\n"), std::string::npos)
        << full.out;
    EXPECT_NE(full.out.find("Verified session "), std::string::npos) << full.out;

    // Every copy there, but their contents not read: not a success.
    test::ProgramResult shallow = kivo({"verify"});
    EXPECT_EQ(shallow.exit_code, 3) << shallow.err;
    EXPECT_NE(shallow.out.find(" for presence and size only, no password: 2 files, 25 B; 2 intact, "
                               "0 with problems.\n"),
              std::string::npos)
        << shallow.out;

    test::ProgramResult wrong = kivo({"verify", "--password", "nope"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.err, "Verify failed: Wrong password for 'proj'\n");

    // One flipped byte: the size still holds, only the password finds it.
    fs::path copy;
    for (const fs::directory_entry& entry : fs::directory_iterator(archive() / "proj")) {
        if (entry.is_regular_file() && fs::file_size(entry.path()) == 48 + 11) {
            copy = entry.path();
        }
    }
    ASSERT_FALSE(copy.empty());
    std::string bytes = test::read_text(copy);
    bytes[40] = static_cast<char>(bytes[40] ^ 1);
    test::write_text(copy, bytes);
    EXPECT_EQ(kivo({"verify"}).exit_code, 3);
    test::ProgramResult found = kivo({"verify", "-p", "pw"});
    EXPECT_EQ(found.exit_code, 1);
    EXPECT_EQ(found.err.rfind("Copy of 'secret.txt' is damaged (authentication failed)", 0), 0u)
        << found.err;

    // The password from a file, as run and restore take it; the repair and
    // the run after it leave every copy whole.
    test::write_text(m_temp / "pw.txt", "pw\n");
    test::ProgramResult repaired =
        kivo({"verify", "--repair", "--password-file", (m_temp / "pw.txt").string()});
    EXPECT_EQ(repaired.exit_code, 1);
    EXPECT_NE(repaired.out.find("\nMarked 1 copies for repair: "), std::string::npos)
        << repaired.out;
    test::ProgramResult again = kivo({"run", "--password", "pw"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(has_line(
        again.out, "  1 files copied again from the source: their copies were damaged or in doubt"))
        << again.out;
    test::ProgramResult clean = kivo({"verify", "--password-file", (m_temp / "pw.txt").string()});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_NE(clean.out.find(": 2 files, 25 B; 2 intact, 0 with problems.\n"), std::string::npos)
        << clean.out;
}

// The only copy of an encrypted repository, damaged: cut short, or one byte
// flipped at its size, so that no password opens it and no other copy can
// tell the password. The file it came from tells it while it holds what was
// recorded: verify --repair marks the copy, and the next run makes it again,
// also when the file changed meanwhile. A wrong password marks nothing and
// records nothing, before the repair and after it.
TEST_F(Observe, TheDamagedOnlyCopyOfAnEncryptedRepositoryIsRepaired) {
    struct Case {
        const char* name;
        int flipped;            // the byte flipped at its size; -1: cut short
        bool edited_meanwhile;  // the file changed between the repair and the run
    };
    const std::string secret(200, 's');
    // Bytes 4 to 19 hold the salt, 32 on the ciphertext.
    for (const Case& c :
         {Case{"cut short", -1, false}, Case{"a sealed byte flipped", 40, false},
          Case{"a byte of its salt flipped", 5, false}, Case{"cut short, file edited", -1, true},
          Case{"a sealed byte flipped, file edited", 40, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(archive());
        fs::remove_all(source());
        configure(true, true);
        test::write_text(source() / "secret.txt", secret);
        run_ok({"--password", "pw"});
        const fs::path copy = archive() / "proj" / to_hex(sha256("secret.txt"));
        std::string damaged = test::read_text(copy);
        ASSERT_EQ(damaged.size(), 48 + secret.size());
        if (c.flipped < 0) {
            damaged.resize(32 + 100);
        } else {
            damaged[static_cast<size_t>(c.flipped)] ^= 1;
        }
        test::write_text(copy, damaged);
        const fs::path journal = archive() / "proj" / ".kivo-versions" / "placing";
        const size_t sessions = test::catalog_sessions(archive(), "proj").size();
        // A wrong password is refused as before, and leaves everything as it is.
        auto expect_wrong_password_refused = [&] {
            test::ProgramResult wrong = kivo({"run", "--password", "nope"});
            EXPECT_NE(wrong.exit_code, 0);
            EXPECT_NE(wrong.err.find("Wrong password for 'proj'"), std::string::npos) << wrong.err;
            EXPECT_EQ(test::read_text(copy), damaged);
            EXPECT_EQ(test::catalog_sessions(archive(), "proj").size(), sessions);
        };
        ASSERT_NO_FATAL_FAILURE(expect_wrong_password_refused());
        test::ProgramResult wrong_repair = kivo({"verify", "--repair", "--password", "nope"});
        EXPECT_EQ(wrong_repair.exit_code, 1);
        EXPECT_FALSE(fs::exists(journal));

        test::ProgramResult repaired = kivo({"verify", "--repair", "--password", "pw"});
        EXPECT_EQ(repaired.exit_code, 1);
        EXPECT_TRUE(has_line(repaired.out,
                             "Marked 1 copies for repair: the next run copies those files "
                             "again from the source."))
            << repaired.out << repaired.err;
        ASSERT_NO_FATAL_FAILURE(expect_wrong_password_refused());
        const std::string now = c.edited_meanwhile ? secret + " and more" : secret;
        test::write_text(source() / "secret.txt", now);

        test::ProgramResult again = kivo({"run", "--password", "pw"});
        ASSERT_EQ(again.exit_code, 0) << again.err;
        test::ProgramResult clean = kivo({"verify", "--password", "pw"});
        EXPECT_EQ(clean.exit_code, 0) << clean.err;
        const fs::path out = m_temp / "out";
        fs::remove_all(out);
        test::ProgramResult restored =
            kivo({"restore", "--repo", "proj", "--dest", out.string(), "--password", "pw"});
        ASSERT_EQ(restored.exit_code, 0) << restored.err;
        EXPECT_EQ(test::read_text(out / "secret.txt"), now);
    }
}

TEST_F(Observe, ProgressIsDrawnOnlyOnATerminal) {
    configure(false, true);
    test::write_text(source() / "a.txt", "alpha\n");
    test::write_text(source() / "b.txt", "bravo\n");

    test::PtyOptions options;
    options.env["HOME"] = home().string();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
    test::PtySession session({test::kivo_binary(), "run"}, options);
    ASSERT_EQ(session.wait_exit(std::chrono::seconds(60)), 0) << session.output();
    EXPECT_NE(session.output().find("\rproj: 2/2 files, 12 B of 12 B, "), std::string::npos)
        << session.output();
    // Cleared before the summary: the screen keeps only the report.
    for (const std::string& line : session.screen()) {
        EXPECT_EQ(line.find("2/2 files"), std::string::npos) << line;
    }

    test::ProgramResult captured = kivo({"run"});
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(captured.out.find("files,"), std::string::npos) << captured.out;
}

// A copy cut short in the archive, its time kept, no longer stands for its
// file: the dry run calls it changed, the next run copies it again and the
// session verifies. The parameter: an encrypted repository (true) or a plain one.
class TruncatedCopy : public Observe, public ::testing::WithParamInterface<bool> {};

TEST_P(TruncatedCopy, IsCopiedAgainAndTheDryRunSaysSo) {
    const bool encrypt = GetParam();
    configure(encrypt, true);
    // Stays empty for the plain repository, so the same run and verify calls serve both variants
    // without further branches.
    const std::vector<std::string> password =
        encrypt ? std::vector<std::string>{"--password", "pw"} : std::vector<std::string>{};
    // 24 bytes of plain text. Cutting 5 off the copy leaves 19 of 24 in the plain repository and
    // 67 of 72 in the encrypted one, given the 48 extra bytes of an encrypted copy.
    test::write_text(source() / "data.txt", "twenty-four bytes here.\n");
    // The smallest copy stays whole, so the password check finds one that opens.
    test::write_text(source() / "small.txt", "ok\n");
    run_ok(password);
    // In an encrypted repository the copy is named by the hex SHA-256 of the file's relative path,
    // in a plain one by the path itself.
    const fs::path copy =
        archive() / "proj" / (encrypt ? to_hex(sha256(std::string("data.txt"))) : "data.txt");
    const fs::file_time_type kept_time = fs::last_write_time(copy);
    fs::resize_file(copy, fs::file_size(copy) - 5);
    // Resizing updates the modification time, so the old one is put back afterwards. The shorter
    // length is then what sets the copy apart.
    fs::last_write_time(copy, kept_time);

    // The dry run is given no password in either variant, so the changed state must be recognised
    // without one. The 24 B it shows are the size of the source file, not of the shortened copy.
    test::ProgramResult planned = kivo({"run", "--dry-run"});
    ASSERT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_TRUE(has_line(planned.out, "  changed         24 B  data.txt")) << planned.out;
    EXPECT_TRUE(has_line(planned.out, "  unchanged        3 B  small.txt")) << planned.out;

    std::vector<std::string> run = {"run"};
    run.insert(run.end(), password.begin(), password.end());
    test::ProgramResult ran = kivo(run);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_NE(ran.out.find("  0 new, 1 changed, 1 unchanged, 0 removed; "), std::string::npos)
        << ran.out;
    std::vector<std::string> verify = {"verify"};
    verify.insert(verify.end(), password.begin(), password.end());
    // With the password passed on, the encrypted variant has its contents checked too, so a copy
    // that merely has the right size would not be enough.
    test::ProgramResult verified = kivo(verify);
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}

// Bool() supplies false and true, and the lambda turns them into the suffixes Plain and Encrypted.
// Test name suffixes must be unique and may not contain spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Kinds, TruncatedCopy, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Encrypted" : "Plain";
                         });

}  // namespace
}  // namespace kivo
