// Reads AppConfig from TOML text. Every failure becomes one line naming the
// position and the problem, so that the user can find it in the file.
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "config/config.h"

namespace kivo {

namespace {

// Turns a place in the text and a problem into the one-line message that parse_config promises.
// Syntax errors, wrong types and missing fields all pass through here, so their wording starts
// alike. Positions count from 1, which leaves 0 free to mean that none is known.
Error parse_error_at(const toml::source_position& position, std::string_view problem) {
    // An empty document has no position; point at its start.
    uint32_t line = position.line == 0 ? 1 : position.line;
    uint32_t column = position.column == 0 ? 1 : position.column;
    std::string text = "TOML parse error at line " + std::to_string(line) + ", column " +
                       std::to_string(column) + ": ";
    // Each line break becomes one space, because a quoted key or the parser's own description may
    // contain one and would split the message.
    for (char c : problem) {
        text += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return error(text);
}

// The reader reports a repeated key as a redefinition ("... cannot redefine
// existing integer 'a'", "... existing array 'r' as array-of-tables"); name it plainly.
std::string syntax_problem(std::string_view description) {
    static constexpr std::string_view k_redefine = "cannot redefine existing ";
    size_t at = description.find(k_redefine);
    if (at != std::string_view::npos) {
        // The opening quote is sought only after the phrase, the closing one from the end of the
        // text, so a key that itself contains a quote stays whole. "cannot redefine existing array
        // 'r' as array-of-tables" gives "duplicate key `r`". With fewer than two quotes the
        // description is passed on unchanged.
        size_t open = description.find('\'', at);
        size_t close = description.rfind('\'');
        if (open != std::string_view::npos && close > open) {
            return "duplicate key `" + std::string(description.substr(open + 1, close - open - 1)) +
                   "`";
        }
    }
    return std::string(description);
}

// The words used for the found type in wrong_type messages. They are string literals, so the
// returned view never dangles.
std::string_view type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table:
            return "table";
        case toml::node_type::array:
            return "array";
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "float";
        case toml::node_type::boolean:
            return "boolean";
        case toml::node_type::date:
            return "local date";
        case toml::node_type::time:
            return "local time";
        case toml::node_type::date_time:
            return "datetime";
        default:
            return "value";
    }
}

// Placed at the value, not at its key or table: `encrypt = 1` gives "invalid type: integer,
// expected a boolean" with the position of the 1.
Error wrong_type(const toml::node& node, std::string_view expected) {
    return parse_error_at(node.source().begin, "invalid type: " + std::string(type_name(node)) +
                                                   ", expected " + std::string(expected));
}

// The node under `key`, or the missing-field error placed at the table.
Result<const toml::node*> field(const toml::table& table, std::string_view key) {
    // The pointer is owned by the table, so it may be used only while the parsed document lives;
    // parse_config keeps that in `root` until it returns.
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return parse_error_at(table.source().begin, "missing field `" + std::string(key) + "`");
    }
    return node;
}

// No conversion takes place: `name = 5` is an error, not the text "5".
Result<std::string> string_value(const toml::node& node) {
    if (const toml::value<std::string>* text = node.as_string()) {
        return text->get();
    }
    return wrong_type(node, "a string");
}

Result<bool> bool_value(const toml::node& node) {
    if (const toml::value<bool>* flag = node.as_boolean()) {
        return flag->get();
    }
    return wrong_type(node, "a boolean");
}

Result<std::string> string_field(const toml::table& table, std::string_view key) {
    Result<const toml::node*> node = field(table, key);
    KIVO_TRY(node);
    return string_value(*node.value());
}

Result<bool> bool_field(const toml::table& table, std::string_view key) {
    Result<const toml::node*> node = field(table, key);
    KIVO_TRY(node);
    return bool_value(*node.value());
}

// An empty array is a valid, empty list. The first element that is not a string ends the reading,
// and the error points at that element.
Result<std::vector<std::string>> string_list(const toml::node& node) {
    const toml::array* array = node.as_array();
    if (array == nullptr) {
        return wrong_type(node, "an array");
    }
    std::vector<std::string> list;
    for (const toml::node& element : *array) {
        Result<std::string> text = string_value(element);
        KIVO_TRY(text);
        list.push_back(std::move(text.value()));
    }
    return list;
}

// `keep = { last = 10, daily = 7 }`: only the six rules, each a whole number
// of 0 or more, and at least one above 0.
Result<KeepRules> keep_table(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        return wrong_type(node, "a table such as { last = 10, daily = 7 }");
    }
    KeepRules rules;
    for (const auto& [key, value] : *table) {
        // Stays null when no known rule has this name. Other tables ignore unknown keys, but here
        // a misspelt `dayly = 7` would quietly drop a rule that decides which sessions are kept,
        // so it is refused.
        const KeepRule* rule = nullptr;
        for (const KeepRule& known : k_keep_rules) {
            if (keep_rule_name(known) == key.str()) {
                rule = &known;
            }
        }
        if (rule == nullptr) {
            return parse_error_at(key.source().begin,
                                  "unknown key `keep." + std::string(key.str()) +
                                      "`, expected last, hourly, daily, weekly, monthly or yearly");
        }
        // Null for anything but a TOML integer, so `10.0` and `"10"` are refused along with `-1`.
        // A 0 passes here.
        const toml::value<int64_t>* count = value.as_integer();
        if (count == nullptr || count->get() < 0) {
            return parse_error_at(
                value.source().begin,
                "`keep." + std::string(key.str()) + "` must be a whole number of 0 or more");
        }
        rules[*rule] = count->get();
    }
    // Can be judged only after the whole table is read: `{ last = 0, daily = 7 }` is fine, while
    // `{ last = 0 }` would keep nothing.
    if (!rules.any()) {
        return parse_error_at(node.source().begin,
                              "`keep` must keep by at least one rule, e.g. { last = 10 }");
    }
    return rules;
}

