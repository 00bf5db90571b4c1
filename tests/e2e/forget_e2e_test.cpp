// Forgetting sessions through the real binary: keep rules on the command line
// and in kivo.toml, what they free, what a stop in the middle leaves, and the
// --json document read back with a JSON parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/archive_lock.h"
#include "support/catalog_file.h"
#include "support/catalog_lock_holder.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The names whose bytes differ between two trees, to keep failures readable.
std::set<std::string> changed_entries(const Files& before, const Files& after) {
    // An empty result means the two trees are equal. A name is reported when it is missing on
    // either side or when its bytes differ, so added, removed and rewritten entries all show up by
    // name instead of as a dump of file contents.
    std::set<std::string> changed;
    for (const auto& [name, bytes] : before) {
        auto found = after.find(name);
        // The end test has to come first, since a name that is gone from the second tree leaves no
        // element to dereference.
        if (found == after.end() || found->second != bytes) {
            changed.insert(name);
        }
    }
    for (const auto& [name, bytes] : after) {
        // This pass looks for added names alone; entries present in both trees had their bytes
        // compared in the loop above.
        if (before.count(name) == 0) {
            changed.insert(name);
        }
    }
    return changed;
}

// Lists the direct children, folders among them, without descending. A folder that does not exist
// gives an empty set instead of the exception directory_iterator would throw, so a count of 0
// covers both an absent and an empty folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// Fixture for one repository `notes`. A test calls configure, then run_times or run_with to make
// sessions, then forgets some of them and checks the survivors with expect_session_holds. Session
// ids come newest first, so after n runs the session of run r sits at index n - r.
class Forget : public test::KivoHomeTest {
  protected:
    fs::path source() const { return m_temp / "src" / "notes"; }
    // Set-aside older copies lie here, inside the folder that holds the newest copies. A listing
    // of archive() / "notes" therefore counts this folder as one of its entries.
    fs::path versions() const { return archive() / "notes" / ".kivo-versions"; }

    // The archive folder's entries with their bytes, but the lock file, which
    // names the last process that took the lock.
    Files archive_bytes() const { return test::tree_bytes(archive(), {"kivo.lock"}); }

    // One repository `notes`; `entry` adds lines to its [[repositories]] table.
    void configure(bool one_way_sync, const std::string& entry = "", bool encrypt = false) {
        // Rewrites kivo.toml from scratch, so a test may call it again with other settings.
        // `entry` has to come last in the text: TOML assigns a key to the table header above it,
        // and the repository's table is the last one open.
        fs::create_directories(source());
        test::write_text(config_file(),
                         test::config_head(archive()) +
                             test::repository_table("notes", source(), encrypt, one_way_sync) +
                             entry);
        fs::create_directories(archive());
    }

    // Hides the base class's kivo so that each command in these tests gets the password through
    // the environment, for plain repositories too. Tests can then switch encryption on without
    // changing a command line.
    test::ProgramResult kivo(const std::vector<std::string>& args) const {
        test::ProgramOptions options;
        options.env["KIVO_PASSWORD"] = "forget me not";
        return KivoHomeTest::kivo(args, options);
    }

    // The files of run `run` (from 1): diary.txt changes every time (its size
    // too, so the change shows without a hash), stable.txt never, and
    // old/draft.txt exists in the first two runs only.
    static Files files_of_run(int run) {
        // diary.txt has 16 + 3 * run bytes for a one-digit run: 19 for run 1, 22 for run 2. A
        // draft has 8. Tests that check freed bytes build their sums from these contents, so
        // changing the texts changes what is expected there as well.
        Files files = {{"diary.txt", "entry " + std::string(static_cast<size_t>(run) * 3, 'x') +
                                         " of run " + std::to_string(run) + "\n"},
                       {"stable.txt", "never changes\n"}};
        // From run 3 on the file is missing from the source, yet its last copy stays in the
        // archive as long as a kept session names it. That makes it the case of a newest copy
        // which a forget has to delete.
        if (run <= 2) {
            files["old/draft.txt"] = "draft " + std::to_string(run) + "\n";
        }
        return files;
    }

    // Runs `count` times, the files of each run in place first; each run's
    // output goes to `outputs`.
    void run_times(int count, std::vector<std::string>* outputs = nullptr) {
        for (int run = 1; run <= count; ++run) {
            // A fatal assertion inside run_with leaves that helper alone; the wrapper carries the
            // failure out here and ends the loop before more runs are made on a broken archive.
            ASSERT_NO_FATAL_FAILURE(run_with(files_of_run(run), outputs));
        }
    }

