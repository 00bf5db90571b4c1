// "~" for the home folder in kivo.toml, the first-run question and the menu's
// restore destination; and the status report coloured only on a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/git_repo.h"
#include "support/kivo_home.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Switches the terminal to bold cyan. The colour test appends the reset sequence "\x1b[0m" itself.
constexpr char k_cyan[] = "\x1b[1;36m";

// The home folder lies one level below the temporary folder, so a test can look beside it for a
// folder created under the literal name "~".
class HomeAndColour : public ::testing::Test {
  protected:
    fs::path home() const { return m_temp / "home"; }
    fs::path config_file() const { return home() / ".kivo" / "kivo.toml"; }

    // A git working tree at ~/src/work with one local-only file.
    fs::path make_repo() {
        fs::path folder = home() / "src" / "work";
        test::git_init(folder);
        test::write_text(folder / ".env", "KEY=1\n");
        return folder;
    }

    // kivo.toml naming the archive folder and the repository through "~".
    void configure_with_tilde() {
        // No shell reads this file, so the tildes reach kivo unexpanded. With encrypt = false the
        // archived copy can be compared as plain text.
        test::write_text(config_file(),
                         "target_dir = '~/archive'\nglobal_exclude = []\n\n"
                         "[[repositories]]\nname = 'work'\npath = '~/src/work'\n"
                         "encrypt = false\n");
    }

    test::PtyOptions pty_options() {
        test::PtyOptions options;
        options.rows = 60;
        options.columns = 200;
        options.env["HOME"] = home().string();
        // std::nullopt stands for a variable that is not set, as opposed to one set to an empty
        // string. A NO_COLOR in the environment of the test run thus stays out of the session.
        options.env["NO_COLOR"] = std::nullopt;
        options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        return options;
    }

    test::TempDir m_temp;
};

TEST_F(HomeAndColour, TildeInTheConfigurationMeansTheHomeFolder) {
    const fs::path repo = make_repo();
    configure_with_tilde();

    test::ProgramResult run = test::run_kivo(home(), {"run"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the output must open with the expanded path, not with "~/src/work".
    EXPECT_EQ(run.out.rfind("Archiving repository: work (" + repo.string() + ")\n", 0), 0u)
        << run.out;
    EXPECT_EQ(test::read_text(home() / "archive" / "work" / ".env"), "KEY=1\n");
    EXPECT_FALSE(fs::exists(m_temp / "~"));
}

TEST_F(HomeAndColour, TildeAnswersTheFirstRunQuestion) {
    // No kivo.toml has been written at this point, which is why even "status" starts with the
    // question about the archive folder.
    test::PtySession session({test::kivo_binary(), "status"}, pty_options());
    ASSERT_TRUE(session.wait_for("central archive folder")) << session.output();
    session.send("~/safe/archive\r");
    EXPECT_EQ(session.wait_exit(), 0) << session.output();

    Result<AppConfig> saved = parse_config(test::read_text(config_file()));
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The answer is saved in its expanded form, so the stored target_dir no longer depends on "~".
    EXPECT_EQ(saved->target_dir, (home() / "safe" / "archive").string());
    EXPECT_TRUE(fs::exists(home() / "safe" / "archive" / "kivo.db"));
}

TEST_F(HomeAndColour, TildeInTheMenusRestoreDestination) {
    make_repo();
    configure_with_tilde();
    test::ProgramResult run = test::run_kivo(home(), {"run"});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    test::PtySession session({test::kivo_binary()}, pty_options());
    ASSERT_TRUE(session.wait_for("Select menu"));
    // The main menu opens with its first entry highlighted, so two Downs and Enter choose the
    // third one, which leads to the restore.
    session.send(std::string(test::keys::down) + test::keys::down + test::keys::enter);
    ASSERT_TRUE(session.wait_for("Select repository to restore"));
    // Nothing is highlighted at first: Down reaches the only repository.
    session.send(std::string(test::keys::down) + test::keys::enter);
    ASSERT_TRUE(session.wait_for("Enter restore destination directory: "));
    session.send("~/restored\r");
    ASSERT_TRUE(session.wait_for("Success: ")) << session.output();
    ASSERT_TRUE(session.wait_for("Select menu"));
    // Exit is the sixth of ten entries: up from the first, past the last four.
    session.send(std::string(test::keys::up) + test::keys::up + test::keys::up + test::keys::up +
                 test::keys::up + test::keys::enter);
    EXPECT_EQ(session.wait_exit(), 0) << session.output();

    EXPECT_EQ(test::read_text(home() / "restored" / ".env"), "KEY=1\n");
    EXPECT_FALSE(fs::exists(m_temp / "~"));
}

TEST_F(HomeAndColour, StatusIsColouredOnlyOnATerminalWithoutNoColor) {
    make_repo();
    configure_with_tilde();
    struct Case {
        std::string name;
        bool terminal;
        // Three states matter: unset, set but empty, and set to a value. The table expects an
        // empty value to leave the colours on, just like an unset one.
        std::optional<std::string> no_color;
        bool coloured;
    };
    const Case cases[] = {
        {"terminal", true, std::nullopt, true},
        {"terminal, NO_COLOR empty", true, "", true},
        {"terminal, NO_COLOR=1", true, "1", false},
        {"pipe", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        if (c.terminal) {
            test::PtyOptions options = pty_options();
            options.env["NO_COLOR"] = c.no_color;
            test::PtySession session({test::kivo_binary(), "status"}, options);
            ASSERT_EQ(session.wait_exit(), 0) << session.output();
            out = session.output();
        } else {
            // NO_COLOR is unset in the pipe case, so the missing colour is owed to the output not
            // being a terminal.
            test::ProgramOptions options;
            options.env["NO_COLOR"] = c.no_color;
            test::ProgramResult status = test::run_kivo(home(), {"status"}, options);
            ASSERT_EQ(status.exit_code, 0) << status.err;
            out = status.out;
        }
        // The label stays plain and the sequences enclose the name alone, so the coloured text is
        // "Project    : ", the cyan sequence, "work", then the reset.
        const std::string heading = c.coloured ? std::string(k_cyan) + "work\x1b[0m" : "work";
        EXPECT_NE(out.find("Project    : " + heading), std::string::npos) << out;
        // Looks at the whole output, so an escape byte outside the heading fails the uncoloured
        // cases too.
        EXPECT_EQ(out.find('\x1b') != std::string::npos, c.coloured) << out;
    }
}

}  // namespace
}  // namespace kivo
