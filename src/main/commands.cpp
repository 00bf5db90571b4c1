#include "main/commands.h"

#include <iostream>

namespace kivo {

// Placeholder until the subcommands land.
int run_command(const CliCommand&, AppConfig&, Catalog&) {
    std::cerr << "This operation is not available yet.\n";
    return 1;
}

}  // namespace kivo
