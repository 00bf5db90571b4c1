#include "platform/reparse_tag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kivo {
namespace {

struct TagCase {
    std::string name;
    uint32_t tag;
    bool link;
};

class ReparseTag : public ::testing::TestWithParam<TagCase> {};

TEST_P(ReparseTag, OnlyNameSurrogatesAreLinks) {
    const TagCase& c = GetParam();
    EXPECT_EQ(is_link_reparse_tag(c.tag), c.link);
    // The tag counts only on an entry marked as a reparse point.
    EXPECT_EQ(is_link_entry_kind(k_file_attribute_reparse_point, c.tag), c.link);
    EXPECT_EQ(is_link_entry_kind(k_file_attribute_reparse_point | 0x10 | 0x20, c.tag), c.link);
    EXPECT_FALSE(is_link_entry_kind(0x10, c.tag));
    EXPECT_FALSE(is_link_entry_kind(0, c.tag));
}

// The numbers are those of the Windows SDK's winnt.h.
INSTANTIATE_TEST_SUITE_P(
    Tags, ReparseTag,
    ::testing::Values(TagCase{"Symlink", 0xA000000C, true}, TagCase{"MountPoint", 0xA0000003, true},
                      // Other name surrogates: WSL symbolic links, projected
                      // file system roots, a tag unknown today with the bit set.
                      TagCase{"LxSymlink", 0xA000001D, true},
                      TagCase{"UnknownSurrogate", 0x20000099, true},
                      // Files in their own right, though reparse points.
                      TagCase{"CloudPlaceholder", 0x9000001A, false},
                      TagCase{"CloudPlaceholderVariant", 0x9000F01A, false},
                      TagCase{"Dedup", 0x80000013, false}, TagCase{"Wof", 0x80000017, false},
                      TagCase{"AppExecLink", 0x8000001B, false},
                      TagCase{"AfUnixSocket", 0x80000023, false}, TagCase{"None", 0, false}),
    [](const testing::TestParamInfo<TagCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kivo
