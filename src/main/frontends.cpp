/*
 * Puts the app layer's questions to a person and shows progress and warnings, in one manner for
 * the command line and another for the menu. Both front ends share the question wording, the
 * progress display and the loop that takes a new password twice; they differ in when they ask and
 * in what Esc does. A password answer has two levels: an error Result means the prompt failed or
 * was left, while a successful Result holding an empty optional means the work goes on without a
 * password.
 */
#include "main/frontends.h"

#include <iostream>
#include <utility>

#include "main/failure_line.h"
#include "main/menu_flows.h"
#include "main/progress_sink.h"
#include "platform/terminal.h"
#include "terminal/human_units.h"
#include "terminal/progress_line.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

// The progress line on standard error while the work goes on.
class ProgressLineDisplay : public ProgressDisplay {
  public:
    explicit ProgressLineDisplay(std::string label) : m_line(std::move(label)) {}
    ProgressSink sink() override { return progress_sink(m_line); }

  private:
    ProgressLine m_line;
};

// Backup and, from the command line, Verify fall through to the plain wording at the end.
// FirstBackup and NewPassword don't come here, since both front ends send them to
// new_password_question first.
std::string password_question(const Repository& repository, PasswordUse use) {
    if (use == PasswordUse::Restore) {
        return "Enter decryption password for '" + repository.name + "'";
    }
    if (use == PasswordUse::Change) {
        return "Enter the current password for '" + repository.name + "'";
    }
    return "Enter password for '" + repository.name + "'";
}

// A repository's first password is typed twice: it becomes the password.
std::string new_password_question(const Repository& repository) {
    return "Enter a new password for '" + repository.name + "'";
}

// Lifts a prompt's answer into the type ask_password returns. An error stays an error, so the
// empty optional is left to mean that no password was given; an empty string that was typed still
// arrives as a filled optional.
Result<std::optional<std::string>> typed(Result<std::string> answer) {
    KIVO_TRY(answer);
    return std::optional<std::string>(std::move(answer).value());
}

}  // namespace

Result<std::string> prompt_new_password(EscKey esc) {
    Prompter terminal;
    return prompt_new_password(terminal, esc);
}

Result<std::string> prompt_new_password(Prompter& prompts, EscKey esc) {
    return prompt_new_password(prompts, "Enter encryption password", "Confirm password", esc);
}

// The loop has no limit on tries: it ends with two equal answers or with an error from either
// prompt, which is also how Esc leaves it under EscKey::GoesBack. A mismatch drops both answers,
// because nobody can tell which of the two held the typo.
Result<std::string> prompt_new_password(Prompter& prompts, const std::string& question,
                                        const std::string& confirm, EscKey esc) {
    while (true) {
        Result<std::string> typed = prompts.hidden(question, esc);
        KIVO_TRY(typed);
        Result<std::string> confirmed = prompts.hidden(confirm, esc);
        KIVO_TRY(confirmed);
        if (*typed == *confirmed) {
            return typed;
        }
        print_error_line("Passwords do not match.");
    }
}

// Standard output is left out of the test on purpose of use: with it redirected to a file, the
// person can still read the question on standard error and answer it.
bool command_line_can_ask() {
    return stdin_is_terminal() && stderr_is_terminal();
}

Result<std::optional<std::string>> CommandLineFrontend::ask_password(const Repository& repository,
                                                                     PasswordUse use) {
    // Without a terminal to ask on, the caller reports the missing password.
    if (m_prompts == Prompts::never || !command_line_can_ask()) {
        return std::optional<std::string>();
    }
    // No EscKey is passed here, so the default EscKey::Ignored holds: unlike in the menu, there is
    // no earlier screen to go back to.
    if (use == PasswordUse::FirstBackup || use == PasswordUse::NewPassword) {
        Prompter terminal;
        return typed(prompt_new_password(terminal, new_password_question(repository), "Confirm"));
    }
    return typed(prompt_hidden(password_question(repository, use)));
}

// The command line doesn't offer to keep a password, whatever it was typed for.
Result<bool> CommandLineFrontend::keep_typed_password(const Repository&, PasswordUse) {
    return false;
}

std::unique_ptr<ProgressDisplay> CommandLineFrontend::show_progress(const Repository& repository) {
    return std::make_unique<ProgressLineDisplay>(repository.name);
}

void CommandLineFrontend::warn(const std::string& line) {
    std::cerr << line << '\n';
}

Result<bool> CommandLineFrontend::confirm_removal(const Repository& repository,
                                                  const RemovalScope& scope) {
    // Scripts and scheduled jobs have nobody to ask: they go on as they always did.
    if (m_assume_yes || !stdin_is_terminal() || !stderr_is_terminal()) {
        return true;
    }
    // With 3 sessions, a size of 1.2 MiB and a repository named 'docs', the question reads "Delete
    // 3 sessions and 1.2 MiB of archived copies of 'docs'?".
    std::string question = "Delete " + human_count(scope.sessions) +
                           (scope.sessions == 1 ? " session and " : " sessions and ");
    // The size is optional; when it is absent the question still names the copies, only without a
    // figure.
    question +=
        scope.bytes ? human_bytes(*scope.bytes) + " of archived copies" : "the archived copies";
    flush_output();
    return prompt_yes_no(question + " of '" + repository.name + "'?", false);
}

// Verify is the one use where the password can be declined: a no gives the empty optional and the
// check goes on without it. The other uses go straight to a hidden prompt, and Esc goes back from
// each of them.
Result<std::optional<std::string>> MenuFrontend::ask_password(const Repository& repository,
                                                              PasswordUse use) {
    flush_output();
    if (use == PasswordUse::Verify) {
        // Without a password the copies are checked for presence and size.
        Result<bool> wanted = m_prompts.yes_no(
            "No password stored for '" + repository.name + "'. Enter it to check the contents too?",
            true);
        KIVO_TRY(wanted);
        if (!*wanted) {
            return std::optional<std::string>();
        }
        return typed(m_prompts.hidden("Enter decryption password for '" + repository.name + "'",
                                      EscKey::GoesBack));
    }
    if (use == PasswordUse::FirstBackup || use == PasswordUse::NewPassword) {
        return typed(prompt_new_password(m_prompts, new_password_question(repository), "Confirm",
                                         EscKey::GoesBack));
    }
    return typed(m_prompts.hidden(password_question(repository, use), EscKey::GoesBack));
}

// NewPassword, Change, Restore and Verify all end in false without a question.
Result<bool> MenuFrontend::keep_typed_password(const Repository&, PasswordUse use) {
    // Only a backup offers it: a restore's password is not kept.
    if (use != PasswordUse::Backup && use != PasswordUse::FirstBackup) {
        return false;
    }
    return m_prompts.yes_no("Save this password to OS Keyring?", true);
}

std::unique_ptr<ProgressDisplay> MenuFrontend::show_progress(const Repository& repository) {
    return std::make_unique<ProgressLineDisplay>(repository.name);
}

void MenuFrontend::warn(const std::string& line) {
    print_error_line(line);
}

// The scope goes unused, so this question gives no counts or sizes; it speaks of everything the
// repository holds. Like the command line's removal question it passes false, where the menu's
// other yes/no questions pass true.
Result<bool> MenuFrontend::confirm_removal(const Repository& repository, const RemovalScope&) {
    return m_prompts.yes_no("Are you sure you want to unregister '" + repository.name +
                                "'? This will DELETE ALL backup files and DB records!",
                            false);
}

}  // namespace kivo