    void run_with(const Files& files, std::vector<std::string>* outputs = nullptr) {
        {
            // Emptying the source first is what makes a file vanish between runs: whatever is not
            // in `files` is gone when the backup looks. It also means that unchanged files such as
            // stable.txt are written anew before each run.
            fs::remove_all(source());
            for (const auto& [relative, content] : files) {
                test::write_text(source() / relative, content);
            }
            test::ProgramResult ran = kivo({"run"});
            // ASSERT_EQ returns from the function without a value, so this helper has to return
            // void. That is why a run's output travels through the `outputs` pointer.
            ASSERT_EQ(ran.exit_code, 0) << ran.err;
            if (outputs != nullptr) {
                outputs->push_back(ran.out);
            }
        }
    }

    // Really forgets unless `extra` holds --dry-run. Standard error has to be empty and standard
    // output has to parse as one document; text around the JSON would make parse throw and fail
    // the test.
    nlohmann::json forget_json(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"forget", "--repo", "notes", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        test::ProgramResult result = kivo(args);
        // EXPECT is used because a function that returns a value cannot hold the fatal ASSERT
        // macros. A failed command is reported here, and the parse below then works on whatever
        // was printed.
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return nlohmann::json::parse(result.out);
    }

    // The ids of the sessions the catalog keeps, newest first.
    std::vector<int64_t> session_ids() {
        // Asks the forget command itself for its plan. The limit of 1000 is far above what any
        // test here creates, and the dry run keeps the question from changing the archive. For a
        // one-way repository the list of sessions is empty, so this helper is of use for snapshot
        // repositories alone.
        nlohmann::json plan = forget_json({"--keep-last", "1000", "--dry-run"});
        std::vector<int64_t> ids;
        for (const nlohmann::json& session : plan["sessions"]) {
            ids.push_back(session["id"].get<int64_t>());
        }
        return ids;
    }

    // Session `id` (the files of run `run`) verifies, and restores to exactly its files.
    void expect_session_holds(int64_t id, int run) { expect_session_holds(id, files_of_run(run)); }

    // Checks a session from two sides: verify has to accept the stored copies, and a restore has
    // to give back the exact set of paths and bytes. A file too many fails as surely as a missing
    // one, because whole maps are compared.
    void expect_session_holds(int64_t id, const Files& files) {
        SCOPED_TRACE("session " + std::to_string(id));
        test::ProgramResult verified =
            kivo({"verify", "--repo", "notes", "--archive-id", std::to_string(id)});
        EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
        const fs::path dest = m_temp / ("restored-" + std::to_string(id));
        // The same id is often checked more than once in a test, and ids start over when a loop
        // makes a new archive. Files left from an earlier restore would otherwise mix with this
        // one and could hide a missing file.
        fs::remove_all(dest);
        test::ProgramResult restored = kivo({"restore", "--repo", "notes", "--archive-id",
                                             std::to_string(id), "--dest", dest.string()});
        ASSERT_EQ(restored.exit_code, 0) << restored.err;
        Files back;
        // The session's .kivo.ignore is put back too; the files are compared here.
        for (const auto& [name, bytes] : test::tree_bytes(dest, {"kivo.lock", ".kivo.ignore"})) {
            // tree_bytes lists folders too, with this marker in place of bytes. They are skipped
            // because `files` names files only, with paths such as old/draft.txt.
            if (bytes != "<folder>") {
                back[name] = bytes;
            }
        }
        EXPECT_EQ(back, files);
    }
};

// Works through the counts of a whole forget. Runs 4 and 5 stay and name diary.txt of run 5 in
// place, diary.txt of run 4 set aside, and stable.txt. What goes is diary.txt of runs 1 to 3 and
// both drafts, which makes the five copies in the message.
TEST_F(Forget, KeepLastTwoAfterFiveRunsFreesTheSetAsideCopiesAndTheOldestKeptRestores) {
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        // The second pass needs an empty archive: sessions of the plain pass would otherwise be
        // counted along with the encrypted ones.
        fs::remove_all(archive());
        configure(false, "", encrypt);
        ASSERT_NO_FATAL_FAILURE(run_times(5));
        // diary.txt's four older contents and old/draft.txt's first are set aside.
        ASSERT_EQ(names_in(versions()).size(), 5u);
        // Taken before the forget, since afterwards the dropped ids can no longer be asked for.
        // before[0] is run 5 and before[4] is run 1.
        const std::vector<int64_t> before = session_ids();
        ASSERT_EQ(before.size(), 5u);

        test::ProgramResult forgot = kivo({"forget", "--repo", "notes", "--keep-last", "2"});
        ASSERT_EQ(forgot.exit_code, 0) << forgot.err;
        EXPECT_EQ(forgot.err, "");
        // The second draft is among the five although it was not set aside: it lay in its normal
        // place, as the newest copy of a path that no run after the second had.
        EXPECT_NE(forgot.out.find("Forgot 3 of 5 sessions of 'notes'; deleted 5 copies"),
                  std::string::npos)
            << forgot.out;
        // The survivors keep their ids and their order; forgetting does not renumber sessions.
        EXPECT_EQ(session_ids(), (std::vector<int64_t>{before[0], before[1]}));
        // Left: run 4's diary.txt, set aside; old/draft.txt is gone everywhere.
        EXPECT_EQ(names_in(versions()).size(), 1u);
        EXPECT_FALSE(fs::exists(archive() / "notes" / "old")) << "plain copy left";
        // diary.txt, stable.txt and the versions folder.
        EXPECT_EQ(names_in(archive() / "notes").size(), 3u);
        // The older survivor is the harder case, because its diary.txt exists only as a set-aside
        // copy once run 5 has taken the normal place.
        expect_session_holds(before[1], 4);
        expect_session_holds(before[0], 5);
    }
}

