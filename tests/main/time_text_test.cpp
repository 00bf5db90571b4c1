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

TEST(TimeText, ShowsTheInstantInTheLocalZoneOfNow) {
    TimeZone zone("UTC0");
    struct Case {
        std::string timestamp;
        std::string shown;
    };
    const Case cases[] = {
        {"2024-03-01T14:05:09.123+01:00", "2024-03-01 13:05:09"},
        {"2024-03-01T14:05:09+00:00", "2024-03-01 14:05:09"},
        {"2024-01-01T00:15:00+01:00", "2023-12-31 23:15:00"},
        {"not a time", "not a time"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display_time(c.timestamp), c.shown) << c.timestamp;
    }
    EXPECT_EQ(display_time_of(1709298309), "2024-03-01 13:05:09");
}

TEST(TimeText, FollowsTheZoneTheSystemIsIn) {
    TimeZone zone("KIVO-02");
    EXPECT_EQ(display_time("2024-03-01T14:05:09+00:00"), "2024-03-01 16:05:09");
    EXPECT_EQ(display_time_of(1709298309), "2024-03-01 15:05:09");
}

}  // namespace
}  // namespace kivo
