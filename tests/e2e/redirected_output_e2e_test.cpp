// What kivo writes to a pipe or a file is UTF-8 with "\n" line ends on every
// platform: on Windows the console code page and the C runtime's text mode
// must not reach redirected output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

TEST(RedirectedOutput, IsUtf8WithLineFeedsOnBothStreams) {
    test::TempDir temp;
    const fs::path home = temp / "home";
    const fs::path archive = temp / "archive";
    test::write_text(
        home / ".kivo" / "kivo.toml",
        "target_dir = '" + path_to_text(archive) + "'\nglobal_exclude = []\nrepositories = []\n");
    const std::string name = "Ünï-日本";
    const fs::path folder = temp / path_from_text(name);
    test::write_text(folder / "file.txt", "content\n");
    test::ProgramResult registered =
        test::run_kivo(home, {"register", "--name", name, "--path", path_to_text(folder)});
    ASSERT_EQ(registered.exit_code, 0) << registered.err;
    EXPECT_EQ(registered.out, "Repository '" + name + "' successfully registered.\n");

    test::ProgramResult status = test::run_kivo(home, {"status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    // The registered folder in the platform's canonical form, as kivo keeps it.
    Result<fs::path> canonical = canonical_path(folder);
    ASSERT_TRUE(canonical.ok()) << canonical.error();
    EXPECT_NE(status.out.find("\n  Path       : " + path_to_text(*canonical) + "\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find(name), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find('\r'), std::string::npos) << status.out;
    EXPECT_TRUE(is_valid_utf8(status.out));

    test::ProgramResult failed = test::run_kivo(home, {"run", "--repo", name + "-missing"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err,
              "Backup failed: Repository '" + name + "-missing' not registered in database\n");
}

}  // namespace
}  // namespace kivo
