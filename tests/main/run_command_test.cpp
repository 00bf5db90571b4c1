// The run command in process, where the file fault seam can make a file
// unreadable even for root: what is not kept sets the exit status, and the
// dry run names the same file.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "db/catalog.h"
#include "db/catalog_ops.h"
#include "main/commands.h"
#include "platform/file_faults.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The starting status of -1 is neither of the two exit statuses the test expects, so a status that
// was not set would fail the comparison.
struct Printed {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command as main does after start-up: a run holds the archive
// folder's lock, a dry run does not.
Printed run_captured(const RunCommand& command, AppConfig& config, Catalog& catalog) {
    Printed printed;
    // Stays empty for a dry run, and the command is handed the optional either way. The lock is
    // given up when this function returns, so a later call can take it again.
    std::optional<WritableArchive> writable;
    if (!command.dry_run) {
        Result<WritableArchive> locked =
            WritableArchive::open(ArchiveFolder(path_from_text(config.target_dir)));
        // Not fatal, since the function returns a value. Without the lock the command still runs
        // with an empty optional, and the failure is already recorded.
        EXPECT_TRUE(locked.ok()) << locked.error();
        if (locked) {
            writable.emplace(std::move(locked).value());
        }
    }
    // Capturing starts after the lock is taken, so the captured text comes from the command alone.
    // Each capture has to be fetched again, which also gives the stream back.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    printed.status = run_command(CliCommand(command), config, catalog, writable);
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    return printed;
}

TEST(RunCommand, AFileThatCannotBeReadEndsTheRunWithStatusThreeAndTheDryRunNamesIt) {
    struct Case {
        const char* name;
        bool unreadable;
        int status;
    };
    // The first case is the control: same files and same fault seam, but no file is hit. It shows
    // that the warning and the status come from the unreadable file.
    for (const Case& c : {Case{"every file readable", false, k_exit_success},
                          Case{"one file unreadable", true, k_exit_some_repositories_failed}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Both variables point into the temporary folder, so that the command does not find the
        // configuration of the user running the test.
        test::EnvGuard home("HOME", path_to_text(dir / "home"));
        test::EnvGuard config_home("XDG_CONFIG_HOME", path_to_text(dir / "home" / ".config"));
        test::write_text(dir / "repo" / "a.txt", "alpha");
        test::write_text(dir / "repo" / "locked.db", "held by another program");
        Result<Catalog> catalog =
            open_catalog(path_to_text(dir / "archive"), [](const std::string&) {});
        ASSERT_TRUE(catalog.ok()) << catalog.error();
        Result<int64_t> id =
            add_repository(*catalog, "proj", path_to_text(dir / "repo"), false, true);
        ASSERT_TRUE(id.ok()) << id.error();
        AppConfig config;
        config.target_dir = path_to_text(dir / "archive");
        // The fault strikes reads of paths that contain the given text. "no such file" occurs in
        // neither file name, so the plan is in force in both cases but does nothing in the first.
        FileFaultPlan refuse;
        refuse.read_error = EIO;
        refuse.path_contains = c.unreadable ? "locked.db" : "no such file";
        ScopedFileFaults faults(refuse);
        const std::string warning = "Warning: Skipping '" +
                                    path_to_text(dir / "repo" / "locked.db") +
                                    "': it could not be read: " + os_error_text(EIO) + "\n";
        RunCommand dry;
        dry.dry_run = true;

        // The dry run goes first, while the catalog has no session. After the real run the files
        // would no longer be new, and the two could not be compared from the same start.
        Printed planned = run_captured(dry, config, *catalog);
        Printed ran = run_captured(RunCommand{}, config, *catalog);

        // A dry run succeeds even when it names a file it could not read; just the real run turns
        // that into a failing status.
        EXPECT_EQ(planned.status, k_exit_success) << planned.err;
        EXPECT_EQ(planned.err, c.unreadable ? warning : "");
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_EQ(ran.err, c.unreadable ? warning : "");
        // "alpha" has 5 bytes and the text of locked.db 23, which makes 28 together. The
        // unreadable file counts neither as a file nor with its size.
        const std::string files = c.unreadable ? "Files backup: 1, total size: 5 bytes.\n"
                                               : "Files backup: 2, total size: 28 bytes.\n";
        EXPECT_NE(ran.out.find("Success: Archive successfully completed. " + files +
                               (c.unreadable ? "  1 new, 0 changed, 0 unchanged, 0 removed, 1 "
                                               "unreadable; "
                                             : "  2 new, 0 changed, 0 unchanged, 0 removed; ")),
                  std::string::npos)
            << ran.out;
        // Counted by why, in the run and in its dry run alike.
        const std::string counted = "  1 file left out: could not be read\n";
        EXPECT_EQ(ran.out.find(counted) != std::string::npos, c.unreadable) << ran.out;
        EXPECT_EQ(planned.out.find(counted) != std::string::npos, c.unreadable) << planned.out;
        // The catalog has to agree with the printed count: a file that was left out is not counted
        // in the session, though the session itself is still recorded.
        Result<std::optional<ArchiveSession>> session = latest_archive_session(*catalog, *id);
        ASSERT_TRUE(session.ok() && session->has_value());
        EXPECT_EQ((*session)->file_count, c.unreadable ? 1 : 2);
    }
}

}  // namespace
}  // namespace kivo
