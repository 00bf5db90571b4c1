/*
 * Keeps the folder handle owned by exactly one object as folders are moved, and forwards the short
 * open calls to the ones that report a reason. Releasing a handle is left to close(), which each
 * platform defines.
 */
#include "platform/confined_folder.h"

#include "platform/text.h"

namespace kivo {

// Moving and dropping are the same on every platform; only close() differs.
ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept
    : m_handle(other.m_handle), m_path(std::move(other.m_path)) {
    other.m_handle = k_closed;
}

ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept {
    if (this != &other) {
        // The handle held so far goes first, since overwriting it would leak it; the check above
        // keeps a self-move from closing the handle it should keep.
        close();
        m_handle = other.m_handle;
        m_path = std::move(other.m_path);
        other.m_handle = k_closed;
    }
    return *this;
}

ConfinedFolder::~ConfinedFolder() {
    close();
}

Result<ConfinedFolder> ConfinedFolder::open_existing(const std::filesystem::path& relative) const {
    BelowFailure why = BelowFailure::other;
    return open_existing_below(relative, why);
}

Result<File> ConfinedFolder::open_read(const std::string& name) const {
    BelowFailure why = BelowFailure::other;
    return open_file_read(name, why);
}

std::filesystem::path ConfinedFolder::path_of(const std::string& name) const {
    return m_path / path_from_raw_text(name);
}

std::string not_a_plain_folder_text(const std::filesystem::path& path) {
    return "'" + path_to_text(path) + "' is a link or not a folder; a restore never follows links";
}

}  // namespace kivo
