// A restore never makes a set-user-ID or set-group-ID file unless asked to
// (restore --keep-setid), whatever the catalog or the copy says, through the
// real binary with a doctored catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "support/catalog_file.h"
#include "support/kivo_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

class SetIdRestore : public test::KivoHomeTest {
  protected:
    void SetUp() override {
        m_source = m_temp / "src" / "tools";
        fs::create_directories(m_source);
        test::write_text(m_source / "run.sh", "#!/bin/sh\necho hi\n");
        fs::permissions(m_source / "run.sh", static_cast<fs::perms>(0755));
        test::write_text(config_file(), test::config_head(archive()) +
                                            test::repository_table("tools", m_source, false, true));
        test::ProgramResult ran = kivo({"run"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }

    // The permission bits of run.sh as a restore with `extra` options makes it.
    uint32_t restored_bits(const std::vector<std::string>& extra) {
        const fs::path dest = m_temp / ("dest" + std::to_string(m_restores++));
        std::vector<std::string> args = {"restore", "-r", "tools", "-d", dest.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        test::ProgramResult restored = kivo(args);
        EXPECT_EQ(restored.exit_code, 0) << restored.err;
        EXPECT_EQ(test::read_text(dest / "run.sh"), "#!/bin/sh\necho hi\n");
        Result<FileInfo> info = file_info(dest / "run.sh", LinkPolicy::refuse);
        EXPECT_TRUE(info.ok());
        return info.ok() ? info->permissions : 0;
    }

    fs::path m_source;
    int m_restores = 0;
};

TEST_F(SetIdRestore, SetIdBitsOfARecordAreRestoredOnlyWithKeepSetId) {
    struct Case {
        uint32_t recorded;
        uint32_t restored;
        uint32_t kept;  // with --keep-setid
    };
    const Case cases[] = {
        {04755, 0755, 04755},
        {02750, 0750, 02750},
        {06711, 0711, 06711},
        {0755, 0755, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.recorded));
        // Whoever can write the archive folder can write this.
        test::exec_sql(archive() / "kivo.db",
                       "UPDATE file_records SET permissions = " + std::to_string(c.recorded) +
                           " WHERE relative_path = 'run.sh'");
        EXPECT_EQ(restored_bits({}), c.restored);
        EXPECT_EQ(restored_bits({"--keep-setid"}), c.kept);
    }
}

// A record of an older catalog names no bits: the copy's stand, less the
// set-ID ones likewise.
TEST_F(SetIdRestore, SetIdBitsOfACopyAreClearedWhenItsRecordNamesNone) {
    test::exec_sql(archive() / "kivo.db",
                   "UPDATE file_records SET permissions = NULL WHERE relative_path = 'run.sh'");
    fs::permissions(archive() / "tools" / "run.sh", static_cast<fs::perms>(04755));
    EXPECT_EQ(restored_bits({}), 0755u);
    EXPECT_EQ(restored_bits({"--keep-setid"}), 04755u);
}

}  // namespace
}  // namespace kivo
