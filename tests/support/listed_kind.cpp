/*
 * Lists the parent folder and returns the kind of the first entry whose name equals the path's
 * last component.
 */
#include "support/listed_kind.h"

namespace kivo::test {

std::optional<FolderEntry::Kind> kind_at(const std::filesystem::path& path) {
    auto entries = list_folder(path.parent_path());
    if (!entries) {
        return std::nullopt;
    }
    for (const FolderEntry& entry : *entries) {
        if (entry.name == path.filename()) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

}  // namespace kivo::test
