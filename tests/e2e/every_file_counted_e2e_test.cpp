// Through the real binary: every file of a tree is archived or counted as
// left out. Names that are not UTF-8 are archived, listed escaped and
// restored with their bytes; what cannot be kept (a FIFO) is named, counted
// in the summary, the dry run and kivo.log, and ends the run with status 3.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/backup.h"
#include "platform/name_text.h"
#include "platform/text.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class EveryFileCounted : public test::KivoHomeTest {
  protected:
    fs::path source() const { return m_temp / "src"; }

    void configure(bool encrypt) {
        fs::create_directories(source());
        fs::create_directories(archive());
        test::write_text(
            config_file(),
            test::config_head(archive()) + test::repository_table("proj", source(), encrypt, true));
    }

    test::ProgramResult kivo_with(std::vector<std::string> args,
                                  const std::vector<std::string>& password) const {
        args.insert(args.end(), password.begin(), password.end());
        return kivo(args);
    }

    static json document(const test::ProgramResult& result) {
        json parsed = json::parse(result.out, nullptr, /*allow_exceptions=*/false);
        EXPECT_FALSE(parsed.is_discarded()) << result.out;
        return parsed;
    }
};

// A Latin-1 file name, a folder whose name is not UTF-8 and a file below it.
const std::string k_latin1_file = "caf\xE9.txt";
const std::string k_odd_folder = "d\xFC";
const std::string k_odd_inner = "d\xFC/r\xE9sum\xE9.txt";

TEST_F(EveryFileCounted, NamesThatAreNotUtf8AreArchivedListedEscapedAndRestoredExactly) {
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        fs::remove_all(source());
        fs::remove_all(archive());
        configure(encrypt);
        const std::vector<std::string> password =
            encrypt ? std::vector<std::string>{"--password", "pw"} : std::vector<std::string>{};
        test::write_text(source() / "plain.txt", "plain");
        test::write_text(source() / k_latin1_file, "latin-1 name");
        test::write_text(source() / k_odd_folder / "inner.txt", "in an odd folder");
        test::write_text(source() / k_odd_inner, "odd in odd");

        test::ProgramResult ran = kivo_with({"run"}, password);

        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        EXPECT_EQ(ran.err.find("Warning"), std::string::npos) << ran.err;
        EXPECT_NE(ran.out.find("Files backup: 4, total size: 43 bytes.\n  4 new, "),
                  std::string::npos)
            << ran.out;
        // The archived copy keeps the name's bytes, or is named after its text.
        const std::string text = name_to_text(k_latin1_file);
        EXPECT_TRUE(fs::is_regular_file(archive() / "proj" /
                                        (encrypt ? encrypted_file_name(text) : k_latin1_file)));

        // ls shows the names escaped, never their raw bytes; JSON holds the
        // catalog's texts, which give the bytes back.
        test::ProgramResult listed = kivo({"ls", "--repo", "proj"});
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_TRUE(is_valid_utf8(listed.out)) << listed.out;
        EXPECT_EQ(listed.out.find(k_name_escape), std::string::npos) << listed.out;
        for (const char* shown : {"  caf\\xe9.txt\n", "  d\\xfc/inner.txt\n",
                                  "  d\\xfc/r\\xe9sum\\xe9.txt\n", "  plain.txt\n"}) {
            EXPECT_NE(listed.out.find(shown), std::string::npos) << shown << listed.out;
        }
        const json listed_json = document(kivo({"ls", "--repo", "proj", "--json"}));
        std::set<std::string> names;
        for (const json& file : listed_json.at("files")) {
            names.insert(name_from_text(file.at("path").get<std::string>()));
        }
        EXPECT_EQ(names, (std::set<std::string>{"plain.txt", k_latin1_file,
                                                k_odd_folder + "/inner.txt", k_odd_inner}));

        const fs::path out = m_temp / (encrypt ? "out-encrypted" : "out-plain");
        test::ProgramResult restored =
            kivo_with({"restore", "--repo", "proj", "--dest", out.string()}, password);
        ASSERT_EQ(restored.exit_code, 0) << restored.err;
        // The .kivo.ignore too: the session kept it and the restore put it back.
        EXPECT_EQ(test::tree_bytes(out), test::tree_bytes(source()));

        // A second run finds every copy and reuses it.
        test::ProgramResult again = kivo_with({"run"}, password);
        ASSERT_EQ(again.exit_code, 0) << again.err;
        EXPECT_NE(again.out.find("  0 new, 0 changed, 4 unchanged, 0 removed; "), std::string::npos)
            << again.out;
    }
}

// A FIFO is no file a run can keep: it is named in a warning, counted in the
// run's summary and in kivo.log, and the run ends with status 3; its dry run
// counts it in text and JSON, beside the names that are not UTF-8.
TEST_F(EveryFileCounted, AFifoIsCountedAsLeftOutAndEndsTheRunWithStatusThree) {
    configure(false);
    test::write_text(source() / "kept.txt", "kept");
    test::write_text(source() / k_latin1_file, "latin-1 name");
    test::ProgramResult made = test::run_program({"mkfifo", (source() / "pipe").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string warning = "Warning: Skipping '" + (source() / "pipe").string() +
                                "': it is not a regular file (a FIFO, socket or device)\n";
    const std::string counted = "  1 file left out: not a regular file\n";

    test::ProgramResult planned = kivo({"run", "--dry-run"});
    test::ProgramResult planned_json = kivo({"run", "--dry-run", "--json"});
    test::ProgramResult ran = kivo({"run"});

    EXPECT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_NE(planned.err.find(warning), std::string::npos) << planned.err;
    EXPECT_NE(planned.out.find("  new             12 B  caf\\xe9.txt\n"), std::string::npos)
        << planned.out;
    EXPECT_NE(planned.out.find("  2 files: 2 new, 0 changed, 0 unchanged, 0 to remove; "),
              std::string::npos)
        << planned.out;
    EXPECT_NE(planned.out.find(counted), std::string::npos) << planned.out;

    ASSERT_EQ(planned_json.exit_code, 0) << planned_json.err;
    const json plan = document(planned_json).at("repositories").at(0);
    std::set<std::string> files;
    for (const json& file : plan.at("files")) {
        files.insert(name_from_text(file.at("path").get<std::string>()));
    }
    EXPECT_EQ(files, (std::set<std::string>{"kept.txt", k_latin1_file}));
    EXPECT_EQ(plan.at("left_out"),
              json::parse(R"([{"path": "pipe", "folder": false, "kind": "not_regular",
                               "reason": "", "inside_tracked_folder": false, "files": 0,
                               "size": 0}])"));
    EXPECT_EQ(plan.at("totals").at("not_regular"), 1);
    EXPECT_EQ(plan.at("totals").at("files"), 2);

    EXPECT_EQ(ran.exit_code, 3) << ran.err;
    EXPECT_NE(ran.err.find(warning), std::string::npos) << ran.err;
    EXPECT_NE(ran.out.find("Success: Archive successfully completed. Files backup: 2, total "
                           "size: 16 bytes.\n  2 new, 0 changed, 0 unchanged, 0 removed; "),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find(counted), std::string::npos) << ran.out;
    const std::string log = test::read_text(home() / ".kivo" / "kivo.log");
    EXPECT_NE(log.find(" manual exit 3 proj: archived, 1 left out (1 not a regular file)\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace kivo
