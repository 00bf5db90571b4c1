/*
 * Checks how timestamps are worded for display: moved into the zone the process is in, or left in
 * the offset the text carries, in both cases without fractions of a second and with Z written as
 * +00:00. The zone is process-wide state, so each test sets TZ through a guard object that has to
 * stay alive during the calls it covers. Text that is no full timestamp is expected back
 * unchanged.
 */
#include "main/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kivo {
namespace {

// The process's time zone for one test, restored after it.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        // The old value is copied because the pointer getenv returns may not survive the setenv
        // below. An unset TZ leaves m_old empty, so the destructor can unset it again instead of
        // setting it to an empty string.
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> m_old;
};

TEST(TimeText, ShowsTheInstantInTheLocalZoneWithItsOffset) {
    TimeZone zone("UTC0");
    struct Case {
        std::string timestamp;
        std::string shown;
    };
    const Case cases[] = {
        {"2024-03-01T14:05:09.123+01:00", "2024-03-01T13:05:09+00:00"},
        {"2024-03-01T14:05:09+00:00", "2024-03-01T14:05:09+00:00"},
        {"2024-01-01T00:15:00+01:00", "2023-12-31T23:15:00+00:00"},
        {"2024-03-01 14:05:09Z", "2024-03-01T14:05:09+00:00"},
        {"not a time", "not a time"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display_time(c.timestamp), c.shown) << c.timestamp;
    }
    EXPECT_EQ(display_time_of(1709298309), "2024-03-01T13:05:09+00:00");
}

TEST(TimeText, FollowsTheZoneTheSystemIsIn) {
    struct Case {
        const char* zone;
        std::string timestamp;  // 2024-03-01T14:05:09Z, written in another offset
        std::string shown;
    };
    // POSIX zone strings count westward: KIVO-02 lies two hours ahead of UTC, and KIVO+05:30 lies
    // behind it, so 14:05:09Z shows as 08:35:09-05:30.
    const Case cases[] = {
        {"KIVO-02", "2024-03-01T15:05:09+01:00", "2024-03-01T16:05:09+02:00"},
        {"KIVO+05:30", "2024-03-01T15:05:09+01:00", "2024-03-01T08:35:09-05:30"},
        // A zone with summer time: the offset of the instant, not of now.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-01T14:05:09Z", "2024-03-01T15:05:09+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-07-01T14:05:09Z", "2024-07-01T16:05:09+02:00"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so one zone is undone before the next is set.
        TimeZone zone(c.zone);
        EXPECT_EQ(display_time(c.timestamp), c.shown) << c.zone << " " << c.timestamp;
    }
    TimeZone zone("KIVO-02");
    EXPECT_EQ(display_time_of(1709298309), "2024-03-01T15:05:09+02:00");
}

// The status report's form: the text's own offset, whatever the zone.
TEST(TimeText, InItsOffsetKeepsTheOffsetTheTextCarries) {
    TimeZone zone("KIVO-02");
    EXPECT_EQ(display_time_in_its_offset("2024-03-01T14:05:09.25-07:00"),
              "2024-03-01T14:05:09-07:00");
    EXPECT_EQ(display_time_in_its_offset("2024-03-01T14:05:09Z"), "2024-03-01T14:05:09+00:00");
    EXPECT_EQ(display_time_in_its_offset("14:05"), "14:05");
}

}  // namespace
}  // namespace kivo
