// Looking into the sessions a snapshot repository keeps, through the real
// binary: ls, diff, find, a partial restore, their --json documents and the
// inputs they refuse.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/catalog_ops.h"
#include "main/json_writer.h"
#include "main/time_text.h"
#include "support/catalog_file.h"
#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Whole seconds, set explicitly on the files, so that listings and restored times can be compared
// exactly whatever moment the test runs at.
constexpr int64_t k_old_time = 1700000000;  // 2023-11-14T22:13:20Z
constexpr int64_t k_new_time = 1710000000;  // 2024-03-09T16:00:00Z

// The epoch of file_clock is up to the library, so Unix seconds go through sys_seconds and
// from_sys instead of being used as a file time directly.
void set_mtime(const fs::path& file, int64_t unix_seconds) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
}

// Builds the same small history before each test by running the real binary, then reads the
// sessions back from the catalog. Tests take ids and times from m_sessions and m_other_session,
// since session times come from the clock. The static helpers compose the expected output lines.
class Browse : public test::KivoHomeTest {
  protected:
    fs::path source() const { return m_temp / "src" / "proj"; }
    fs::path other() const { return m_temp / "src" / "other"; }

    // Two snapshot repositories; proj gets two sessions: the first with .env,
    // data/a.bin, data/b.bin, keep.txt and run.sh; the second with .env
    // changed, keep.txt removed, new.txt added and run.sh made executable.
    void SetUp() override {
        // README.md is committed and appears in none of the listings expected below, so the
        // sessions hold what git does not track.
        for (const fs::path& folder : {source(), other()}) {
            test::git_init(folder);
            test::write_text(folder / "README.md", "tracked\n");
            test::git_commit(folder, {"README.md"});
        }
        test::write_text(home() / ".kivo" / "kivo.toml",
                         test::config_head(archive()) +
                             test::repository_table("proj", source(), false, false) +
                             test::repository_table("other", other(), false, false));
        fs::create_directories(archive());

        write(".env", "TOKEN=old\n", k_old_time);
        write("data/a.bin", "aaaa", k_old_time);
        write("data/b.bin", "bbbbbbbb", k_old_time);
        write("keep.txt", "kept\n", k_old_time);
        write("run.sh", "#!/bin/sh\n", k_old_time);
        // The mode is set explicitly so that the umask cannot decide it. The later change to 0755
        // leaves the bytes and mtime of run.sh alone, which makes it the case of a file changed by
        // its mode only.
        fs::permissions(source() / "run.sh", fs::perms(0644));
        run_ok("proj");
        // Both length and mtime differ from the first version: 16 bytes against the 10 of
        // "TOKEN=old" with its newline.
        write(".env", "TOKEN=new value\n", k_new_time);
        fs::remove(source() / "keep.txt");
        write("new.txt", "new\n", k_new_time);
        fs::permissions(source() / "run.sh", fs::perms(0755));
        run_ok("proj");
        // This run comes last, so the session of the other repository is the newest in the whole
        // catalog, which the find test relies on.
        test::write_text(other() / ".env", "OTHER=1\n");
        run_ok("other");
        m_sessions = test::catalog_sessions(archive(), "proj");
        // A fatal failure in SetUp keeps the test body from running, so newest() and oldest() can
        // index m_sessions without a check of their own.
        ASSERT_EQ(m_sessions.size(), 2u);
        std::vector<ArchiveSession> others = test::catalog_sessions(archive(), "other");
        ASSERT_EQ(others.size(), 1u);
        m_other_session = others[0];
    }

    // The time is set after the bytes because writing the file would move its mtime to the
    // present.
    void write(const std::string& relative, const std::string& bytes, int64_t mtime) {
        test::write_text(source() / relative, bytes);
        set_mtime(source() / relative, mtime);
    }

