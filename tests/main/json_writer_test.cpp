/*
 * Pins the exact text the JSON writer and the time helpers produce by comparing it with literals.
 * The object and string cases also go through nlohmann::json, an independent parser, so a literal
 * that is not valid JSON fails too. The time cases compare epoch seconds and offset timestamps
 * with their UTC form.
 */
#include "main/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kivo {
namespace {

TEST(JsonWriter, NestsObjectsAndArraysWithCommasAndParsesBack) {
    JsonWriter json;
    json.begin_object()
        .member("id", int64_t{12})
        .member("size", uint64_t{18446744073709551615u})
        .member("ok", true)
        .member("missing", std::optional<std::string>{})
        .key("files")
        .begin_array();
    // The array left open above is remembered by json between statements, so the comma before the
    // second object must come from that state.
    json.begin_object().member("path", "a/b.txt").end_object();
    json.begin_object().member("path", "c").end_object();
    json.end_array().key("empty").begin_array().end_array().end_object();

    EXPECT_EQ(json.text(),
              "{\"id\":12,\"size\":18446744073709551615,\"ok\":true,\"missing\":null,"
              "\"files\":[{\"path\":\"a/b.txt\"},{\"path\":\"c\"}],\"empty\":[]}\n");
    const nlohmann::json parsed = nlohmann::json::parse(json.text());
    EXPECT_EQ(parsed["files"][1]["path"], "c");
}

TEST(JsonWriter, EscapesWhatAStringCannotHoldAndReplacesInvalidUtf8) {
    struct Case {
        std::string text;
        std::string literal;
    };
    // The nul case passes its length, 9, because a std::string built from the bare literal would
    // end after "nul". The lone 0xff byte must become U+FFFD, bytes ef bf bd.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"quote \" and \\", "\"quote \\\" and \\\\\""},
        {"tab\tline\nreturn\r", "\"tab\\tline\\nreturn\\r\""},
        {std::string("nul\0bell\a", 9), "\"nul\\u0000bell\\u0007\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_string(c.text), c.literal) << c.text;
        EXPECT_TRUE(nlohmann::json::accept(json_string(c.text))) << c.text;
    }
}

TEST(JsonTimes, CatalogTimestampsAndUnixSecondsBecomeUtc) {
    EXPECT_EQ(iso8601_utc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso8601_utc(1709298309), "2024-03-01T13:05:09Z");
    EXPECT_EQ(iso8601_utc(-1), "1969-12-31T23:59:59Z");

    struct Case {
        std::string timestamp;
        std::optional<std::string> utc;
    };
    // UTC is local time minus the offset: 00:30 at -02:30 gives 03:00, and 00:15 at +01:00 falls
    // back into the previous year. Fractions are dropped; a missing offset or an impossible date
    // gives no value.
    const Case cases[] = {
        {"2024-03-01T14:05:09.123+01:00", "2024-03-01T13:05:09Z"},
        {"2024-03-01T14:05:09+00:00", "2024-03-01T14:05:09Z"},
        {"2024-03-01T00:30:00-02:30", "2024-03-01T03:00:00Z"},
        {"2024-01-01T00:15:00+01:00", "2023-12-31T23:15:00Z"},
        {"2024-03-01T14:05:09Z", "2024-03-01T14:05:09Z"},
        {"2024-03-01 14:05:09", std::nullopt},
        {"2024-02-30T14:05:09+00:00", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog_timestamp_as_utc(c.timestamp), c.utc) << c.timestamp;
    }
}

}  // namespace
}  // namespace kivo
