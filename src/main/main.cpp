// kivo: parse the command line, start up, run one subcommand or the menu. The
// exit status is chosen here and nowhere else, so that everything below main
// is destroyed in order (catalog, lock, terminal) however the program ends.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "main/cli.h"
#include "main/command_table.h"
#include "main/commands.h"
#include "main/document_output.h"
#include "main/exit_status.h"
#include "main/failure_line.h"
#include "main/menu.h"
#include "main/run_log_recorder.h"
#include "main/schedule_command.h"
#include "main/startup.h"
#include "platform/arguments.h"
#include "platform/console_output.h"
#include "platform/core_dumps.h"
#include "terminal/prompt.h"

namespace {

// A line that ends the program (its text carries its own prefix); Ctrl-C in
// a prompt ends it as an interrupt, without a word.
int fail(const kivo::Error& failure) {
    return kivo::fail("", failure.text, failure.kind);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the arguments are read: --password may be among them, and any
    // command may come to hold a password or a key.
    kivo::forbid_core_dumps();
    kivo::route_console_output();
    std::vector<std::string> arguments = kivo::command_line_arguments(argc, argv);
    kivo::ParseOutcome parsed = kivo::parse_command_line(arguments);
    if (const int* exit_status = std::get_if<int>(&parsed)) {
        return *exit_status;
    }
    const kivo::Cli& cli = std::get<kivo::Cli>(parsed);

    if (!cli.command) {
        kivo::Result<kivo::StartupResult> started =
            kivo::run_startup(kivo::StartupLock::ReconcileWhenFree, "Error: ");
        if (!started) {
            return fail(std::move(started).take_error());
        }
        kivo::Status menu = kivo::run_menu(started->config, started->catalog);
        if (!menu) {
            return fail(std::move(menu).take_error());
        }
        return kivo::k_exit_success;
    }
    const kivo::CliCommand& command = *cli.command;
    // The timer is the user's own; the archive folder plays no part in it.
    if (const auto* schedule = std::get_if<kivo::ScheduleCommand>(&command)) {
        return kivo::run_schedule(*schedule);
    }
    // With --json standard output holds the document alone, from start-up on.
    std::optional<kivo::DocumentOutput> document;
    if (kivo::prints_document(command)) {
        document.emplace();
    }
    // `init` is the first run's setup with the folder given on the command line.
    std::optional<std::string> archive_folder;
    if (const auto* init = std::get_if<kivo::InitCommand>(&command)) {
        archive_folder = init->archive;
    }
    kivo::Result<kivo::StartupResult> started = kivo::run_startup(
        kivo::startup_lock(command), kivo::failure_prefix(command), archive_folder);
    if (!started) {
        const kivo::Error failure = std::move(started).take_error();
        const int exit_status = fail(failure);
        kivo::log_failed_start(command, failure.text, exit_status);
        return exit_status;
    }
    return kivo::run_command(command, started->config, started->catalog, started->writable);
}
