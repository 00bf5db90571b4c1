// kivo: parse the command line, start up, run one subcommand or the menu.
#include <string>
#include <variant>
#include <vector>

#include "main/cli.h"
#include "main/commands.h"
#include "main/menu.h"
#include "main/startup.h"
#include "platform/arguments.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments = kivo::command_line_arguments(argc, argv);
    kivo::ParseOutcome parsed = kivo::parse_command_line(arguments);
    if (const int* exit_status = std::get_if<int>(&parsed)) {
        return *exit_status;
    }
    const kivo::Cli& cli = std::get<kivo::Cli>(parsed);

    kivo::StartupResult started = kivo::run_startup();
    if (!cli.command) {
        kivo::run_menu(started.config, started.catalog);
        return 0;
    }
    return kivo::run_command(*cli.command, started.config, started.catalog);
}