// Dropping a session between kept ones: a kept session may rely on the newest
// copy of a path (back.txt holds the first session's bytes again), or name only
// set-aside copies (moved.txt), whose newest then takes the place of a copy
// no kept session names.
TEST_F(Forget, KeepDailyDropsASessionBetweenKeptOnesAndEveryKeptOneRestores) {
    // The third of five sessions is dropped. Before that, the archive holds moved.txt of run 3 in
    // place with the two older ones set aside, and the dropped run is the sole one to name that
    // newest copy.
    configure(false);
    const std::vector<Files> runs = {
        {{"back.txt", "first\n"}, {"moved.txt", "one\n"}, {"stable.txt", "s\n"}},
        {{"back.txt", "the second\n"}, {"moved.txt", "two 2\n"}, {"stable.txt", "s\n"}},
        {{"back.txt", "first\n"}, {"moved.txt", "three 333\n"}, {"stable.txt", "s\n"}},
        {{"stable.txt", "s\n"}},
        {{"stable.txt", "s\n"}},
    };
    for (const Files& files : runs) {
        ASSERT_NO_FATAL_FAILURE(run_with(files));
    }
    std::vector<int64_t> ids = session_ids();
    ASSERT_EQ(ids.size(), 5u);
    // Oldest first: one a day, two on the third day.
    const char* days[] = {"2026-03-01T10:00:00+01:00", "2026-03-02T10:00:00+01:00",
                          "2026-03-03T09:00:00+01:00", "2026-03-03T18:00:00+01:00",
                          "2026-03-04T10:00:00+01:00"};
    // Both lists run in opposite directions: `days` starts with the oldest, `ids` with the newest.
    // So i = 0 dates ids[4], the first run, and i = 4 dates ids[0], the last.
    for (size_t i = 0; i < 5; ++i) {
        // The runs all happen within moments, so the dates are written straight into the catalog.
        // Without this the daily rule would see one day, or two around midnight, instead of four.
        ASSERT_NO_FATAL_FAILURE(test::exec_sql(
            archive() / "kivo.db", "UPDATE archives SET timestamp = '" + std::string(days[i]) +
                                       "' WHERE id = " + std::to_string(ids[4 - i])));
    }
    nlohmann::json done = forget_json({"--keep-daily", "4"});
    ASSERT_EQ(done["sessions"].size(), 5u);
    // The document lists newest first, so index 2 is the session of 3 March at 09:00. It loses to
    // the one at 18:00 on the same day, and four sessions remain for the four days.
    EXPECT_EQ(done["sessions"][2]["keep"], false);
    EXPECT_EQ(done["sessions"][3]["reasons"], nlohmann::json::array({"daily"}));
    // Times are given in UTC whatever offset the catalog recorded: 10:00 at +01:00 becomes 09:00Z.
    EXPECT_EQ(done["sessions"][0]["time"], "2026-03-04T09:00:00Z");
    // The third run's moved.txt, replaced by the second's.
    EXPECT_EQ(done["removed_copies"], 1);
    // The 10 bytes of "three 333" and its newline. Moving run 2's copy into the free place is not
    // counted as a removal and frees nothing.
    EXPECT_EQ(done["freed_bytes"], runs[2].at("moved.txt").size());
    EXPECT_EQ(test::read_text(archive() / "notes" / "moved.txt"), runs[1].at("moved.txt"));
    // Run 1 still needs these bytes, although the copy in place was also what the dropped run 3
    // named. A forget that deleted by session instead of by remaining use would lose it.
    EXPECT_EQ(test::read_text(archive() / "notes" / "back.txt"), runs[0].at("back.txt"));
    // The two left are moved.txt of run 1 and back.txt of run 2. Run 2's moved.txt is no longer
    // among them, since it took the normal place.
    EXPECT_EQ(names_in(versions()).size(), 2u);
    // ids[2] is missing from these checks because it is the dropped session; each of the other
    // four has to restore its own files.
    expect_session_holds(ids[4], runs[0]);
    expect_session_holds(ids[3], runs[1]);
    expect_session_holds(ids[1], runs[3]);
    expect_session_holds(ids[0], runs[4]);
}