    // A failed ASSERT_ returns from this helper alone, so SetUp carries on with its next step, but
    // the failure still counts as fatal and the test body is skipped.
    void run_ok(const std::string& repo) {
        test::ProgramResult result = kivo({"run", "--repo", repo});
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    // Index 0 is the newest because the list is expected newest first; the tests that compare the
    // contents of both sessions would fail if that order turned.
    const ArchiveSession& newest() const { return m_sessions[0]; }
    const ArchiveSession& oldest() const { return m_sessions[1]; }

    // The size is right-aligned in ten columns after two spaces, so "16 B" is preceded by eight
    // spaces in all. The time comes from the program's own display_time_of, which means that a
    // change of its format passes here and is caught by the zone test, where times are written
    // out.
    static std::string file_line(const std::string& size, int64_t mtime, const std::string& path) {
        char padded[32];
        std::snprintf(padded, sizeof padded, "%10s", size.c_str());
        return "  " + std::string(padded) + "  " + display_time_of(mtime) + "  " + path + "\n";
    }

    // Fits sessions of proj alone, as the repository name is fixed in the text.
    static std::string header(const ArchiveSession& session) {
        return "Files of session " + std::to_string(session.id) + " of repository proj (" +
               display_time(session.timestamp) + "):\n";
    }

    std::vector<ArchiveSession> m_sessions;
    ArchiveSession m_other_session;
};

TEST_F(Browse, LsListsTheNewestSessionByDefaultAndAnOlderOneByItsId) {
    // The fixture is a git working tree: a whole listing ends with its git state.
    const std::string git_line =
        "  Git state: main at " +
        test::git(source(), {"rev-parse", "--short=7", "HEAD"}).substr(0, 7) +
        ", 1 unpushed commit, 1 branch not pushed\n";
    // Without --archive-id the newest session is meant. The single unpushed commit in the git line
    // is the README.md one from SetUp, made in a repository that has no remote; substr drops the
    // newline that git prints after the short id.
    test::ProgramResult latest = kivo({"ls", "--repo", "proj"});
    ASSERT_EQ(latest.exit_code, 0) << latest.err;
    EXPECT_EQ(latest.err, "");
    // Lines are in path order. The sizes are the byte counts SetUp wrote, and run.sh still shows
    // the old time because only its mode changed.
    EXPECT_EQ(latest.out, header(newest()) + file_line("16 B", k_new_time, ".env") +
                              file_line("4 B", k_old_time, "data/a.bin") +
                              file_line("8 B", k_old_time, "data/b.bin") +
                              file_line("4 B", k_new_time, "new.txt") +
                              file_line("10 B", k_old_time, "run.sh") + git_line);

    test::ProgramResult older =
        kivo({"ls", "--repo", "proj", "--archive-id", std::to_string(oldest().id)});
    ASSERT_EQ(older.exit_code, 0) << older.err;
    // The older session has keep.txt and not new.txt, and .env is back to 10 bytes. Its git line
    // is the same because nothing was committed between the two runs.
    EXPECT_EQ(older.out, header(oldest()) + file_line("10 B", k_old_time, ".env") +
                             file_line("4 B", k_old_time, "data/a.bin") +
                             file_line("8 B", k_old_time, "data/b.bin") +
                             file_line("5 B", k_old_time, "keep.txt") +
                             file_line("10 B", k_old_time, "run.sh") + git_line);
}

// Every time people read is the instant in the zone kivo runs in, with that
// zone's offset, whatever offset the catalog's text was written with.
TEST_F(Browse, SessionsAndLsShowTimesInTheZoneTheyRunIn) {
    // The catalog is edited directly, between runs of kivo, to give the sessions known times. One
    // text has a fraction and an offset, the other ends in Z, and the order of the two sessions
    // stays as it was.
    const fs::path catalog = archive() / "kivo.db";
    // 2027-01-04T11:00:00Z and 2027-01-03T23:30:00Z.
    ASSERT_NO_FATAL_FAILURE(test::exec_sql(
        catalog, "UPDATE archives SET timestamp = '2027-01-04T12:00:00.5+01:00' WHERE id = " +
                     std::to_string(newest().id)));
    ASSERT_NO_FATAL_FAILURE(test::exec_sql(
        catalog, "UPDATE archives SET timestamp = '2027-01-03T23:30:00Z' WHERE id = " +
                     std::to_string(oldest().id)));
    struct Zone {
        const char* tz;
        const char* newest;
        const char* oldest;
        const char* new_mtime;  // k_new_time
        const char* old_mtime;  // k_old_time
    };
    // POSIX signs count westward, so XYZ-05:30 lies east of UTC. The newest session,
    // 12:00:00.5+01:00, is 11:00:00.5 UTC and shows as 16:30:00+05:30 with the fraction dropped.
    // The oldest, 23:30 UTC on 3 January, moves to 05:00 on the 4th in the first zone and stays on
    // the 3rd at 15:30 in the second.
    const Zone zones[] = {
        {"XYZ-05:30", "2027-01-04T16:30:00+05:30", "2027-01-04T05:00:00+05:30",
         "2024-03-09T21:30:00+05:30", "2023-11-15T03:43:20+05:30"},
        {"XYZ+08", "2027-01-04T03:00:00-08:00", "2027-01-03T15:30:00-08:00",
         "2024-03-09T08:00:00-08:00", "2023-11-14T14:13:20-08:00"},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        test::ProgramOptions options;
        // TZ is passed to the child alone. The test process keeps its own zone, so display_time
        // and the header helper cannot supply the expected text here, and the table spells it out.
        options.env["TZ"] = zone.tz;
        test::ProgramResult sessions = kivo({"sessions", "--repo", "proj"}, options);
        ASSERT_EQ(sessions.exit_code, 0) << sessions.err;
        // Rebuilds one line of the sessions table: the id right-aligned in six columns, the file
        // count in eight, the size unpadded.
        auto row = [](int64_t id, const std::string& time, const std::string& files,
                      const std::string& size) {
            char text[128];
            std::snprintf(text, sizeof text, "  %6lld  %s  %8s  %s\n", static_cast<long long>(id),
                          time.c_str(), files.c_str(), size.c_str());
            return std::string(text);
        };
        // Each size is the sum over the session's five files: 16 + 4 + 8 + 4 + 10 = 42 for the
        // newest and 10 + 4 + 8 + 5 + 10 = 37 for the oldest.
        EXPECT_EQ(sessions.out, "Sessions of repository: proj (" + source().string() +
                                    ")\n      ID  Time                          Files  Size\n" +
                                    row(newest().id, zone.newest, "5", "42 B") +
                                    row(oldest().id, zone.oldest, "5", "37 B"));

        // The patterns are given as data/a.bin, then .env, but the output is in path order. A
        // listing narrowed by patterns has no git line at its end.
        test::ProgramResult listed = kivo({"ls", "--repo", "proj", "data/a.bin", ".env"}, options);
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_EQ(listed.out, "Files of session " + std::to_string(newest().id) +
                                  " of repository proj (" + zone.newest + "):\n" +
                                  "        16 B  " + zone.new_mtime + "  .env\n" +
                                  "         4 B  " + zone.old_mtime + "  data/a.bin\n");
    }
}

TEST_F(Browse, LsPatternsChooseAPathOrTheFoldersAboveIt) {
    // A pattern without a slash matches at any depth, so *.bin finds data/a.bin, and !b.bin then
    // takes data/b.bin out again. A leading slash ties /new.txt to the top folder. A folder's
    // name, with or without the trailing slash, stands for the files below it.
    const struct {
        std::vector<std::string> patterns;
        std::vector<std::string> paths;
    } cases[] = {
        {{"data/"}, {"data/a.bin", "data/b.bin"}},   {{"*.bin", "!b.bin"}, {"data/a.bin"}},
        {{".env", "/new.txt"}, {".env", "new.txt"}}, {{"data/*.bin"}, {"data/a.bin", "data/b.bin"}},
        {{"data"}, {"data/a.bin", "data/b.bin"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"ls", "--repo", "proj", "--json"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        SCOPED_TRACE(c.patterns.front());
        test::ProgramResult listed = kivo(args);
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        std::vector<std::string> paths;
        // Parsing throws on malformed output and at() on a missing key; GoogleTest reports either
        // exception as a failure of this test.
        const Json document = Json::parse(listed.out);
        for (const Json& file : document.at("files")) {
            paths.push_back(file.at("path").get<std::string>());
        }
        // Vectors are compared, so the order of the files counts as well as the choice.
        EXPECT_EQ(paths, c.paths);
    }
}

TEST_F(Browse, RestoreIncludeBringsBackExactlyThatFileWithItsOldBytes) {
    const fs::path dest = m_temp / "restored";
    test::ProgramResult restored =
        kivo({"restore", "--repo", "proj", "--dest", dest.string(), "--archive-id",
              std::to_string(oldest().id), "--include", ".env"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    // rfind with position 0 can match only at the start, so this is a prefix test that lets
    // further output follow the count.
    EXPECT_EQ(restored.out.rfind("Successfully restored 1 files to '" + dest.string() + "'.\n", 0),
              0u)
        << restored.out;
    // Comparing the whole tree also shows that nothing besides .env was written. The bytes are
    // those of the first session, although the source has since moved on.
    EXPECT_EQ(test::tree_bytes(dest),
              (std::map<std::string, std::string>{{".env", "TOKEN=old\n"}}));
    // The file gets back the mtime it had when it was archived, not the time of the restore.
    EXPECT_EQ(fs::last_write_time(dest / ".env"),
              std::chrono::file_clock::from_sys(
                  std::chrono::sys_seconds(std::chrono::seconds(k_old_time))));
}

TEST_F(Browse, RestoreExcludeLeavesOutAFolderAndKeepsEveryGuarantee) {
    const fs::path dest = m_temp / "restored";
    test::ProgramResult restored =
        kivo({"restore", "--repo", "proj", "--dest", dest.string(), "--exclude", "data/"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    // The newest session has five files and data/ accounts for two of them, which leaves three.
    EXPECT_EQ(restored.out.rfind("Successfully restored 3 files to '" + dest.string() + "'.\n", 0),
              0u)
        << restored.out;
    // There is no "data" entry, so the folder left out is not created empty either; tree_bytes
    // would list it as "<folder>".
    EXPECT_EQ(test::tree_bytes(dest),
              (std::map<std::string, std::string>{
                  {".env", "TOKEN=new value\n"}, {"new.txt", "new\n"}, {"run.sh", "#!/bin/sh\n"}}));
    // The mask keeps the permission bits and leaves out set-id and sticky bits. 0755 is the mode
    // of the second session, where the first had 0644.
    EXPECT_EQ(fs::status(dest / "run.sh").permissions() & fs::perms::all, fs::perms(0755));

    // Includes first, then excludes.
    const fs::path second = m_temp / "second";
    // The includes choose data/a.bin, data/b.bin and run.sh, and the exclude then takes data/b.bin
    // away. Without the includes, .env and new.txt would be restored too.
    restored = kivo({"restore", "--repo", "proj", "--dest", second.string(), "--include", "data/",
                     "--include", "run.sh", "--exclude", "b.bin"});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(test::tree_bytes(second),
              (std::map<std::string, std::string>{
                  {"data", "<folder>"}, {"data/a.bin", "aaaa"}, {"run.sh", "#!/bin/sh\n"}}));
}

TEST_F(Browse, DiffNamesAddedRemovedAndChangedPathsThenCounts) {
    // Lines follow path order instead of being grouped by kind. run.sh counts as changed for its
    // mode alone, and the two files under data/ are not named because nothing about them differs.
    const std::string expected =
        "Changes of repository proj from session " + std::to_string(oldest().id) + " (" +
        display_time(oldest().timestamp) + ") to session " + std::to_string(newest().id) + " (" +
        display_time(newest().timestamp) +
        "):\n"
        "M .env\n"
        "- keep.txt\n"
        "+ new.txt\n"
        "M run.sh\n"
        "1 added, 1 removed, 2 changed\n";
    // With no id the last two sessions are compared, with one id that session and the newest. As
    // proj has exactly two sessions, all three forms mean the same pair and must print the same
    // text.
    for (const std::vector<std::string>& ids :
         {std::vector<std::string>{},
          {std::to_string(oldest().id)},
          {std::to_string(oldest().id), std::to_string(newest().id)}}) {
        std::vector<std::string> args = {"diff", "--repo", "proj"};
        args.insert(args.end(), ids.begin(), ids.end());
        test::ProgramResult compared = kivo(args);
        ASSERT_EQ(compared.exit_code, 0) << compared.err;
        EXPECT_EQ(compared.out, expected);
        EXPECT_EQ(compared.err, "");
    }
    // The other way round, what was added is removed.
    test::ProgramResult reversed =
        kivo({"diff", "--repo", "proj", std::to_string(newest().id), std::to_string(oldest().id)});
    ASSERT_EQ(reversed.exit_code, 0) << reversed.err;
    // The line breaks around the text make both entries match as whole, neighbouring lines, with
    // their signs swapped against the run above.
    EXPECT_NE(reversed.out.find("\n+ keep.txt\n- new.txt\n"), std::string::npos) << reversed.out;
}

TEST_F(Browse, FindListsEverySessionHoldingAMatchNewestFirst) {
    test::ProgramResult found = kivo({"find", ".env"});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    // The path .env is fixed in the text, so this helper serves the first search only.
    auto line = [](const std::string& repo, const ArchiveSession& session,
                   const std::string& size) {
        return repo + "  " + std::to_string(session.id) + "  " + display_time(session.timestamp) +
               "  .env  " + size + "\n";
    };
    // Without --repo the search covers both repositories. The session of other was made last and
    // comes first, followed by the two of proj from newest to oldest.
    EXPECT_EQ(found.out, line("other", m_other_session, "8 B") + line("proj", newest(), "16 B") +
                             line("proj", oldest(), "10 B"));

    test::ProgramResult one = kivo({"find", "--repo", "proj", "keep.txt", "data/b.bin"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(one.out, "proj  " + std::to_string(newest().id) + "  " +
                           display_time(newest().timestamp) + "  data/b.bin  8 B\nproj  " +
                           std::to_string(oldest().id) + "  " + display_time(oldest().timestamp) +
                           "  data/b.bin  8 B\nproj  " + std::to_string(oldest().id) + "  " +
                           display_time(oldest().timestamp) + "  keep.txt  5 B\n");
}

TEST_F(Browse, JsonDocumentsParseWithTheirKeys) {
    test::ProgramResult ls =
        kivo({"ls", "--repo", "proj", "--json", "-a", std::to_string(oldest().id), "keep.txt"});
    ASSERT_EQ(ls.exit_code, 0) << ls.err;
    EXPECT_EQ(ls.err, "");
    // The session's git state rides along; its commit id is the fixture's own.
    Json listed_json = Json::parse(ls.out);
    // The git entry is checked for its branch and then removed, because its commit id differs from
    // one test run to the next. What remains can be compared as a whole, so an unexpected extra
    // key fails the test too.
    EXPECT_EQ(listed_json["git"][0]["branch"], "main") << ls.out;
    listed_json.erase("git");
    // JSON times are in UTC and end in Z whatever zone kivo runs in, unlike the text output. The
    // mtime is k_old_time written out.
    EXPECT_EQ(listed_json,
              Json::parse(R"({"repository": "proj", "session_id": )" + std::to_string(oldest().id) +
                          R"(, "session_time": ")" + *catalog_timestamp_as_utc(oldest().timestamp) +
                          R"(", "files": [{"path": "keep.txt", "size": 5,
                              "mtime": "2023-11-14T22:13:20Z"}]})"));

    test::ProgramResult diff = kivo({"diff", "--repo", "proj", "--json"});
    ASSERT_EQ(diff.exit_code, 0) << diff.err;
    const Json compared = Json::parse(diff.out);
    EXPECT_EQ(compared.at("repository"), "proj");
    EXPECT_EQ(compared.at("from_session_id"), oldest().id);
    EXPECT_EQ(compared.at("to_session_id"), newest().id);
    EXPECT_EQ(compared.at("from_session_time"), *catalog_timestamp_as_utc(oldest().timestamp));
    EXPECT_EQ(compared.at("to_session_time"), *catalog_timestamp_as_utc(newest().timestamp));
    // Same paths and same order as the text form, with words in place of the signs.
    EXPECT_EQ(compared.at("changes"), Json::parse(R"([{"change": "changed", "path": ".env"},
        {"change": "removed", "path": "keep.txt"}, {"change": "added", "path": "new.txt"},
        {"change": "changed", "path": "run.sh"}])"));
    EXPECT_EQ(compared.at("added"), 1);
    EXPECT_EQ(compared.at("removed"), 1);
    EXPECT_EQ(compared.at("changed"), 2);

    test::ProgramResult find = kivo({"find", "--json", "--repo", "proj", "new.txt"});
    ASSERT_EQ(find.exit_code, 0) << find.err;
    // The parsed values are compared, so spacing and the order of keys do not matter, while names,
    // types and values do.
    EXPECT_EQ(Json::parse(find.out),
              Json::parse(R"({"matches": [{"repository": "proj", "session_id": )" +
                          std::to_string(newest().id) + R"(, "session_time": ")" +
                          *catalog_timestamp_as_utc(newest().timestamp) +
                          R"(", "path": "new.txt", "size": 4}]})"));
}

// A document for a script: nothing matching is an empty list, not a failure.
TEST_F(Browse, JsonWithNothingMatchingIsADocumentWithAnEmptyList) {
    // In the second and fourth cases the file does exist, but in another session or another
    // repository, so they show that the search stays within the one asked for.
    const struct {
        std::vector<std::string> args;
        std::string list;
    } cases[] = {
        {{"ls", "--repo", "proj", "*.pdf", "--json"}, "files"},
        {{"ls", "--repo", "proj", "-a", std::to_string(oldest().id), "new.txt", "--json"}, "files"},
        {{"find", "*.pdf", "--json"}, "matches"},
        {{"find", "--repo", "other", "keep.txt", "--json"}, "matches"},
    };
    for (const auto& c : cases) {
        // Each case ends with --json, so the last argument but one is the pattern, which tells the
        // cases apart in a failure message.
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2]);
        test::ProgramResult listed = kivo(c.args);
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        const Json document = Json::parse(listed.out);
        // This has to be fatal: the document is const, and operator[] on a const Json must not be
        // used with a key that is absent.
        ASSERT_TRUE(document.contains(c.list)) << listed.out;
        EXPECT_TRUE(document[c.list].is_array()) << listed.out;
        EXPECT_TRUE(document[c.list].empty()) << listed.out;
    }
    // Even with no file to show, the document still says which repository and which session were
    // looked at.
    const Json ls = Json::parse(kivo({"ls", "--repo", "proj", "*.pdf", "--json"}).out);
    EXPECT_EQ(ls["repository"], "proj");
    EXPECT_EQ(ls["session_id"], newest().id);
}

TEST_F(Browse, BadInputGetsOneLineAndChangesNothing) {
    // An id that exists but belongs to the other repository must get a different message from one
    // that does not exist at all.
    const std::string other_id = std::to_string(m_other_session.id);
    const std::string old_id = std::to_string(oldest().id);
    const fs::path dest = m_temp / "restored";
    // Status 1 goes with a request that was understood but cannot be met, status 2 with a command
    // line the argument parser rejects. The two cases that pass --json expect the same plain text
    // on the error stream and no document on the output.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"ls", "--repo", "proj", "-a", "999"},
         1,
         "Failed to list files: Archive session 999 does not exist. 'kivo sessions --repo proj' "
         "lists the sessions kept.\n"},
        {{"ls", "--repo", "proj", "-a", other_id, "--json"},
         1,
         "Failed to list files: Archive session " + other_id +
             " belongs to repository 'other', not to 'proj'.\n"},
        {{"ls", "--repo", "nope"},
         1,
         "Failed to list files: Repository 'nope' not registered in "
         "database\n"},
        {{"ls", "--repo", "proj", "*.pdf"},
         1,
         "Failed to list files: No file in session " + std::to_string(newest().id) +
             " of 'proj' matches the given patterns\n"},
        {{"diff", "--repo", "proj", "999"},
         1,
         "Failed to compare sessions: Archive session 999 does not exist. 'kivo sessions --repo "
         "proj' lists the sessions kept.\n"},
        {{"diff", "--repo", "proj", old_id, other_id, "--json"},
         1,
         "Failed to compare sessions: Archive session " + other_id +
             " belongs to repository 'other', not to 'proj'.\n"},
        {{"diff", "--repo", "other"},
         1,
         "Failed to compare sessions: Repository 'other' has fewer than two sessions, so there "
         "is nothing to compare\n"},
        {{"find", "*.pdf"},
         1,
         "Failed to find files: No session holds a path that matches the given patterns\n"},
        {{"find", "--repo", "other", "keep.txt"},
         1,
         "Failed to find files: No session holds a path that matches the given patterns\n"},
        {{"restore", "--repo", "proj", "--dest", dest.string(), "--include", "*.pdf"},
         1,
         "Restore failed: No file in session " + std::to_string(newest().id) +
             " of 'proj' matches the given --include and --exclude patterns; nothing was "
             "restored\n"},
        {{"restore", "--repo", "proj", "--dest", dest.string(), "--exclude", "*"},
         1,
         "Restore failed: No file in session " + std::to_string(newest().id) +
             " of 'proj' matches the given --include and --exclude patterns; nothing was "
             "restored\n"},
        {{"find"}, 2, "patterns is required\nRun with --help for more information.\n"},
        {{"diff", "--repo", "proj", "1", "2", "3"},
         2,
         "The following argument was not expected: 3\nRun with --help for more information.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // Taken anew for each case, so a change is pinned to the command that made it. The catalog
        // file is part of the comparison, which means that a refused command may not alter a byte
        // of it.
        std::map<std::string, std::string> before = test::tree_bytes(archive());
        // Start-up takes the lock to reconcile, and the lock names its last holder.
        before.erase("kivo.lock");
        test::ProgramResult refused = kivo(c.args);
        EXPECT_EQ(refused.exit_code, c.status);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, c.err);
        // Both refused restores name this folder, so they must fail before creating it; the same
        // path serves every case because it should not come into being.
        EXPECT_FALSE(fs::exists(dest));
        std::map<std::string, std::string> after = test::tree_bytes(archive());
        after.erase("kivo.lock");
        EXPECT_EQ(after, before);
    }
}

}  // namespace
}  // namespace kivo
