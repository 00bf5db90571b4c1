#include "main/menu.h"

#include <cstdlib>
#include <iostream>

namespace kivo {

// Placeholder until the menu lands.
void run_menu(AppConfig&, Catalog&) {
    std::cerr << "The interactive menu is not available yet.\n";
    std::exit(1);
}

}  // namespace kivo
