/*
 * Checks the lookup of earlier file records by path and the parsing of their digest texts. Records
 * go in through add(), which numbers them in order of arrival; find() then answers by path with
 * the newest record's values, while record() and file_record() answer by that number. Digests are
 * compared by turning them back into hex, so parsing and printing must agree.
 */
#include "archive/previous_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/primitives.h"

namespace kivo {
namespace {

// The mtime is derived from the size, ten times as large, so a lookup that mixes up the two fields
// or two records gives a wrong number.
FileRecord make_record(const std::string& path, int64_t size, const std::string& hash,
                       std::optional<std::string> iv = std::nullopt,
                       std::optional<std::string> salt = std::nullopt) {
    FileRecord record;
    record.relative_path = path;
    record.file_size = size;
    record.mtime = size * 10;
    record.sha256_hash = hash;
    record.iv = std::move(iv);
    record.salt = std::move(salt);
    return record;
}

// Gives each number its own valid digest text of 64 lowercase hex digits, which a test can compute
// again instead of storing.
std::string hex_of(int n) {
    return to_hex(sha256(std::to_string(n)));
}

TEST(PreviousRecords, DigestTextsOtherThanLowercaseHexHoldNoDigest) {
    const std::string good = hex_of(1);
    struct Case {
        std::string text;
        bool is_digest;
    };
    // The bad texts each break one rule: uppercase digits, 63 or 65 characters, a non-hex letter
    // in the very last place, and no text at all.
    const std::vector<Case> cases = {
        {good, true},
        {std::string(64, '0'), true},
        {std::string(64, 'A'), false},
        {good.substr(0, 63), false},
        {good + "0", false},
        {good.substr(0, 63) + "g", false},
        {std::string(), false},
    };
    for (const Case& c : cases) {
        std::optional<Sha256Digest> digest = digest_from_hex(c.text);
        EXPECT_EQ(digest.has_value(), c.is_digest) << c.text;
        if (digest) {
            EXPECT_EQ(to_hex(*digest), c.text);
        }
    }
}

// Enough records for the index to grow several times, one path listed twice
// and texts of every kind: every path is found with its own values.
TEST(PreviousRecords, EveryPathIsFoundWithItsOwnValuesAndTheLaterOfTwoRecordsWins) {
    constexpr int k_count = 5000;
    PreviousRecords records;
    EXPECT_FALSE(records.find("a").has_value());
    for (int i = 0; i < k_count; ++i) {
        records.add(make_record("dir/" + std::to_string(i), i, hex_of(i)));
    }
    // Added after numbers 0 to 4999, this one gets number 5000 and takes over the path from number
    // 7.
    records.add(make_record("dir/7", 777, "NOT A DIGEST", "iv text", "salt text"));
    // An empty path is a key like any other, and an iv that is present but empty must stay
    // distinct from a missing salt.
    records.add(make_record("", 1, hex_of(-1), std::string(), std::nullopt));

    // Of the 5002 records added, two share a path, which leaves 5001 distinct paths.
    EXPECT_EQ(records.record_count(), static_cast<size_t>(k_count + 2));
    EXPECT_EQ(records.size(), static_cast<size_t>(k_count + 1));
    for (int i = 0; i < k_count; ++i) {
        if (i == 7) {
            continue;
        }
        std::optional<PreviousRecord> found = records.find("dir/" + std::to_string(i));
        ASSERT_TRUE(found.has_value()) << i;
        EXPECT_EQ(found->index, static_cast<size_t>(i));
        EXPECT_EQ(found->file_size, i);
        EXPECT_EQ(found->mtime, i * 10);
        EXPECT_EQ(found->sha256_hex(), hex_of(i));
        EXPECT_FALSE(found->iv.has_value());
        EXPECT_FALSE(found->salt.has_value());
    }
    std::optional<PreviousRecord> twice = records.find("dir/7");
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->index, static_cast<size_t>(k_count));
    EXPECT_EQ(twice->file_size, 777);
    EXPECT_FALSE(twice->digest.has_value());
    EXPECT_EQ(twice->iv, std::optional<std::string_view>("iv text"));
    EXPECT_EQ(twice->salt, std::optional<std::string_view>("salt text"));

    std::optional<PreviousRecord> empty_path = records.find("");
    ASSERT_TRUE(empty_path.has_value());
    EXPECT_EQ(empty_path->iv, std::optional<std::string_view>(""));
    EXPECT_FALSE(empty_path->salt.has_value());
    // One past the last number, then a bare prefix of stored paths: only a whole path may match.
    EXPECT_FALSE(records.find("dir/5000").has_value());
    EXPECT_FALSE(records.find("dir/").has_value());

    // The earlier record of the path is still there, in catalog order.
    EXPECT_EQ(records.record(7).file_size, 7);
    EXPECT_EQ(records.file_record(7).sha256_hash, hex_of(7));
    EXPECT_EQ(records.file_record(k_count).relative_path, "dir/7");
    EXPECT_EQ(records.file_record(k_count).iv, std::optional<std::string>("iv text"));
}

}  // namespace
}  // namespace kivo
