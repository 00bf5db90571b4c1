// The manual page and the shell completions name every subcommand and every
// option of the command definition, so a new command or option cannot ship
// without them.
#include "main/cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kivo {
namespace {

std::string help_of(std::vector<std::string> args) {
    args.insert(args.begin(), "kivo");
    args.push_back("--help");
    std::ostringstream out, err;
    (void)parse_command_line(args, out, err);
    return out.str();
}

// The names listed under "Subcommands:" in the program's help.
std::vector<std::string> subcommands() {
    std::istringstream help(help_of({}));
    std::vector<std::string> names;
    bool listing = false;
    for (std::string line; std::getline(help, line);) {
        if (line == "Subcommands:") {
            listing = true;
        } else if (listing && line.starts_with("  ")) {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (listing) {
            break;
        }
    }
    return names;
}

// Every long option of a subcommand's help but the parser's own --help.
std::set<std::string> long_options(const std::string& subcommand) {
    std::string help = help_of({subcommand});
    std::set<std::string> options;
    static const std::regex option(R"((^|[ ,])(--[a-z][a-z-]*))");
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
        if ((*it)[2] != "--help") {
            options.insert((*it)[2]);
        }
    }
    return options;
}

std::string source_file(const std::string& relative) {
    std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The manual page writes "-" as "\-".
std::string roff(const std::string& text) {
    return std::regex_replace(text, std::regex("-"), "\\-");
}

TEST(ReferenceDocs, TheManualPageHasASectionForEverySubcommandAndNamesEachOption) {
    std::string page = source_file("doc/kivo.1.in");
    ASSERT_FALSE(page.empty());
    std::vector<std::string> names = subcommands();
    ASSERT_GE(names.size(), 9u);
    for (const std::string& name : names) {
        std::regex heading("\n\\.SS \"?" + name + "[ \"\n]");
        EXPECT_TRUE(std::regex_search(page, heading)) << "no section for " << name;
        for (const std::string& option : long_options(name)) {
            EXPECT_NE(page.find(roff(option)), std::string::npos) << name << " " << option;
        }
    }
}

TEST(ReferenceDocs, EveryCompletionScriptOffersEverySubcommandAndOption) {
    for (const char* script :
         {"packaging/completions/kivo.bash", "packaging/completions/_kivo",
          "packaging/completions/kivo.fish", "packaging/completions/kivo.ps1"}) {
        SCOPED_TRACE(script);
        std::string text = source_file(script);
        ASSERT_FALSE(text.empty());
        for (const std::string& name : subcommands()) {
            EXPECT_TRUE(std::regex_search(text, std::regex("\\b" + name + "\\b"))) << name;
            for (const std::string& option : long_options(name)) {
                // fish spells a long option without its dashes: -l repo
                std::string bare = option.substr(2);
                bool found = text.find(option) != std::string::npos ||
                             text.find("-l " + bare + " ") != std::string::npos;
                EXPECT_TRUE(found) << name << " " << option;
            }
        }
    }
}

}  // namespace
}  // namespace kivo
