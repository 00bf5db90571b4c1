// The verify of a session that is not the repository's, as the text report,
// the --json document and the menu word it: refused before any password is
// asked for, with the same line on standard error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/verify_archive.h"
#include "main/frontends.h"
#include "main/in_process_archive.h"
#include "main/json_reports.h"
#include "main/verify_report.h"
#include "support/fake_console.h"
#include "terminal/named_cases.h"
#include "terminal/prompter.h"

namespace kivo {
namespace {

using test::PrintTo;

enum class Wording { text, json, menu };

struct RefusalCase {
    const char* name;
    Wording wording;
    bool other_repository;  // the id is another repository's, else it was never handed out
};

class VerifyRefusal : public test::InProcessArchive,
                      public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VerifyRefusal, AsksNothingAndSaysTheSameLine) {
    const RefusalCase& c = GetParam();
    // An encrypted repository with no password anywhere: any question shows.
    const Repository enc = add("enc", true, {"secret.txt"});
    const Repository plain = add("plain", false, {"a.txt"});
    backup(enc, "pw");
    const ArchiveSession other = backup(plain);
    const int64_t id = c.other_repository ? other.id : 999;
    const std::string why =
        c.other_repository
            ? "Archive session " + std::to_string(id) + " belongs to repository 'plain', not to 'enc'."
            : "Archive session 999 does not exist. 'kivo sessions --repo enc' lists the sessions "
              "kept.";

    VerifyRequest request;
    request.repo = "enc";
    request.session_id = id;
    test::FakeFrontend fake;
    test::FakeConsole console({test::enter, "pw", test::enter});
    Prompter prompts(console, console);
    MenuFrontend menu(prompts);
    Frontend& frontend = c.wording == Wording::menu ? static_cast<Frontend&>(menu) : fake;
    VerifyTextReport text;
    VerifyDocument document;
    VerifyListener& listener =
        c.wording == Wording::json ? static_cast<VerifyListener&>(document) : text;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Result<std::vector<Repository>> usable = list_repositories(catalog());
    ASSERT_TRUE(usable.ok()) << usable.error();
    Result<VerifyRun> run = verify_archive(archive(), *usable, request, frontend, listener);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->held, VerifyHeld::no);
    EXPECT_EQ(verify_exit_status(run->held), 1);
    EXPECT_EQ(err, "Error verifying 'enc': " + why + "\n");
    EXPECT_EQ(fake.asked, std::vector<std::string>{});
    EXPECT_EQ(console.output(), "");
    EXPECT_EQ(console.keys_left(), 4u);
    if (c.wording == Wording::json) {
        const nlohmann::json parsed = nlohmann::json::parse(document.text(run->held));
        EXPECT_EQ(parsed["ok"], false);
        EXPECT_EQ(parsed["repositories"][0]["error"], why);
        EXPECT_EQ(out, "");
    } else {
        // No heading: the check of the copies never started.
        EXPECT_EQ(out, "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWording, VerifyRefusal,
    ::testing::Values(RefusalCase{"TextUnknownId", Wording::text, false},
                      RefusalCase{"TextOtherRepositorysId", Wording::text, true},
                      RefusalCase{"JsonUnknownId", Wording::json, false},
                      RefusalCase{"JsonOtherRepositorysId", Wording::json, true},
                      RefusalCase{"MenuUnknownId", Wording::menu, false},
                      RefusalCase{"MenuOtherRepositorysId", Wording::menu, true}),
    test::case_name);

}  // namespace
}  // namespace kivo
