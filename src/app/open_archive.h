// What start-up hands to every intent: the configuration and the open catalog
// of the archive folder.
#pragma once

#include "archive/archive_folder.h"
#include "config/config.h"
#include "db/catalog.h"
#include "platform/text.h"

namespace kivo {

struct OpenArchive {
    AppConfig& config;
    Catalog& catalog;

    // The archive folder the configuration names.
    ArchiveFolder folder() const { return ArchiveFolder(path_from_text(config.target_dir)); }
};

}  // namespace kivo
