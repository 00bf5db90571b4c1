/*
 * Finds the password of an encrypted repository by asking one source after another and stopping at
 * the first that answers. The overload taking the configuration adds the repository's configured
 * file, wraps the caller's trial so that a check value takes precedence, and hands both to the
 * other overload, which walks the sources. A typed password is judged inside that walk, before it
 * may be stored; one from any other source is judged after it, on the way out.
 */
#include "app/password_lookup.h"

#include <cstdlib>
#include <utility>

#include "app/password_file.h"
#include "archive/password_check.h"
#include "crypto/password_store.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

// An empty variable counts as unset, as an empty option value never would:
// `KIVO_PASSWORD= kivo run` is how a script switches it off.
std::optional<std::string> environment_password() {
    const char* value = std::getenv(k_password_variable);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

Result<std::optional<std::string>> find_password(const AppConfig& config,
                                                 const Repository& repository,
                                                 const PasswordOptions& options, Frontend& frontend,
                                                 PasswordUse use, const PasswordTrial& trial) {
    PasswordOptions with_configured = options;
    // The configured file only fills a gap: a file given on the command line stays in place.
    if (!options.password_file) {
        with_configured.password_file = configured_password_file(config, repository.name);
    }
    const ArchiveFolder archive(path_from_text(config.target_dir));
    // The check value judges a typed password before it is kept; the
    // copies only where there is none.
    std::optional<std::string> checked;
    // Reached only for a typed password. It records what passed the check value in `checked`, so
    // the step after the lookup need not try it again.
    const PasswordTrial judged = [&](const std::string& typed) -> Status {
        if (has_password_check(archive, repository.name)) {
            KIVO_TRY(apply_password_check(archive, repository, typed, frontend));
            checked = typed;
            return {};
        }
        return trial ? trial(typed) : Status{};
    };
    Result<std::optional<std::string>> found =
        find_password(repository, with_configured, frontend, use, judged);
    // An empty `checked` equals no password, so one from an option, a file, the environment or the
    // store goes on to the check below. A typed one that passed the check value returns here,
    // which also keeps the warning about an unfinished change from appearing twice.
    if (!found || !found->has_value() || checked == **found) {
        return found;
    }
    KIVO_TRY(apply_password_check(archive, repository, **found, frontend));
    return found;
}

Result<bool> apply_password_check(const ArchiveFolder& archive, const Repository& repository,
                                  const std::string& password, Frontend& frontend) {
    Result<ArchiveLayout> layout = archive.layout(repository);
    KIVO_TRY(layout);
    Result<std::optional<CheckedPassword>> checked =
        open_password_check(archive, repository.name, password);
    KIVO_TRY(checked);
    // No check value is not a refusal: the result is false rather than an error, and
    // `find_password` then returns the password unchecked.
    if (!checked->has_value()) {
        return false;
    }
    if ((*checked)->changing) {
        frontend.warn("Warning: The password change of '" + repository.name +
                      "' is unfinished: either password opens its copies until `kivo passwd "
                      "--repo " +
                      repository.name + "` finishes it.");
    }
    // Reached only once the check value has opened, so a wrong password is never confirmed for the
    // layout.
    confirm_password(*layout, password, **checked);
    return true;
}

Result<std::optional<std::string>> find_password(const Repository& repository,
                                                 const PasswordOptions& options, Frontend& frontend,
                                                 PasswordUse use, const PasswordTrial& trial) {
    // Comes before every source, so a password option given for an unencrypted repository is
    // ignored and nobody is prompted.
    if (!repository.encrypt) {
        return std::optional<std::string>();
    }
    if (options.password) {
        return options.password;
    }
    if (options.password_file) {
        Result<PasswordFile> from_file = read_password_file(*options.password_file);
        // A named file that cannot be read ends the lookup with its error; the environment, the
        // store and the prompt are not tried in its place.
        KIVO_TRY(from_file);
        if (from_file->warning) {
            frontend.warn(*from_file->warning);
        }
        return std::optional<std::string>(std::move(from_file->password));
    }
    if (std::optional<std::string> from_environment = environment_password()) {
        return from_environment;
    }
    if (std::optional<std::string> stored = load_password(repository.name)) {
        return stored;
    }
    Result<std::optional<std::string>> typed = frontend.ask_password(repository, use);
    // An error or a missing answer goes back unchanged, with nothing to try or keep.
    if (!typed || !typed->has_value()) {
        return typed;
    }
    // Checked before it is offered for keeping: a typo is never saved.
    if (trial) {
        // A refusal returns here, before the front end is asked about keeping the password.
        KIVO_TRY(trial(**typed));
    }
    Result<bool> keep = frontend.keep_typed_password(repository, use);
    KIVO_TRY(keep);
    if (*keep) {
        // The typed password serves this work whether or not it could be kept.
        if (Status stored = store_password(repository.name, **typed); !stored) {
            frontend.warn("Warning: The password of '" + repository.name +
                          "' was not saved to OS Keyring: " + stored.error() +
                          "; it serves this run only.");
        }
    }
    return typed;
}

}  // namespace kivo
