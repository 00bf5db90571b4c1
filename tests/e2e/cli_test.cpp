// The real kivo binary on help, version and usage errors: the right exit
// status, output on the right stream, and nothing read or written before the
// command line has been accepted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::run_kivo;
using test::TempDir;

bool is_empty_folder(const fs::path& folder) {
    return fs::is_directory(folder) && fs::directory_iterator(folder) == fs::directory_iterator();
}

std::string join(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += "[" + arg + "]";
    }
    return text;
}

const std::string k_about = "Norrowick (Kivo) Utility - Backup local-only files securely\n";
const std::string k_more = "Run with --help for more information.\n";

struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_start;  // what standard output starts with ("" : empty)
    std::string err;        // the whole standard error
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {{"--help"}, 0, k_about, ""},
        {{"-h"}, 0, k_about, ""},
        {{"help"}, 0, k_about, ""},
        {{"--version"}, 0, "kivo 1.0.0\n", ""},
        {{"-V"}, 0, "kivo 1.0.0\n", ""},
        {{"help", "run"}, 0, "Run archiving/backup for registered repositories\n", ""},
        {{"--bogus"}, 2, "", "The following argument was not expected: --bogus\n" + k_more},
        {{"register", "--name", "x"}, 2, "", "--path is required\n" + k_more},
        {{"restore", "-r", "x", "-d", "y", "-a", "1.5"},
         2,
         "",
         "--archive-id: invalid value '1.5': expected a signed 64-bit decimal integer\n" + k_more},
    };
    return all;
}

TEST(CommandLineBinary, HelpVersionAndUsageErrorsTouchNothing) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(join(c.args));
        TempDir home;
        ProgramResult result = run_kivo(home.path(), c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        if (c.out_start.empty()) {
            EXPECT_EQ(result.out, "");
        } else {
            EXPECT_EQ(result.out.rfind(c.out_start, 0), 0u) << result.out;
        }
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(is_empty_folder(home.path()));
    }
}

TEST(CommandLineBinary, BrokenConfigurationIsNotReadBeforeParsing) {
    // A configuration that would fail to load: the command line still
    // answers first, and the file stays as it was.
    TempDir home;
    const std::string broken = "target_dir = \"\xFF\"\n";
    test::write_text(home / ".kivo" / "kivo.toml", broken);
    for (size_t index : {0, 3, 6}) {  // --help, --version, an unknown option
        const Case& c = cases().at(index);
        SCOPED_TRACE(join(c.args));
        ProgramResult result = run_kivo(home.path(), c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(test::read_text(home / ".kivo" / "kivo.toml"), broken);
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home.path()),
                            fs::recursive_directory_iterator()),
              2);
}

}  // namespace
}  // namespace kivo
