/*
 * Pins the text forms of catalog times: the full one with fraction and offset, and the compact one
 * of fourteen digits. The first tests hand ready-made LocalTime values to the formatters, so they
 * do not depend on the clock or zone of the machine. The two functions that read the clock are
 * checked for shape alone. The LocalZone fixture then covers the step before formatting, from an
 * instant to local time, by switching the TZ of the whole process and putting it back after each
 * test.
 */
#include "db/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kivo {
namespace {

using namespace std::chrono;

TEST(CatalogTimestamp, FractionDigitsAndOffsetForm) {
    struct Case {
        int32_t nanosecond;
        int32_t offset_seconds;
        std::string expected;
    };
    // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 123000000 ns
    // gives .123, 123456000 gives .123456, and 100 needs all nine as .000000100. An offset of -(5
    // * 3600 + 30 * 60) = -19800 seconds is written -05:30.
    const std::vector<Case> cases = {
        {0, 0, "2024-03-01T14:05:09+00:00"},
        {123000000, -(5 * 3600 + 30 * 60), "2024-03-01T14:05:09.123-05:30"},
        {1000000, 7200, "2024-03-01T14:05:09.001+02:00"},
        {123456000, 7200, "2024-03-01T14:05:09.123456+02:00"},
        {1000, 0, "2024-03-01T14:05:09.000001+00:00"},
        {123456789, 0, "2024-03-01T14:05:09.123456789+00:00"},
        {100, 0, "2024-03-01T14:05:09.000000100+00:00"},
        {999999999, 12 * 3600 + 45 * 60, "2024-03-01T14:05:09.999999999+12:45"},
        {500000000, -(9 * 3600 + 30 * 60), "2024-03-01T14:05:09.500-09:30"},
        // Less than a minute west of UTC is still written as a zero offset.
        {0, -30, "2024-03-01T14:05:09+00:00"},
    };
    for (const Case& c : cases) {
        LocalTime local{2024, 3, 1, 14, 5, 9, c.nanosecond, c.offset_seconds};
        EXPECT_EQ(format_catalog_timestamp(local), c.expected);
    }
}

TEST(CatalogTimestamp, CompactFormHasNoSeparators) {
    // The 123 ns and the one-hour offset must leave no trace, while the single-digit month, day,
    // hour, minute and second are padded to two digits.
    EXPECT_EQ(format_compact_timestamp(LocalTime{2024, 3, 1, 4, 5, 9, 123, 3600}),
              "20240301040509");
    EXPECT_TRUE(std::regex_match(compact_local_timestamp_now(), std::regex(R"(\d{14})")));
    EXPECT_TRUE(std::regex_match(
        catalog_timestamp_now(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")));
}

#ifndef _WIN32
// Runs with the process time zone set to a POSIX TZ rule (no zone database needed).
class LocalZone : public ::testing::Test {
  protected:
    void SetUp() override {
        // An unset TZ leaves m_saved empty, which lets TearDown tell it from a TZ set to an empty
        // string and unset it again.
        if (const char* tz = std::getenv("TZ")) {
            m_saved = tz;
        }
    }
    void TearDown() override {
        if (m_saved) {
            ::setenv("TZ", m_saved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // tzset makes the C library take up the new rule. In a POSIX rule the sign counts westward, so
    // EST5 is -05:00 and <+0530>-5:30 is +05:30.
    static void use_zone(const char* rule) {
        ::setenv("TZ", rule, 1);
        ::tzset();
    }

  private:
    std::optional<std::string> m_saved;
};

TEST_F(LocalZone, InstantsBecomeLocalTimeWithTheOffsetInForce) {
    const sys_time<nanoseconds> winter = sys_days{2024y / March / 1} + 14h + 5min + 9s + 123ms;
    const sys_time<nanoseconds> summer = sys_days{2024y / July / 1} + 12h + 456789ns;
    // At ten hours west, 05:00 on 1 March becomes 19:00 on the day before, which in 2024 is 29
    // February.
    const sys_time<nanoseconds> leap_evening = sys_days{2024y / March / 1} + 5h;
    // Half a second before the epoch has to round down to second -1 with .500 left over; cutting
    // toward zero would give a wrong second or a negative fraction.
    const sys_time<nanoseconds> before_epoch = sys_days{1970y / January / 1} - 500ms;
    struct Case {
        const char* zone;
        sys_time<nanoseconds> instant;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"UTC0", winter, "2024-03-01T14:05:09.123+00:00"},
        {"EST5EDT,M3.2.0,M11.1.0", winter, "2024-03-01T09:05:09.123-05:00"},
        {"EST5EDT,M3.2.0,M11.1.0", summer, "2024-07-01T08:00:00.000456789-04:00"},
        {"<+0530>-5:30", winter, "2024-03-01T19:35:09.123+05:30"},
        {"<-10>10", leap_evening, "2024-02-29T19:00:00-10:00"},
        {"UTC0", before_epoch, "1969-12-31T23:59:59.500+00:00"},
    };
    for (const Case& c : cases) {
        use_zone(c.zone);
        // The tick of system_clock is up to the standard library, and chrono does not convert to a
        // coarser tick implicitly, hence the cast.
        EXPECT_EQ(catalog_timestamp(time_point_cast<system_clock::duration>(c.instant)), c.expected)
            << c.zone;
    }
}
#endif

}  // namespace
}  // namespace kivo
