#include "main/startup.h"

#include <cstdlib>
#include <iostream>

namespace kivo {

// Placeholder until start-up lands.
StartupResult run_startup() {
    std::cerr << "Start-up is not available yet.\n";
    std::exit(1);
}

void reconcile_repositories(AppConfig&, Catalog&) {}

}  // namespace kivo
