// The menu's List Files through the real binary on a pseudo-terminal: what it
// prints is what `kivo ls` prints.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/archive_lock.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
namespace keys = test::keys;
using Files = std::map<std::string, std::string>;

constexpr std::string_view k_title = "=== Kivo - Norrowick TUI ===";
// The menu's number of List Files, and of Exit.
constexpr std::string_view k_list_files = "9";
constexpr std::string_view k_exit = "6";

const std::string k_list_prompt = "Select repository to list its files";
const std::string k_session_prompt = "Select session to list (newest first)";
const std::string k_pattern_prompt = "Pattern to list (.kivo.ignore syntax; Enter: every file)";

// The files of run `run` (from 1): todo.txt changes every time, stable.txt
// never, draft.txt is there in the first two runs only, from the second on
// config.json is.
Files files_of_run(int run) {
    Files files = {{"todo.txt", "todo of run " + std::to_string(run) + "\n"},
                   {"stable.txt", "never changes\n"},
                   {"notes/plan.md", "plan " + std::string(static_cast<size_t>(run), '#') + "\n"}};
    if (run <= 2) {
        files["draft.txt"] = "draft " + std::to_string(run) + "\n";
    }
    if (run >= 2) {
        files["config.json"] = "{\"run\": " + std::to_string(run) + "}\n";
    }
    return files;
}

// Waits for the first drawing of a prompt, then types the keys: keys typed
// before a prompt is drawn would reach a terminal that is not in raw mode.
[[nodiscard]] bool answer(test::PtySession& session, std::string_view prompt,
                          std::string_view typed) {
    if (!session.wait_for(prompt)) {
        return false;
    }
    session.send(typed);
    return true;
}

// Waits for the next showing of the menu (its title went to standard output)
// and chooses by the number key.
[[nodiscard]] bool choose(test::PtySession& session, std::string_view number) {
    return answer(session, "Select menu", number);
}

class MenuArchiveTools : public ::testing::Test {
  protected:
    fs::path home() const { return m_temp / "home"; }
    fs::path archive() const { return m_temp / "archive"; }
    fs::path source() const { return m_temp / "src" / "notes"; }
    fs::path config_file() const { return home() / ".kivo" / "kivo.toml"; }
    fs::path stdout_file() const { return m_temp / "stdout.txt"; }

    // One plain folder `notes`; `entry` adds lines to its [[repositories]] table.
    void configure(bool one_way_sync, const std::string& entry = "") {
        fs::create_directories(source());
        test::write_text(config_file(), "target_dir = '" + archive().string() +
                                            "'\nglobal_exclude = []\n\n[[repositories]]\n"
                                            "name = 'notes'\npath = '" +
                                            source().string() +
                                            "'\nencrypt = false\none_way_sync = " +
                                            (one_way_sync ? "true" : "false") + "\n" + entry);
        fs::create_directories(archive());
    }

    test::ProgramResult kivo(const std::vector<std::string>& args) {
        test::ProgramOptions options;
        options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_temp / "no-bus").string();
        return test::run_kivo(home(), args, options);
    }

    // Runs `count` times, each with the files of its run in place.
    void run_times(int count) {
        for (int run = 1; run <= count; ++run) {
            fs::remove_all(source());
            for (const auto& [relative, content] : files_of_run(run)) {
                test::write_text(source() / relative, content);
            }
            test::ProgramResult ran = kivo({"run"});
            ASSERT_EQ(ran.exit_code, 0) << ran.err;
        }
    }

    // The ids of the repository's sessions, newest first, as `kivo sessions --json` gives them.
    std::vector<int64_t> session_ids() {
        test::ProgramResult listed = kivo({"sessions", "--repo", "notes", "--json"});
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        std::vector<int64_t> ids;
        if (listed.exit_code != 0) {
            return ids;
        }
        const nlohmann::json document = nlohmann::json::parse(listed.out);
        for (const auto& session : document["repositories"][0]["sessions"]) {
            ids.push_back(session["id"].get<int64_t>());
        }
        return ids;
    }

    // kivo without a subcommand; standard output goes to stdout_file(), so the
    // terminal shows the prompts and the error lines.
    std::unique_ptr<test::PtySession> start() {
        test::PtyOptions options;
        options.rows = 120;
        options.columns = 200;
        options.env["HOME"] = home().string();
        options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_temp / "no-bus").string();
        return std::make_unique<test::PtySession>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" > \"$1\"", test::kivo_binary(),
                                     stdout_file().string()},
            options);
    }

    // Chooses Exit and waits for the program to end well.
    void exit_menu(test::PtySession& session) {
        ASSERT_TRUE(choose(session, k_exit)) << session.output();
        ASSERT_EQ(session.wait_exit(), 0) << session.output();
    }

    // What the menu printed on standard output: the title before each showing
    // of the menu around what the flows printed, then the goodbye.
    static std::string menu_output(const std::vector<std::string>& flows) {
        std::string text;
        for (const std::string& flow : flows) {
            text += "\n" + std::string(k_title) + "\n" + flow;
        }
        return text + "\n" + std::string(k_title) + "\nExiting Kivo. Goodbye!\n";
    }

    test::TempDir m_temp;
};