// Reads one entry. `name`, `path` and `encrypt` must be present and are checked in that order, so
// an entry lacking all three reports only `name`. The other keys may be left out and then keep the
// defaults of RepositoryConfig, but a present one of the wrong type is an error, not a fallback to
// the default.
Result<RepositoryConfig> repository(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        return wrong_type(node, "a table");
    }
    RepositoryConfig entry;
    Result<std::string> name = string_field(*table, "name");
    KIVO_TRY(name);
    Result<std::string> path = string_field(*table, "path");
    KIVO_TRY(path);
    Result<bool> encrypt = bool_field(*table, "encrypt");
    KIVO_TRY(encrypt);
    entry.name = std::move(name.value());
    entry.path = std::move(path.value());
    entry.encrypt = encrypt.value();
    // An entry without the key uses the default mode, one-way sync.
    if (const toml::node* one_way = table->get("one_way_sync")) {
        Result<bool> value = bool_value(*one_way);
        KIVO_TRY(value);
        entry.one_way_sync = value.value();
    }
    if (const toml::node* keep = table->get("keep_regenerable")) {
        Result<bool> value = bool_value(*keep);
        KIVO_TRY(value);
        entry.keep_regenerable = value.value();
    }
    // Absent means true here, unlike `keep_regenerable`, where absent means false.
    if (const toml::node* keep = table->get("keep_git_state")) {
        Result<bool> value = bool_value(*keep);
        KIVO_TRY(value);
        entry.keep_git_state = value.value();
    }
    // Stored as written; load_config expands a leading "~/" later, as it does for `path`.
    if (const toml::node* file = table->get("password_file")) {
        Result<std::string> value = string_value(*file);
        KIVO_TRY(value);
        entry.password_file = std::move(value.value());
    }
    // Without the key the field stays empty, meaning no keep rules; an empty table is not the same
    // and fails in keep_table.
    if (const toml::node* keep = table->get("keep")) {
        KIVO_TRY_ASSIGN(entry.keep, keep_table(*keep));
    }
    return entry;
}

// Takes `[[repositories]]` sections as well as an inline array of tables, since both parse to an
// array. `repositories = []` gives an empty list, while a single `[repositories]` table is a wrong
// type.
Result<std::vector<RepositoryConfig>> repository_list(const toml::node& node) {
    const toml::array* array = node.as_array();
    if (array == nullptr) {
        return wrong_type(node, "an array");
    }
    std::vector<RepositoryConfig> list;
    for (const toml::node& element : *array) {
        Result<RepositoryConfig> entry = repository(element);
        KIVO_TRY(entry);
        list.push_back(std::move(entry.value()));
    }
    return list;
}

}  // namespace

// Checks syntax first, then the fields in a fixed order, and returns the first failure. With
// several mistakes the one reported is therefore not necessarily the topmost in the file.
// `target_dir`, `global_exclude` and `repositories` are required even when they are empty.
Result<AppConfig> parse_config(std::string_view text) {
    toml::table root;
    // The TOML library reports bad syntax by throwing; it is caught here so that callers get it as
    // a Result like every other failure.
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& failure) {
        return parse_error_at(failure.source().begin, syntax_problem(failure.description()));
    }

    AppConfig config;
    Result<std::string> target_dir = string_field(root, "target_dir");
    KIVO_TRY(target_dir);
    config.target_dir = std::move(target_dir.value());

    Result<const toml::node*> exclude_node = field(root, "global_exclude");
    KIVO_TRY(exclude_node);
    Result<std::vector<std::string>> exclude = string_list(*exclude_node.value());
    KIVO_TRY(exclude);
    config.global_exclude = std::move(exclude.value());

    Result<const toml::node*> repositories_node = field(root, "repositories");
    KIVO_TRY(repositories_node);
    Result<std::vector<RepositoryConfig>> repositories =
        repository_list(*repositories_node.value());
    KIVO_TRY(repositories);
    config.repositories = std::move(repositories.value());
    // Optional texts of the top level, each paired with the member it fills. An absent key leaves
    // the member empty, whereas `offsite = ""` sets it to an empty text.
    for (auto [key, slot] : {std::pair{"offsite", &config.offsite},
                             std::pair{"rclone_program", &config.rclone_program}}) {
        if (const toml::node* node = root.get(key)) {
            Result<std::string> value = string_value(*node);
            KIVO_TRY(value);
            *slot = std::move(value.value());
        }
    }
    return config;
}

}  // namespace kivo
