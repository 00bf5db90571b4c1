/*
 * Recognizes links among directory entries, looking at the tag only once the attributes show a
 * reparse point.
 */
#include "platform/reparse_tag.h"

namespace kivo {

bool is_link_reparse_tag(uint32_t tag) {
    // Both named tags also contain the surrogate bit.
    return tag == k_reparse_tag_symlink || tag == k_reparse_tag_mount_point ||
           (tag & k_reparse_tag_name_surrogate_bit) != 0;
}

bool is_link_entry_kind(uint32_t file_attributes, uint32_t reparse_tag) {
    return (file_attributes & k_file_attribute_reparse_point) != 0 &&
           is_link_reparse_tag(reparse_tag);
}

}  // namespace kivo
