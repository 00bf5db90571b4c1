#include "main/menu.h"

#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/intent.h"
#include "archive/archive_folder.h"
#include "main/menu_flows.h"
#include "main/repository_ops.h"
#include "platform/text.h"
#include "terminal/prompt.h"

namespace kivo {

namespace {

// The read-only additions follow Exit, so the long-known numbers stay as they were.
enum class MenuItem {
    Register,
    Backup,
    Restore,
    Status,
    Unregister,
    Exit,
    Sessions,
    Verify,
    ListFiles,
    ChangePassword,
};

// Whether the item's flow writes, and so holds the archive folder's lock.
bool item_writes(MenuItem item) {
    switch (item) {
        case MenuItem::Register:
            return intent_writes(Intent::Register);
        case MenuItem::Backup:
            return intent_writes(Intent::Run);
        case MenuItem::Restore:
            return intent_writes(Intent::Restore);
        case MenuItem::Status:
            return intent_writes(Intent::Status);
        case MenuItem::Unregister:
            return intent_writes(Intent::Unregister);
        case MenuItem::Sessions:
            return intent_writes(Intent::Sessions);
        case MenuItem::Verify:
            return intent_writes(Intent::Verify);
        case MenuItem::ListFiles:
            return intent_writes(Intent::ListFiles);
        case MenuItem::ChangePassword:
            return intent_writes(Intent::ChangePassword);
        case MenuItem::Exit:
            break;
    }
    return false;
}

const std::vector<std::string>& menu_items() {
    static const std::vector<std::string> items = {
        "1. Register a Repository",
        "2. Run Backup",
        "3. Browse & Restore archives",
        "4. Show Status",
        "5. Unregister a Repository",
        "6. Exit",
        "7. List Sessions",
        "8. Verify Archive",
        "9. List Files",
        "10. Change Password",
    };
    return items;
}

// What the menu says when the person went back from a flow's text prompt with Esc.
const char* went_back_line(MenuItem item) {
    switch (item) {
        case MenuItem::Register:
            return "Registration cancelled.";
        case MenuItem::Backup:
            return "Backup cancelled.";
        case MenuItem::Restore:
            return "Restore cancelled.";
        case MenuItem::Unregister:
            return "Unregistration cancelled.";
        case MenuItem::Verify:
            return "Verification cancelled.";
        case MenuItem::ListFiles:
            return "Listing cancelled.";
        case MenuItem::ChangePassword:
            return "Password change cancelled.";
        case MenuItem::Status:
        case MenuItem::Exit:
        case MenuItem::Sessions:
            break;
    }
    return "Cancelled.";
}

}  // namespace

Status run_menu(AppConfig& config, Catalog& catalog) {
    Prompter terminal;
    return run_menu(config, catalog, terminal);
}

Status run_menu(AppConfig& config, Catalog& catalog, Prompter& prompts) {
    while (true) {
        std::cout << "\n=== Kivo - Norrowick TUI ===\n";
        flush_output();
        // Keys typed while a flow worked, before the menu could be seen, choose nothing.
        Result<size_t> chosen = prompts.select("Select menu", menu_items(), 0, EarlyKeys::Dropped);
        MenuFlow flow;
        if (chosen) {
            const auto item = static_cast<MenuItem>(*chosen);
            // A writing flow holds the archive folder's lock while it runs; a
            // busy folder is reported like any other failure of the flow.
            std::optional<WritableArchive> writable;
            if (item_writes(item)) {
                Result<WritableArchive> locked =
                    WritableArchive::open(ArchiveFolder(path_from_text(config.target_dir)));
                if (!locked) {
                    print_error_line("Error: " + locked.error());
                    continue;
                }
                writable.emplace(std::move(locked).value());
            }
            switch (item) {
                case MenuItem::Register:
                    flow = register_flow(config, catalog, prompts);
                    break;
                case MenuItem::Backup:
                    flow = backup_flow(config, catalog, *writable, prompts);
                    break;
                case MenuItem::Restore:
                    flow = restore_flow(config, catalog, prompts);
                    break;
                case MenuItem::Status: {
                    // The report stays as far as it got; a failure is not shown.
                    Status shown = print_status({config, catalog});
                    (void)shown;
                    break;
                }
                case MenuItem::Unregister:
                    flow = unregister_flow(config, catalog, *writable, prompts);
                    break;
                case MenuItem::Sessions:
                    flow = sessions_flow(config, catalog, prompts);
                    break;
                case MenuItem::Verify:
                    flow = verify_flow(config, catalog, prompts);
                    break;
                case MenuItem::ListFiles:
                    flow = list_files_flow(config, catalog, prompts);
                    break;
                case MenuItem::ChangePassword:
                    flow = change_password_flow(config, catalog, *writable, prompts);
                    break;
                case MenuItem::Exit:
                    std::cout << "Exiting Kivo. Goodbye!\n";
                    flush_output();
                    return {};
            }
            if (flow.kind() == ErrorKind::cancelled) {
                // Esc in one of the flow's text prompts: nothing more was done.
                std::cout << went_back_line(item) << '\n';
                continue;
            }
        } else {
            flow = std::move(chosen).take_error();
        }
        if (!flow) {
            // The terminal cannot be used, or Ctrl-C was pressed in a prompt
            // (main ends that as an interrupt, without a word).
            return flow;
        }
    }
}

}  // namespace kivo
