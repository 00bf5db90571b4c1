// Registering, removing and reporting repositories in the words both front
// ends print: the work is the app layer's (app/registration, app/repository_status);
// progress lines go to `out`, errors are returned, not printed.
#pragma once

#include <iostream>
#include <optional>
#include <string>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "app/registration.h"
#include "archive/archive_folder.h"
#include "config/config.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// register_folder, then its lines: the password's ("Encryption password
// successfully stored in OS Keyring." or the warning that none was saved; a
// store that cannot be reached is warned about on `err`) and "Repository
// '{name}' successfully registered.".
Status register_repository(AppConfig& config, Catalog& catalog, const std::string& name,
                           const std::string& source_path, bool encrypt, bool one_way_sync,
                           const std::optional<std::string>& password,
                           std::ostream& out = std::cout, bool keep_regenerable = false,
                           std::ostream& err = std::cerr, bool keep_git_state = true,
                           bool store_password = true);

// The usable repository called exactly `name` ("Repository '{name}' not
// registered in database" when there is none) removed with remove_registration;
// a line on `out` for each step done.
RemovalReport unregister_repository(AppConfig& config, Catalog& catalog,
                                    const WritableArchive& archive, const std::string& name,
                                    Frontend& frontend, std::ostream& out = std::cout);

// Whether a report's headings are coloured.
enum class ReportColour { On, Off };

// On when standard output is a terminal that shows colour and NO_COLOR is
// unset or empty (no-color.org); otherwise Off, so pipes and files get plain text.
ReportColour report_colour_for_stdout();

// The status report of every usable repository with its latest backup, times
// in local time; the blocks read before a catalog failure stay printed.
Status print_status(OpenArchive archive, std::ostream& out = std::cout,
                    ReportColour colour = report_colour_for_stdout());

// The same as one JSON document (times in UTC); nothing when the catalog fails.
Result<std::string> status_json(OpenArchive archive);

}  // namespace kivo
