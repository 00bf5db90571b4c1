#include "main/menu.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "main/menu_flows.h"
#include "main/prompt.h"
#include "main/repository_ops.h"

namespace kivo {

namespace {

enum class MenuItem { Register, Backup, Restore, Status, Unregister, Exit };

const std::vector<std::string>& menu_items() {
    static const std::vector<std::string> items = {
        "1. Register a Repository",     "2. Run Backup",
        "3. Browse & Restore archives", "4. Show Status",
        "5. Unregister a Repository",   "6. Exit",
    };
    return items;
}

}  // namespace

void run_menu(AppConfig& config, Catalog& catalog) {
    while (true) {
        std::cout << "\n=== Kivo - Norrowick TUI ===\n";
        flush_output();
        Result<size_t> chosen = prompt_select("Select menu", menu_items(), 0);
        MenuFlow flow;
        if (chosen) {
            switch (static_cast<MenuItem>(*chosen)) {
                case MenuItem::Register:
                    flow = register_flow(config, catalog);
                    break;
                case MenuItem::Backup:
                    flow = backup_flow(config, catalog);
                    break;
                case MenuItem::Restore:
                    flow = restore_flow(config, catalog);
                    break;
                case MenuItem::Status: {
                    // The report stays as far as it got; a failure is not shown.
                    Status shown = print_status(catalog);
                    (void)shown;
                    break;
                }
                case MenuItem::Unregister:
                    flow = unregister_flow(config, catalog);
                    break;
                case MenuItem::Exit:
                    std::cout << "Exiting Kivo. Goodbye!\n";
                    flush_output();
                    return;
            }
        } else {
            flow = error(chosen.error());
        }
        if (!flow) {
            // The terminal cannot be used: nothing more can be asked.
            print_error_line(flow.error());
            std::exit(1);
        }
    }
}

}  // namespace kivo
