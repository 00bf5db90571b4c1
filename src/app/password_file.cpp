/*
 * Reads a repository's password from a file and writes one beside the configuration. Reading takes
 * the whole file within the size limit, then keeps the first line and judges the permissions that
 * came with that same read. Writing goes in a fixed order: empty file, permissions, password,
 * configuration entry, save. A failure after the file was made removes it again.
 */
#include "app/password_file.h"

#include <cstdio>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/new_file.h"
#include "platform/text.h"

namespace kivo {

namespace {

// The mask leaves at most four octal digits, so the text and its terminator fit in the buffer:
// owner read and write plus read for all gives "0644".
std::string octal_bits(uint32_t permissions) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", permissions & 07777);
    return text;
}

}  // namespace

std::optional<std::string> first_line(const std::string& text) {
    // Without a line break `find` yields npos and `substr` takes the whole text; "abc\r\nnote"
    // gives "abc\r" here and "abc" after the next step.
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

Result<PasswordFile> read_password_file(const std::string& file) {
    const std::string failed = "Failed to read password file '" + file + "': ";
    FileInfo info;
    Result<std::string> text =
        read_regular_file(path_from_text(file), k_password_file_limit, &info);
    if (!text) {
        return error(failed + text.error());
    }
    std::optional<std::string> line = first_line(*text);
    if (!line) {
        return error(failed + "the first line is empty");
    }
    PasswordFile read{std::move(*line), std::nullopt};
    if (others_may_read(info)) {
        read.warning = "Warning: The password file '" + file +
                       "' may be read by other users (permissions " + octal_bits(info.permissions) +
                       "); 'chmod 600' makes it the owner's alone.";
    }
    return read;
}

Result<std::string> write_configured_password_file(AppConfig& config, const std::string& name,
                                                   const std::string& password) {
    KIVO_TRY_ASSIGN(const std::filesystem::path settings, config_file_path());
    const std::filesystem::path file = settings.parent_path() / path_from_text(name + ".password");
    const std::string shown = path_to_text(file);
    auto failed = [&](const std::string& cause) {
        return error("Failed to write password file '" + shown + "': " + cause);
    };
    // Made empty and private first, so the password is never in a file others may read.
    if (Status made = write_new_file(file, ""); !made) {
        // Nothing is removed on this path: what is at that name may have been there before this
        // call.
        return failed(made.error());
    }
    Status written = set_permissions(file, 0600);
    if (written) {
        written = write_file(file, password + "\n");
    }
    if (!written) {
        (void)remove_entry(file);
        return failed(written.error());
    }
    for (RepositoryConfig& entry : config.repositories) {
        if (entry.name == name) {
            entry.password_file = shown;
        }
    }
    if (Status saved = save_config(config); !saved) {
        (void)remove_entry(file);
        // Keeps the kind of the save error, so a caller can still tell failures apart by it.
        return error(saved.kind(), saved.error());
    }
    return shown;
}

}  // namespace kivo
