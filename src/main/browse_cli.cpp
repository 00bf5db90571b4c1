/*
 * Declares the ls, diff and find subcommands on a CLI11 app and, after parsing, turns what was
 * stored into plain command structs. The options bind by reference to a BrowseValues, so that
 * object has to outlive the parse and stay where it is. The caller keeps the returned
 * BrowseDefinition and offers the chosen subcommand to the three readers; a reader whose
 * subcommand it is not returns nothing. Session ids stay text until a reader converts them.
 */
#include "main/browse_cli.h"

namespace kivo {

namespace {

constexpr const char* k_pattern_help =
    "Patterns in .kivo.ignore syntax; a path is chosen when a pattern matches it or a folder "
    "above it";

// A value such as --json=false is refused, so the flag's presence is its whole meaning.
void add_json_flag(CLI::App& sub, bool& value) {
    sub.add_flag("--json", value, "Print one JSON document on standard output instead of text")
        ->disable_flag_override();
}

}  // namespace

BrowseDefinition define_browse_commands(CLI::App& app, BrowseValues& v,
                                        const CLI::Validator& id_check) {
    BrowseDefinition d;
    d.ls = app.add_subcommand(
        "ls", "List the files of a session (the newest by default) with size and time");
    d.ls->add_option("-r,--repo", v.ls_repo, "Name of the repository")
        ->type_name("REPO")
        ->required();
    d.ls->add_option("-a,--archive-id", v.ls_archive_id,
                     "Specific archive session ID (omitting lists the latest session)")
        ->type_name("ARCHIVE_ID")
        ->check(id_check);
    // A positional vector collects the words no option takes: ls -r notes a b gives two patterns.
    d.ls->add_option("patterns", v.ls_patterns,
                     std::string(k_pattern_help) + " (omitting lists every file)")
        ->type_name("PATTERN");
    add_json_flag(*d.ls, v.ls_json);

    d.diff = app.add_subcommand(
        "diff", "Show the files added (+), removed (-) and changed (M) between two sessions");
    d.diff->add_option("-r,--repo", v.diff_repo, "Name of the repository")
        ->type_name("REPO")
        ->required();
    // Positionals fill in the order they are declared, so a lone id lands in ID_A: diff -r notes 3
    // compares session 3 with the latest.
    d.diff
        ->add_option("ID_A", v.diff_from,
                     "The session to compare from (omitting compares the two latest sessions)")
        ->type_name("ARCHIVE_ID")
        ->check(id_check);
    d.diff
        ->add_option("ID_B", v.diff_to,
                     "The session to compare with (omitting takes the latest session)")
        ->type_name("ARCHIVE_ID")
        ->check(id_check);
    add_json_flag(*d.diff, v.diff_json);

    d.find =
        app.add_subcommand("find", "List every session that holds a matching path, newest first");
    d.find
        ->add_option("-r,--repo", v.find_repo,
                     "Name of the repository (omitting searches every repository)")
        ->type_name("REPO");
    d.find->add_option("patterns", v.find_patterns, k_pattern_help)
        ->type_name("PATTERN")
        ->required();
    add_json_flag(*d.find, v.find_json);
    // The pointers belong to app and are usable as long as it lives.
    return d;
}

std::optional<LsCommand> read_ls_command(const CLI::App& sub, const BrowseDefinition& d,
                                         const BrowseValues& v, DecimalReader read_id) {
    if (&sub != d.ls) {
        return std::nullopt;
    }
    LsCommand command{v.ls_repo, std::nullopt, v.ls_patterns, v.ls_json};
    // count() tells an omitted option from a given one, which the stored text alone cannot; when
    // omitted, archive_id stays none, the newest session.
    if (sub.count("--archive-id") > 0) {
        command.archive_id = read_id(v.ls_archive_id);
    }
    return command;
}

std::optional<DiffCommand> read_diff_command(const CLI::App& sub, const BrowseDefinition& d,
                                             const BrowseValues& v, DecimalReader read_id) {
    if (&sub != d.diff) {
        return std::nullopt;
    }
    DiffCommand command{v.diff_repo, std::nullopt, std::nullopt, v.diff_json};
    // The two ids are read independently; with neither given both stay none, which selects the two
    // newest sessions.
    if (sub.count("ID_A") > 0) {
        command.from_id = read_id(v.diff_from);
    }
    if (sub.count("ID_B") > 0) {
        command.to_id = read_id(v.diff_to);
    }
    return command;
}

std::optional<FindCommand> read_find_command(const CLI::App& sub, const BrowseDefinition& d,
                                             const BrowseValues& v) {
    if (&sub != d.find) {
        return std::nullopt;
    }
    std::optional<std::string> repo;
    // An absent --repo has to become none rather than empty text, as none means every repository.
    if (sub.count("--repo") > 0) {
        repo = v.find_repo;
    }
    return FindCommand{repo, v.find_patterns, v.find_json};
}

}  // namespace kivo