// Covers the plan in both forms, JSON and text. Each call is a dry run, so the three sessions are
// still there for the second command.
TEST_F(Forget, ListsEachSessionWithTheRulesThatKeptIt) {
    configure(false);
    ASSERT_NO_FATAL_FAILURE(run_times(3));
    const std::vector<int64_t> ids = session_ids();
    ASSERT_EQ(ids.size(), 3u);
    // All three were written within the same day: daily keeps the newest only.
    nlohmann::json plan = forget_json({"--keep-last", "1", "--keep-daily", "5", "--dry-run"});
    ASSERT_EQ(plan["sessions"].size(), 3u);
    // Rules add up and do not exclude each other: the newest session is chosen by both, and both
    // are named. A session that no rule chose has an empty list, not a missing key.
    EXPECT_EQ(plan["sessions"][0]["reasons"], nlohmann::json::array({"last", "daily"}));
    EXPECT_EQ(plan["sessions"][1]["keep"], false);
    EXPECT_EQ(plan["sessions"][1]["reasons"], nlohmann::json::array());

    test::ProgramResult text = kivo({"forget", "--repo", "notes", "--keep-last", "2", "--dry-run"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::string prefix = "Sessions of repository: notes (" + source().string() + ")\n";
    ASSERT_TRUE(text.out.starts_with(prefix)) << text.out;
    // The text output right-aligns the id in six columns, so id 2 is printed after five spaces of
    // padding. The subtraction is unsigned and needs ids of at most six digits, which a fresh
    // catalog gives.
    EXPECT_NE(text.out.find("  keep  " + std::string(6 - std::to_string(ids[1]).size(), ' ') +
                            std::to_string(ids[1]) + "  "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  last\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  drop  " + std::string(6 - std::to_string(ids[2]).size(), ' ') +
                            std::to_string(ids[2]) + "  "),
              std::string::npos)
        << text.out;
    // Keeping two of three leaves one to drop. The closing words tell a reader of the output that
    // the plan was not carried out.
    EXPECT_TRUE(
        text.out.ends_with("Would forget 1 of 3 sessions of 'notes' (dry run: nothing changed).\n"))
        << text.out;
}

// Pins the keys and value types that scripts read, first for a real forget and then for a dry run,
// where the results of deleting are not known.
TEST_F(Forget, JsonDocumentHasItsKeys) {
    configure(false);
    ASSERT_NO_FATAL_FAILURE(run_times(3));
    const std::vector<int64_t> ids = session_ids();
    nlohmann::json done = forget_json({"--keep-last", "2"});
    EXPECT_EQ(done["repository"], "notes");
    EXPECT_EQ(done["one_way"], false);
    EXPECT_EQ(done["dry_run"], false);
    EXPECT_EQ(done["kept"], 2);
    EXPECT_EQ(done["dropped"], 1);
    // Checked before the value so that null or a string fails with a clear message; the dry run
    // below does give null here.
    ASSERT_TRUE(done["removed_copies"].is_number_unsigned());
    // The set-aside diary.txt and old/draft.txt of run 1 (run 2 still names a draft).
    EXPECT_EQ(done["removed_copies"], 2);
    // 19 bytes of diary.txt and 8 of the draft, 27 in all. The source sizes can be used directly
    // because the repository is not encrypted.
    const uint64_t freed =
        files_of_run(1)["diary.txt"].size() + files_of_run(1)["old/draft.txt"].size();
    EXPECT_EQ(done["freed_bytes"], freed);
    ASSERT_EQ(done["sessions"].size(), 3u);
    // `ids` was read before the forget, so the loop shows that the document also lists the session
    // it has just dropped, as the last entry with keep set to false.
    for (size_t i = 0; i < ids.size(); ++i) {
        const nlohmann::json& session = done["sessions"][i];
        EXPECT_EQ(session["id"], ids[i]);
        EXPECT_EQ(session["keep"], i < 2);
        const std::string time = session["time"];
        // A form such as 2026-03-04T09:00:00Z has 20 characters: ten for the date, one T, eight
        // for the time and the closing Z.
        EXPECT_EQ(time.size(), 20u) << time;
        EXPECT_EQ(time.back(), 'Z') << time;
    }
    // Two sessions are left at this point, so there is something to drop. Null tells a reader that
    // nothing was measured, which a 0 would not.
    nlohmann::json dry = forget_json({"--keep-last", "1", "--dry-run"});
    EXPECT_EQ(dry["dry_run"], true);
    EXPECT_TRUE(dry["removed_copies"].is_null());
    EXPECT_TRUE(dry["freed_bytes"].is_null());
}

// Interrupts the same forget at different steps, then shows two things: the sessions in the
// catalog still restore right after the stop, and an ordinary run followed by a forget clears what
// was left behind.
TEST_F(Forget, StoppedAtAnyPointLeavesEveryKeptSessionRestorable) {
    // Five removals in all: diary.txt of runs 1 to 3, both copies of old/draft.txt.
    const std::vector<std::vector<std::string>> stops = {
        {"stop-before-commit"},      {"stop-after-commit"},       {"stop-after-removal", "1"},
        {"stop-after-removal", "2"}, {"stop-after-removal", "3"}, {"stop-after-removal", "4"},
    };
    // Each stop gets an archive of its own, because a stop changes what the next one would find.
    // Five runs are needed so that there are removals enough to stop after the fourth.
    for (const std::vector<std::string>& stop : stops) {
        SCOPED_TRACE(stop.back());
        fs::remove_all(archive());
        configure(false);
        ASSERT_NO_FATAL_FAILURE(run_times(5));
        const std::vector<int64_t> before = session_ids();
        // The helper program forgets with "keep the last 2" and ends itself at the named step.
        // Exit code 3 shows that the step was reached; any other code means the test did not stop
        // where it claims to.
        std::vector<std::string> args = {test::tool_binary("forget_tool"), archive().string(),
                                         "notes", "2"};
        args.insert(args.end(), stop.begin(), stop.end());
        test::ProgramResult stopped = test::run_program(args);
        ASSERT_EQ(stopped.exit_code, 3) << stopped.err;

        const bool committed = stop.front() != "stop-before-commit";
        // The commit is the turning point. Before it the catalog still names all five sessions, so
        // no copy may be gone yet; after it two are named, however many copies have been deleted.
        const size_t kept = committed ? 2 : 5;
        ASSERT_EQ(session_ids(), std::vector<int64_t>(before.begin(), before.begin() + kept));
        for (size_t i = 0; i < kept; ++i) {
            // before[0] belongs to run 5, so index i belongs to run 5 - i. With nothing committed
            // this goes down to run 1 and covers the old drafts as well.
            expect_session_holds(before[i], static_cast<int>(5 - i));
        }

        // The next run finds every copy it may reuse in place, and deletes the
        // newest copies the stop left that no kept session names...
        test::ProgramResult ran = kivo({"run"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        // The source still holds the files of run 5, so diary.txt and stable.txt count as
        // unchanged. A stop that had damaged their copies or records would show up here as new or
        // changed files.
        EXPECT_NE(ran.out.find(" 0 new, 0 changed, 2 unchanged"), std::string::npos) << ran.out;
        // Without the commit, runs 1 and 2 are still sessions and name the drafts, so the folder
        // has to stay. With it, nothing names the drafts any more.
        EXPECT_EQ(fs::exists(archive() / "notes" / "old"), !committed);
        // ... and the next forget takes back the rest: runs 5 and 6 name the
        // same copies, all of them in place.
        test::ProgramResult again = kivo({"forget", "--repo", "notes", "--keep-last", "2"});
        ASSERT_EQ(again.exit_code, 0) << again.err;
        // With two kept sessions holding identical files there is no older content to set aside,
        // so even the emptied folder is expected to be gone, not just its files.
        EXPECT_FALSE(fs::exists(versions())) << again.out;
        EXPECT_FALSE(fs::exists(archive() / "notes" / "old"));
        const std::vector<int64_t> left = session_ids();
        ASSERT_EQ(left.size(), 2u);
        // Both survivors hold run 5's files: the newer one was made by the extra run, for which
        // the source was not changed.
        expect_session_holds(left[0], 5);
        expect_session_holds(left[1], 5);
    }
}

// A run stopped once its copies are placed and before its session is
// recorded leaves their paths in doubt, among them paths the kept sessions
// name (diary.txt changed, stable.txt rewritten with the same bytes): a
// forget that drops nothing keeps every copy they rely on, and the next run
// and forget too.
TEST_F(Forget, AForgetAfterAStoppedRunKeepsEveryCopyTheKeptSessionsName) {
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        fs::remove_all(archive());
        configure(false, "", encrypt);
        ASSERT_NO_FATAL_FAILURE(run_times(3));
        const std::vector<int64_t> before = session_ids();
        ASSERT_EQ(before.size(), 3u);
        fs::remove_all(source());
        // The files of run 4 are placed by hand because run_with would also complete a backup, and
        // this one has to stop halfway.
        for (const auto& [relative, content] : files_of_run(4)) {
            test::write_text(source() / relative, content);
        }
        std::vector<std::string> args = {test::tool_binary("backup_tool"),
                                         archive().string(),
                                         source().string(),
                                         "notes",
                                         "snapshot",
                                         "stop-before-commit"};
        if (encrypt) {
            // Has to equal the password that the fixture's kivo passes through the environment,
            // since both programs work on the same encrypted archive.
            args.push_back("password=forget me not");
        }
        test::ProgramResult stopped = test::run_program(args);
        ASSERT_EQ(stopped.exit_code, 3) << stopped.err;
        // The interrupted backup added no session, so whatever it placed is not named by any. The
        // three earlier sessions are what the coming forget has to protect.
        ASSERT_EQ(session_ids(), before);

        // A limit of 10 is above the three sessions present, so the catalog must come out
        // unchanged. What is tested is the tidying of copies that goes with a forget.
        test::ProgramResult forgot = kivo({"forget", "--repo", "notes", "--keep-last", "10"});
        ASSERT_EQ(forgot.exit_code, 0) << forgot.err;
        ASSERT_EQ(session_ids(), before);
        for (size_t i = 0; i < before.size(); ++i) {
            expect_session_holds(before[i], static_cast<int>(3 - i));
        }

        // The source has not been touched since the stop, so this run records the files of run 4
        // as the fourth session.
        test::ProgramResult ran = kivo({"run"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        test::ProgramResult again = kivo({"forget", "--repo", "notes", "--keep-last", "10"});
        ASSERT_EQ(again.exit_code, 0) << again.err;
        const std::vector<int64_t> after = session_ids();
        ASSERT_EQ(after.size(), 4u);
        for (size_t i = 0; i < after.size(); ++i) {
            // after[0] is the new session with run 4's files, and after[3] is run 1, which shows
            // that neither forget cost an older session its copies.
            expect_session_holds(after[i], static_cast<int>(4 - i));
        }
    }
}

// Two snapshot repositories with the same paths and other bytes. A path that
// comes back after a session without it has its older copy set aside under
// what its own repository recorded, never under the other's newer record:
// every kept session of both verifies and restores its own bytes, before a
// forget and after it.
TEST_F(Forget, RepositoriesSharingPathsEachKeepTheirOwnOlderCopies) {
    // Does without configure and the member helpers, as those know a single repository. The file
    // names are shared on purpose, while the contents and the order of changes differ.
    const fs::path other = m_temp / "src" / "other";
    fs::create_directories(source());
    fs::create_directories(other);
    test::write_text(config_file(), test::config_head(archive()) +
                                        test::repository_table("notes", source(), false, false) +
                                        test::repository_table("other", other, false, false));
    fs::create_directories(archive());
    const std::map<std::string, fs::path> folders = {{"notes", source()}, {"other", other}};
    // Per repository, what each of its sessions holds.
    std::map<std::string, std::map<int64_t, Files>> held;
    // Local helper that hides the member of the same name. It runs one repository at a time, so
    // the sessions of the two alternate in the shared catalog exactly as the calls below are
    // ordered.
    auto run_with = [&](const std::string& name, const Files& files) {
        fs::remove_all(folders.at(name));
        fs::create_directories(folders.at(name));
        for (const auto& [relative, content] : files) {
            test::write_text(folders.at(name) / relative, content);
        }
        test::ProgramResult ran = kivo({"run", "--repo", name});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        const std::vector<ArchiveSession> sessions = test::catalog_sessions(archive(), name);
        ASSERT_FALSE(sessions.empty());
        // The list starts with the newest session, so the front is the one just made. What it
        // should hold is stored under its id for both later checks.
        held[name][sessions.front().id] = files;
    };
    auto expect_all_hold = [&] {
        for (const auto& [name, sessions] : held) {
            // Walks the sessions that the catalog still has, not those in `held`, so after the
            // forgets the dropped ones are passed over without being removed from the map.
            for (const ArchiveSession& session : test::catalog_sessions(archive(), name)) {
                const std::string id = std::to_string(session.id);
                SCOPED_TRACE(name + " session " + id);
                // Guards the at() below, which would throw for an id that no run here recorded.
                ASSERT_EQ(sessions.count(session.id), 1u);
                test::ProgramResult verified = kivo({"verify", "--repo", name, "--archive-id", id});
                EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
                const fs::path dest = m_temp / ("restored-" + name + "-" + id);
                // The whole check runs twice, before and after the forgets, and uses the same
                // folder names each time.
                fs::remove_all(dest);
                test::ProgramResult restored =
                    kivo({"restore", "--repo", name, "--archive-id", id, "--dest", dest.string()});
                EXPECT_EQ(restored.exit_code, 0) << restored.err;
                Files back;
                for (const auto& [relative, bytes] : test::tree_bytes(dest, {".kivo.ignore"})) {
                    if (bytes != "<folder>") {
                        back[relative] = bytes;
                    }
                }
                EXPECT_EQ(back, sessions.at(session.id));
            }
        }
    };
    // README.md leaves notes and comes back, while other's changes in between.
    ASSERT_NO_FATAL_FAILURE(
        run_with("notes", {{"README.md", "notes, first\n"}, {".env", "A=1\n"}}));
    ASSERT_NO_FATAL_FAILURE(
        run_with("other", {{"README.md", "other, first and longer\n"}, {".env", "B=1\n"}}));
    ASSERT_NO_FATAL_FAILURE(run_with("notes", {{".env", "A=2\n"}}));
    ASSERT_NO_FATAL_FAILURE(
        run_with("other", {{"README.md", "other, second and longest\n"}, {".env", "B=2\n"}}));
    // The interesting step: README.md returns to notes, so the copy of its first session must be
    // set aside now. By this time other has recorded a newer README.md with different bytes and a
    // different length.
    ASSERT_NO_FATAL_FAILURE(
        run_with("notes", {{"README.md", "notes, third\n"}, {".env", "A=3, longer\n"}}));
    ASSERT_NO_FATAL_FAILURE(run_with("other", {{".env", "B=3\n"}}));
    ASSERT_NO_FATAL_FAILURE(
        run_with("other", {{"README.md", "other, fourth\n"}, {".env", "B=4\n"}}));
    ASSERT_NO_FATAL_FAILURE(
        run_with("notes", {{"README.md", "notes, fourth and last\n"}, {".env", "A=4\n"}}));
    ASSERT_NO_FATAL_FAILURE(expect_all_hold());

    for (const std::string name : {"notes", "other"}) {
        // Each repository goes from four sessions to three and so loses its first. Forgetting in
        // notes runs while other still has all of its sessions, and the check after the loop
        // covers both.
        test::ProgramResult forgot = kivo({"forget", "--repo", name, "--keep-last", "3"});
        ASSERT_EQ(forgot.exit_code, 0) << forgot.err;
        ASSERT_EQ(test::catalog_sessions(archive(), name).size(), 3u);
    }
    ASSERT_NO_FATAL_FAILURE(expect_all_hold());
}

// Here no forget command is given: the rule comes from the repository's table, and kivo run
// applies it at its end. The printed output shows in which run that began.
TEST_F(Forget, KeepTableInTheConfigurationIsAppliedAfterEachRun) {
    configure(false, "keep = { last = 2 }\n");
    std::vector<std::string> outputs;
    ASSERT_NO_FATAL_FAILURE(run_times(4, &outputs));
    // Ends before the amount, which differs from run to run. With a limit of two, runs 1 and 2
    // have nothing to drop, run 3 drops the first session and run 4 the second.
    const std::string line = "  Forgot 1 session by the keep rules, freed ";
    EXPECT_EQ(outputs[0].find(line), std::string::npos) << outputs[0];
    EXPECT_EQ(outputs[1].find(line), std::string::npos) << outputs[1];
    EXPECT_NE(outputs[2].find(line), std::string::npos) << outputs[2];
    EXPECT_NE(outputs[3].find(line), std::string::npos) << outputs[3];
    const std::vector<int64_t> ids = session_ids();
    ASSERT_EQ(ids.size(), 2u);
    // The diary.txt of run 3. Both drafts and the older diaries went along with the sessions that
    // named them.
    EXPECT_EQ(names_in(versions()).size(), 1u);
    expect_session_holds(ids[1], 3);
    expect_session_holds(ids[0], 4);
    // The table survives a rewrite of the configuration.
    fs::create_directories(m_temp / "src" / "other");
    // Registering a second repository makes the program write kivo.toml itself, which is when a
    // table it did not carry over would be lost.
    test::ProgramResult registered =
        kivo({"register", "-n", "other", "-p", (m_temp / "src" / "other").string()});
    ASSERT_EQ(registered.exit_code, 0) << registered.err;
    EXPECT_NE(test::read_text(config_file()).find("keep = { last = 2 }\n"), std::string::npos)
        << test::read_text(config_file());
}

// While this process holds the archive lock, a dry run has to succeed and a real forget has to be
// refused. The lock file is left out of the comparison, so the remaining bytes must match exactly.
TEST_F(Forget, DryRunWritesNothingAndTakesNoLock) {
    configure(false);
    ASSERT_NO_FATAL_FAILURE(run_times(3));
    const Files before = archive_bytes();
    std::optional<ArchiveLock> held;
    {
        Result<ArchiveLock> lock = ArchiveLock::acquire(archive());
        ASSERT_TRUE(lock.ok()) << lock.error();
        // The lock is moved out of the Result into `held`, which outlives the inner block. From
        // here it is held until the reset further down, across both commands.
        held.emplace(std::move(lock).value());
    }
    test::ProgramResult dry = kivo({"forget", "--repo", "notes", "--keep-last", "1", "-n"});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_NE(dry.out.find("Would forget 2 of 3 sessions"), std::string::npos) << dry.out;
    // The real one needs the lock.
    test::ProgramResult busy = kivo({"forget", "--repo", "notes", "--keep-last", "1"});
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_TRUE(busy.err.starts_with("Forget failed: Another kivo process")) << busy.err;
    held.reset();
    // Covers both commands at once: neither the dry run nor the refused forget may have altered an
    // entry of the archive.
    EXPECT_EQ(changed_entries(before, archive_bytes()), std::set<std::string>{});
}

// Here the catalog database is locked instead of the archive. The forget has to fail before it
// deletes a copy, since sessions it could not remove from the catalog would still name those
// copies.
TEST_F(Forget, ABusyCatalogDropsNothingAndDeletesNoCopy) {
    configure(false);
    ASSERT_NO_FATAL_FAILURE(run_times(3));
    const Files before = archive_bytes();
    {
        // The holder's scope is the block, so the catalog is free again before session_ids below
        // needs to read it.
        test::CatalogLockHolder lock(archive() / "kivo.db", m_temp / "lock");
        test::ProgramResult busy = kivo({"forget", "--repo", "notes", "--keep-last", "1"});
        EXPECT_EQ(busy.exit_code, 1);
        EXPECT_EQ(busy.out, "");
        EXPECT_EQ(busy.err, "Forget failed: database is locked\n");
    }
    EXPECT_EQ(changed_entries(before, archive_bytes()), std::set<std::string>{});
    EXPECT_EQ(session_ids().size(), 3u);
}

// In a one-way repository the keep rules have nothing to choose from. This counts as success with
// a message, so the exit code is 0 and standard error stays empty.
TEST_F(Forget, OneWayRepositoryKeepsOneSessionAlreadyAndNothingChanges) {
    configure(true);
    ASSERT_NO_FATAL_FAILURE(run_times(2));
    const Files before = archive_bytes();
    test::ProgramResult said = kivo({"forget", "--repo", "notes", "--keep-daily", "3"});
    EXPECT_EQ(said.exit_code, 0) << said.err;
    EXPECT_EQ(said.out,
              "Repository 'notes' syncs one way: its archive keeps only the newest session. "
              "Nothing changed.\n");
    EXPECT_EQ(said.err, "");
    nlohmann::json json = forget_json({"--keep-last", "1"});
    EXPECT_EQ(json["one_way"], true);
    // An empty array, not null, so a reader can loop over it without a special case. The
    // repository is told apart by the one_way key.
    EXPECT_EQ(json["sessions"], nlohmann::json::array());
    EXPECT_EQ(changed_entries(before, archive_bytes()), std::set<std::string>{});
}

// Bad values in the configuration and on the command line are each refused with an exact message.
// The archive is compared once at the end, over all refusals together.
TEST_F(Forget, BadInputGetsOneLineAndChangesNothing) {
    configure(false);
    ASSERT_NO_FATAL_FAILURE(run_times(2));
    const Files before = archive_bytes();
    const std::string config = test::read_text(config_file());
    const std::string in_file = " (in '" + config_file().string() + "')\n";
    struct Case {
        std::string entry;  // the keep line of the repository
        std::string problem;
    };
    const Case cases[] = {
        {"keep = { last = 2, dayly = 3 }",
         "line 9, column 20: unknown key `keep.dayly`, expected last, hourly, daily, weekly, "
         "monthly or yearly"},
        {"keep = { daily = -1 }",
         "line 9, column 18: `keep.daily` must be a whole number of 0 or more"},
        {"keep = { weekly = 1.5 }",
         "line 9, column 19: `keep.weekly` must be a whole number of 0 or more"},
        {"keep = { monthly = '12' }",
         "line 9, column 20: `keep.monthly` must be a whole number of 0 or more"},
        {"keep = { last = 0 }",
         "line 9, column 8: `keep` must keep by at least one rule, e.g. { last = 10 }"},
        {"keep = 10",
         "line 9, column 8: invalid type: integer, expected a table such as "
         "{ last = 10, daily = 7 }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Built from the saved text each time, so the cases do not pile up and the reported line
        // number stays the same.
        test::write_text(config_file(), config + c.entry + "\n");
        test::ProgramResult refused = kivo({"run"});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err,
                  "Error loading configuration: Failed to parse config file: TOML "
                  "parse error at " +
                      c.problem + in_file);
        // A refused run must leave the user's file as it was typed, including the faulty line.
        EXPECT_EQ(test::read_text(config_file()), config + c.entry + "\n");
    }
    // The valid text has to be back before the commands below, or they would stop at the
    // configuration and not reach their own checks.
    test::write_text(config_file(), config);

    // Status 2 marks a command line that is wrong in itself, status 1 a request that was
    // understood but could not be met. A 0 is refused on the command line by its own lower limit,
    // while in the table it fails for leaving no rule in force.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } commands[] = {
        {{"forget", "--repo", "elsewhere", "--keep-last", "1"},
         1,
         "Forget failed: Repository 'elsewhere' not registered in database\n"},
        {{"forget", "--repo", "notes", "--keep-last", "0"},
         2,
         "--keep-last: invalid value '0': expected a whole number of 1 or more\n"
         "Run with --help for more information.\n"},
        {{"forget", "--repo", "notes"},
         2,
         "forget needs at least one of --keep-last, --keep-hourly, --keep-daily, "
         "--keep-weekly, --keep-monthly, --keep-yearly\n"
         "Run with --help for more information.\n"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.args[2]);
        test::ProgramResult refused = kivo(c.args);
        EXPECT_EQ(refused.exit_code, c.status);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, c.err);
    }
    EXPECT_EQ(changed_entries(before, archive_bytes()), std::set<std::string>{});
}

}  // namespace
}  // namespace kivo
