// Which Windows reparse points are links. A folder walk must not follow a
// symbolic link, a junction (mount point) or any other tag Microsoft marks as a
// name surrogate (one that names another file or folder), but must treat
// other reparse points (cloud placeholders, deduplicated files) as the files
// they are. Portable, with the documented numbers, so it is tested everywhere.
#pragma once

#include <cstdint>

namespace kivo {

inline constexpr uint32_t k_file_attribute_reparse_point = 0x400;
inline constexpr uint32_t k_reparse_tag_mount_point = 0xA0000003;
inline constexpr uint32_t k_reparse_tag_symlink = 0xA000000C;
// The name-surrogate bit of a reparse tag.
inline constexpr uint32_t k_reparse_tag_name_surrogate_bit = 0x20000000;

// True when a reparse point with this tag stands for another name.
bool is_link_reparse_tag(uint32_t tag);

// True for a directory entry with these file attributes and reparse tag (the
// tag counts only when the attributes mark a reparse point) that is a link.
bool is_link_entry_kind(uint32_t file_attributes, uint32_t reparse_tag);

}  // namespace kivo
