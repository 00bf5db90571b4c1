// Registering, removing and reporting repositories; shared by the command line
// and the menu. Progress lines go to `out`; errors are returned, not printed.
#pragma once

#include <iostream>
#include <optional>
#include <string>

#include "archive/archive_folder.h"
#include "config/config.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Checks the name (a taken name, exactly or in another letter case, is refused
// naming the registered one) and refuses a path at or inside the archive folder; stores the
// canonical path in the catalog and the configuration (saved), and for an encrypted repository the
// password when one is given. All or nothing: a failure takes back what the registration had
// written (catalog row, password entry, entry in memory). A keyring that cannot be reached is no
// failure: the repository is registered and `err` warns that the password was not stored.
Status register_repository(AppConfig& config, Catalog& catalog, const std::string& name,
                           const std::string& source_path, bool encrypt, bool one_way_sync,
                           const std::optional<std::string>& password,
                           std::ostream& out = std::cout, bool keep_regenerable = false,
                           std::ostream& err = std::cerr);

// Deletes the repository's folder inside the archive folder (only that folder,
// and only when the name obeys the name rule), its catalog rows, its stored
// password and its configuration entries (saved), and compacts the catalog
// file. A failed folder deletion keeps the rest. It writes in the archive
// folder, so it takes the archive folder under its lock; the folder is the
// configured target_dir, the one start-up and the menu locked.
Status unregister_repository(AppConfig& config, Catalog& catalog, const WritableArchive& archive,
                             const std::string& name, std::ostream& out = std::cout);

// Whether a report's headings are coloured.
enum class ReportColour { On, Off };

// On when standard output is a terminal that shows colour and NO_COLOR is
// unset or empty (no-color.org); otherwise Off, so pipes and files get plain text.
ReportColour report_colour_for_stdout();

// The status report of every registered repository with its latest backup.
Status print_status(Catalog& catalog, std::ostream& out = std::cout,
                    ReportColour colour = report_colour_for_stdout());

// A catalog timestamp as the status report shows it: RFC 3339 text (date and
// time separated by 'T', 't' or ' ', optional fraction, 'Z' or a +hh:mm offset)
// as "%Y-%m-%dT%H:%M:%S%:z" in its own offset; any other text unchanged.
std::string backup_time_text(const std::string& timestamp);

}  // namespace kivo