// The paths of a `kivo ls` text: the last column of each line below the heading.
std::set<std::string> listed_paths(const std::string& text) {
    std::set<std::string> paths;
    size_t start = text.find('\n') + 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        paths.insert(line.substr(line.rfind("  ") + 2));
        start = end + 1;
    }
    return paths;
}

TEST_F(MenuArchiveTools, ListFilesShowsTheChosenSessionsFilesAsLsDoes) {
    configure(false);
    ASSERT_NO_FATAL_FAILURE(run_times(3));
    const std::vector<int64_t> ids = session_ids();
    ASSERT_EQ(ids.size(), 3u);
    const std::string down = keys::down;
    // Nothing is highlighted at first: the first Down highlights the newest.
    const std::string first = down + keys::enter;
    struct Case {
        std::string name;
        std::string session_keys;  // in the list of sessions, newest first
        int64_t session_id;
        std::string pattern;  // typed; empty: Enter alone
        std::set<std::string> paths;
    };
    const std::vector<Case> cases = {
        // The second session of three, by the arrow keys, through one pattern.
        {"OlderSessionWithAPattern",
         down + down + keys::enter,
         ids[1],
         "*.txt",
         {"draft.txt", "stable.txt", "todo.txt"}},
        // The oldest by its number key, a folder's files only.
        {"OldestSessionWithAFolderPattern", "3", ids[2], "notes/", {"notes/plan.md"}},
        // The newest by the first Down, every file.
        {"NewestSessionEveryFile",
         first,
         ids[0],
         "",
         {"config.json", "notes/plan.md", "stable.txt", "todo.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ls_args = {"ls", "--repo", "notes", "--archive-id",
                                            std::to_string(c.session_id)};
        if (!c.pattern.empty()) {
            ls_args.push_back(c.pattern);
        }
        const test::ProgramResult ls = kivo(ls_args);
        ASSERT_EQ(ls.exit_code, 0) << ls.err;
        EXPECT_EQ(listed_paths(ls.out), c.paths) << ls.out;

        // Another process holds the archive folder's lock: listing only reads.
        Result<ArchiveLock> held = ArchiveLock::acquire(archive());
        ASSERT_TRUE(held.ok()) << held.error();
        std::unique_ptr<test::PtySession> session = start();
        ASSERT_TRUE(choose(*session, k_list_files)) << session->output();
        ASSERT_TRUE(answer(*session, k_list_prompt, first)) << session->output();
        ASSERT_TRUE(answer(*session, k_session_prompt, c.session_keys)) << session->output();
        ASSERT_TRUE(answer(*session, k_pattern_prompt, c.pattern + keys::enter))
            << session->output();
        ASSERT_NO_FATAL_FAILURE(exit_menu(*session));
        EXPECT_EQ(test::read_text(stdout_file()), menu_output({ls.out}));
    }
}

TEST_F(MenuArchiveTools, ListFilesSaysWhenThePatternMatchesNothingAndGoesBackOnEsc) {
    configure(false);
    ASSERT_NO_FATAL_FAILURE(run_times(2));
    const std::vector<int64_t> ids = session_ids();
    ASSERT_EQ(ids.size(), 2u);
    const test::ProgramResult ls =
        kivo({"ls", "--repo", "notes", "--archive-id", std::to_string(ids[0]), "*.nothing"});
    ASSERT_EQ(ls.exit_code, 1);
    const std::string refusal = ls.err.substr(ls.err.find(": ") + 2);
    const std::string first = std::string(keys::down) + keys::enter;

    std::unique_ptr<test::PtySession> session = start();
    ASSERT_TRUE(choose(*session, k_list_files)) << session->output();
    ASSERT_TRUE(answer(*session, k_list_prompt, first)) << session->output();
    ASSERT_TRUE(answer(*session, k_session_prompt, first)) << session->output();
    ASSERT_TRUE(answer(*session, k_pattern_prompt, std::string("*.nothing") + keys::enter))
        << session->output();
    ASSERT_TRUE(session->wait_for("Error: " + refusal.substr(0, refusal.size() - 1)))
        << session->output();
    ASSERT_TRUE(choose(*session, k_list_files)) << session->output();
    ASSERT_TRUE(answer(*session, k_list_prompt, first)) << session->output();
    ASSERT_TRUE(answer(*session, k_session_prompt, first)) << session->output();
    ASSERT_TRUE(answer(*session, k_pattern_prompt, "half")) << session->output();
    ASSERT_TRUE(answer(*session, "half", keys::esc)) << session->output();
    ASSERT_NO_FATAL_FAILURE(exit_menu(*session));
    EXPECT_EQ(test::read_text(stdout_file()), menu_output({"", "Listing cancelled.\n"}));
}

}  // namespace
}  // namespace kivo
