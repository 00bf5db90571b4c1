// The off-site layout's texts and names, and the reading of rclone's answers:
// the parts that decide what lands on a remote, tested without one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/primitives.h"
#include "offsite/rclone.h"
#include "offsite/remote_layout.h"
#include "offsite/remote_location.h"

namespace kivo {
namespace {

TEST(RemoteLocation, TakesRemotesAndAbsolutePathsAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool ok;
        std::string joined;  // join("a/b")
    };
    // The separator is added only where it is missing: "dav:" and a path ending in a slash get
    // none, while "b2:bucket/kivo" gets one. A colon alone does not make a remote, since an empty
    // name or one that starts with a dash is refused, and so is a path that depends on the current
    // folder.
    const std::vector<Case> cases = {
        {"b2:bucket/kivo", true, "b2:bucket/kivo/a/b"},
        {"dav:", true, "dav:a/b"},
        {"my remote:x", true, "my remote:x/a/b"},
        {"/mnt/disk/kivo", true, "/mnt/disk/kivo/a/b"},
        {"/mnt/disk/kivo/", true, "/mnt/disk/kivo/a/b"},
        {"relative/path", false, ""},
        {":nameless", false, ""},
        {"-flag:x", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<RemoteLocation> parsed = RemoteLocation::parse(c.text);
        ASSERT_EQ(parsed.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(parsed->join("a/b"), c.joined);
        } else {
            // The refused text is quoted as given, so even the empty one yields a full sentence
            // with nothing between the quotes.
            EXPECT_EQ(parsed.error(), "Off-site destination '" + c.text +
                                          "' is neither an rclone remote (name:path) nor an "
                                          "absolute path");
        }
    }
}

TEST(RcloneErrorText, NamesRclonesOwnErrorWithoutItsTimeAndLevel) {
    struct Case {
        std::string err;
        std::string text;
    };
    // Of several ERROR lines the last is the one named, not the per-file failure before it nor the
    // statistics line after it. Output without rclone's time and level is passed on as it is, and
    // empty output still gets a message.
    const std::vector<Case> cases = {
        {"2027/01/04 17:00:00 Failed to create file system for \"x:\": didn't find section in "
         "config file\n",
         "rclone: Failed to create file system for \"x:\": didn't find section in config file"},
        {"2027/01/04 17:00:00 ERROR : a.txt: Failed to copy: disk full\n"
         "2027/01/04 17:00:00 ERROR : Attempt 1/3 failed with 1 errors\nTransferred: 0\n",
         "rclone: Attempt 1/3 failed with 1 errors"},
        {"something odd\n", "rclone: something odd"},
        {"", "rclone failed without a word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(rclone_error_text(c.err), c.text);
    }
}

TEST(RemoteLayout, TheMarkerAndTheHeaderReadBackAndDamageIsNamed) {
    // The quotes in the machine name have to be escaped on writing, or the marker could not be
    // read back.
    RemoteArchiveMarker marker{"0123456789abcdef0123456789abcdef", "laptop \"one\""};
    Result<RemoteArchiveMarker> read = parse_marker(marker_text(marker));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->archive_id, marker.archive_id);
    EXPECT_EQ(read->machine, marker.machine);

    RemoteRepositoryHeader header{true, "00112233445566778899aabbccddeeff"};
    Result<RemoteRepositoryHeader> back =
        parse_repository_header(repository_header_text(header), "vault");
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->encrypted);
    EXPECT_EQ(back->name_salt, header.name_salt);

