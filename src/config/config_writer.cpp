// Writes AppConfig as TOML text. The layout is fixed (one array element per
// line, a [[repositories]] table per entry), so the text is built here rather
// than by a generic serializer.
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/text.h"

namespace kivo {

namespace {

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// A literal string keeps Windows paths readable ('C:\Backups'); it cannot hold
// a single quote or control characters, so anything else becomes a basic string.
std::string quote(std::string_view value) {
    bool literal = value.find('\\') != std::string_view::npos;
    for (char c : value) {
        if (c == '\'' || is_control(static_cast<unsigned char>(c))) {
            literal = false;
        }
    }
    if (literal) {
        std::string out;
        out.reserve(value.size() + 2);
        out.append(1, '\'').append(value).append(1, '\'');
        return out;
    }
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (is_control(static_cast<unsigned char>(c))) {
                    static constexpr char k_hex[] = "0123456789ABCDEF";
                    auto byte = static_cast<unsigned char>(c);
                    out += "\\u00";
                    out += k_hex[byte >> 4];
                    out += k_hex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string_view boolean(bool value) {
    return value ? "true" : "false";
}

// TOML text must be UTF-8; a value that is not would make the file unreadable.
Status check_utf8(std::string_view key, std::string_view value) {
    if (!is_valid_utf8(value)) {
        return error("the value of `" + std::string(key) + "` is not valid UTF-8");
    }
    return {};
}

// "{ last = 10, daily = 7 }": the rules that keep, in their fixed order.
std::string keep_text(const KeepRules& rules) {
    std::string text = "{";
    for (KeepRule rule : k_keep_rules) {
        if (rules[rule] > 0) {
            text += (text.size() > 1 ? ", " : " ") + std::string(keep_rule_name(rule)) + " = " +
                    std::to_string(rules[rule]);
        }
    }
    return text + " }";
}

}  // namespace

Result<std::string> serialize_config(const AppConfig& config) {
    KIVO_TRY(check_utf8("target_dir", config.target_dir));
    for (const std::string& pattern : config.global_exclude) {
        KIVO_TRY(check_utf8("global_exclude", pattern));
    }
    KIVO_TRY(check_utf8("offsite", config.offsite.value_or("")));
    KIVO_TRY(check_utf8("rclone_program", config.rclone_program.value_or("")));
    for (const RepositoryConfig& repository : config.repositories) {
        for (Status ok : {check_utf8("name", repository.name), check_utf8("path", repository.path),
                          check_utf8("password_file", repository.password_file.value_or(""))}) {
            KIVO_TRY(ok);
        }
    }

    std::string text = "target_dir = " + quote(config.target_dir) + "\n";
    text += "global_exclude = [";
    if (config.global_exclude.size() == 1) {
        text += quote(config.global_exclude.front());
    } else if (config.global_exclude.size() > 1) {
        text += "\n";
        for (const std::string& pattern : config.global_exclude) {
            text += "    " + quote(pattern) + ",\n";
        }
    }
    text += "]\n";
    // Top-level keys go before the first table; written only when set.
    if (config.offsite) {
        text += "offsite = " + quote(*config.offsite) + "\n";
    }
    if (config.rclone_program) {
        text += "rclone_program = " + quote(*config.rclone_program) + "\n";
    }
    if (config.repositories.empty()) {
        text += "repositories = []\n";
    }
    for (const RepositoryConfig& repository : config.repositories) {
        text += "\n[[repositories]]\n";
        text += "name = " + quote(repository.name) + "\n";
        text += "path = " + quote(repository.path) + "\n";
        text += "encrypt = " + std::string(boolean(repository.encrypt)) + "\n";
        text += "one_way_sync = " + std::string(boolean(repository.one_way_sync)) + "\n";
        // Written only when set, so the files of those who never use it stay as they were.
        if (repository.keep_regenerable) {
            text += "keep_regenerable = true\n";
        }
        if (!repository.keep_git_state) {
            text += "keep_git_state = false\n";
        }
        if (repository.password_file) {
            text += "password_file = " + quote(*repository.password_file) + "\n";
        }
        if (repository.keep) {
            text += "keep = " + keep_text(*repository.keep) + "\n";
        }
    }
    return text;
}

}  // namespace kivo
