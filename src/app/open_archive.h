// What start-up hands to every intent: the configuration and the open catalog
// of the archive folder.
#pragma once

#include "config/config.h"
#include "db/catalog.h"

namespace kivo {

struct OpenArchive {
    AppConfig& config;
    Catalog& catalog;
};

}  // namespace kivo
