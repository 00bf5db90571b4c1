// A password stays inside kivo, through the real binary: the programs it
// starts (here the core.fsmonitor hook git runs for `git ls-files`) never see
// KIVO_PASSWORD, and a kivo process waiting for a password leaves no core dump.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

constexpr char k_password[] = "hunter2 never leaves";

class SecretsStayIn : public test::KivoHomeTest {
  protected:
    void SetUp() override {
        m_repo = m_temp / "src" / "work";
        test::git_init(m_repo);
        test::write_text(m_repo / "tracked.txt", "tracked\n");
        test::git_commit(m_repo, {"tracked.txt"});
        test::write_text(m_repo / ".env", "KEY=1\n");
        test::write_text(config_file(), test::config_head(archive()) +
                                            test::repository_table("work", m_repo, true, true));
    }

    fs::path m_repo;
};

TEST_F(SecretsStayIn, AGitHookKivoStartsNeverSeesThePassword) {
    // The hook writes what it was given to a file outside the repository and
    // declines, so git goes on without it.
    const fs::path hook = m_temp / "fsmonitor-hook";
    const fs::path seen = m_temp / "hook-environment.txt";
    test::write_text(hook, "#!/bin/sh\nenv >> '" + seen.string() + "'\nexit 1\n");
    fs::permissions(hook, fs::perms::owner_all);
    test::git(m_repo, {"config", "core.fsmonitor", hook.string()});
    test::write_text(m_repo / "tracked.txt", "changed\n");

    test::ProgramOptions options;
    options.env["KIVO_PASSWORD"] = k_password;
    test::ProgramResult ran = kivo({"run"}, options);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    test::ProgramResult restored =
        kivo({"restore", "-r", "work", "-d", (m_temp / "dest").string()}, options);
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(test::read_text(m_temp / "dest" / ".env"), "KEY=1\n");

    ASSERT_TRUE(fs::exists(seen)) << "git never ran the hook";
    const std::string environment = test::read_text(seen);
    EXPECT_NE(environment.find("HOME="), std::string::npos) << environment;
    EXPECT_EQ(environment.find("KIVO_PASSWORD"), std::string::npos) << environment;
    EXPECT_EQ(environment.find(k_password), std::string::npos) << environment;
}

// A kivo that waits at the password prompt with part of a password typed:
// its core size limit is 0, the hard one too (so nothing of the user's can
// raise it again), and an abort there leaves no core dump. That it is not
// dumpable either is a platform test: root may read any process anyway.
TEST_F(SecretsStayIn, AKivoHoldingAPasswordCannotBeDumped) {
    const fs::path cwd = m_temp / "cwd";
    fs::create_directories(cwd);
    test::PtyOptions options;
    options.env["HOME"] = home().string();
    options.env["KIVO_PASSWORD"] = std::nullopt;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
    options.cwd = cwd;
    test::PtySession session({test::kivo_binary(), "run"}, options);
    // Nothing archived yet: the first password is asked for as a new one.
    ASSERT_TRUE(session.wait_for("Enter a new password for 'work': ")) << session.output();
    session.send("half of it");

    std::ifstream limits("/proc/" + std::to_string(session.pid()) + "/limits");
    const std::string name = "Max core file size";
    std::string soft, hard;
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with(name)) {
            std::istringstream(line.substr(name.size())) >> soft >> hard;
        }
    }
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");

    session.signal(SIGABRT);
    EXPECT_EQ(session.wait_exit(), 128 + SIGABRT);
    EXPECT_FALSE(session.dumped_core());
    EXPECT_EQ(fs::directory_iterator(cwd), fs::directory_iterator());
}

}  // namespace
}  // namespace kivo
