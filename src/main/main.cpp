// kivo: parse the command line, start up, run one subcommand or the menu.
#include <string>
#include <variant>
#include <vector>

#include "main/cli.h"
#include "main/commands.h"
#include "main/menu.h"
#include "main/startup.h"
#include "platform/arguments.h"
#include "platform/console_output.h"

int main(int argc, char** argv) {
    kivo::route_console_output();
    std::vector<std::string> arguments = kivo::command_line_arguments(argc, argv);
    kivo::ParseOutcome parsed = kivo::parse_command_line(arguments);
    if (const int* exit_status = std::get_if<int>(&parsed)) {
        return *exit_status;
    }
    const kivo::Cli& cli = std::get<kivo::Cli>(parsed);

    if (!cli.command) {
        kivo::StartupResult started =
            kivo::run_startup(kivo::StartupLock::ReconcileWhenFree, "Error: ");
        kivo::run_menu(started.config, started.catalog);
        return kivo::k_exit_success;
    }
    const kivo::CliCommand& command = *cli.command;
    kivo::StartupResult started =
        kivo::run_startup(kivo::startup_lock(command), kivo::failure_prefix(command));
    return kivo::run_command(command, started.config, started.catalog, started.writable);
}