    // In turn: no format at all, a format other than 1, an archive id that is not of the written
    // form, and text that is not TOML. Only the fixed start of the message is compared, which
    // leaves the reason after the colon free.
    for (const char* damaged : {"", "format = 2\n", "format = 1\narchive_id = \"xyz\"\n", "[[["}) {
        SCOPED_TRACE(damaged);
        Result<RemoteArchiveMarker> refused = parse_marker(damaged);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(
            refused.error().starts_with("The off-site marker 'kivo-archive.toml' cannot be read: "))
            << refused.error();
    }
    // An encrypted repository's header has to carry its name salt, so a header without one is
    // refused rather than read with an empty salt.
    Result<RemoteRepositoryHeader> no_salt =
        parse_repository_header("format = 1\nencrypted = true\n", "vault");
    ASSERT_FALSE(no_salt);
    EXPECT_EQ(no_salt.error(), "The off-site header of 'vault' cannot be read: no name salt");
}

TEST(RemoteLayout, PlainObjectsAreNamedByContentAndEncryptedOnesOnlyByTheKey) {
    FileRecord record;
    record.relative_path = ".env";
    record.file_size = 10;
    record.sha256_hash = to_hex(sha256("API=1\n"));
    // Without a key the name is the content's hash, so equal contents share one object. Its first
    // two hex digits name the folder it lies in.
    EXPECT_EQ(remote_object_name(record, std::nullopt), record.sha256_hash);
    EXPECT_EQ(remote_object_path(record.sha256_hash),
              record.sha256_hash.substr(0, 2) + "/" + record.sha256_hash);
    EXPECT_EQ(stored_copy_size(record, false), 10u);
    // An encrypted copy takes 48 bytes more than its content, so 10 bytes become 58.
    EXPECT_EQ(stored_copy_size(record, true), 58u);

    record.salt = "00112233445566778899aabbccddeeff";
    record.iv = "00112233445566778899aabb";
    // The two keys differ in a single byte, which is enough to give the same record another name.
    AesKey one{};
    AesKey two{};
    two[0] = 1;
    const std::string named = remote_object_name(record, one);
    EXPECT_EQ(named.size(), 64u);
    EXPECT_NE(named, remote_object_name(record, two));
    // None of these values may appear inside the name: the hash of the content or of the path
    // would let anyone who can list the remote test a guess at what is stored.
    for (const std::string& clear :
         {record.sha256_hash, to_hex(sha256(record.relative_path)), *record.salt, *record.iv}) {
        EXPECT_EQ(named.find(clear), std::string::npos);
    }
    // Another copy of the same path and content (a new salt and nonce) is another object.
    FileRecord again = record;
    // Only the salt changes here and the nonce stays, so the salt alone has to be enough to change
    // the name.
    again.salt = "ffeeddccbbaa99887766554433221100";
    EXPECT_NE(remote_object_name(again, one), named);
}

TEST(HmacSha256, MatchesRfc4231) {
    // Test case 1: a 20-byte key, which HMAC pads with zeros as it pads ours.
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < 20; ++i) {
        key[i] = 0x0b;
    }
    EXPECT_EQ(to_hex(hmac_sha256(key, "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    // Test case 2: the key "Jefe".
    std::array<uint8_t, 32> jefe{'J', 'e', 'f', 'e'};
    // The 28 bytes after "Jefe" are zeros, and HMAC fills a key up to its 64-byte block with zeros
    // as well, so the digest is that of the four-byte key.
    EXPECT_EQ(to_hex(hmac_sha256(jefe, "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

TEST(RcloneStatsReader, CountsCopiedFilesAndReadsThePercentAcrossPieces) {
    std::vector<RcloneProgress> heard;
    RcloneStatsReader reader([&heard](const RcloneProgress& p) { heard.push_back(p); });
    // The piece ends in the middle of "14%". A reader that did not keep the unfinished line would
    // see 1 percent here, or 4 in the next piece. The bandwidth line carries no progress and must
    // not be reported.
    reader.feed(
        "2027/01/04 17:12:57 INFO  : Starting bandwidth limiter at 20Mi Byte/s\n"
        "2027/01/04 17:12:57 INFO  :     4.027 MiB / 28.610 MiB, 1");
    reader.feed("4%, 0 B/s, ETA -\n2027/01/04 17:12:58 INFO  : 5891b5b5: Copied (new)\n");
    // The ERROR line holds a percent too but is not a statistics line, so it adds no report. That
    // leaves three: 14 percent, the copied file, and 100 percent.
    reader.feed(
        "2027/01/04 17:12:58 INFO  :    28.610 MiB / 28.610 MiB, 100%, 20 MiB/s, ETA 0s\n"
        "2027/01/04 17:12:58 ERROR : x: Failed to copy: 50% done\n");
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].percent, 14);
    // The count stays at zero until a "Copied" line arrives, whatever the percent says.
    EXPECT_EQ(heard[0].files_done, 0u);
    EXPECT_EQ(heard[1].files_done, 1u);
    EXPECT_EQ(heard[2].percent, 100);
}

}  // namespace
}  // namespace kivo
