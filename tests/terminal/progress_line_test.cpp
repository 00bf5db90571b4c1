// The progress line: its text, and that it is drawn in place and wiped again
// only where it is drawn at all.
#include "terminal/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

namespace kivo {
namespace {

using std::chrono::seconds;

TEST(ProgressLine, TextCountsFilesAndBytes) {
    EXPECT_EQ(progress_text("alpha", ProgressCounts{1, 2, 1024, 4096}, seconds(2)),
              "alpha: 1/2 files, 1.0 KiB of 4.0 KiB, 512 B/s");
    EXPECT_EQ(progress_text("beta", ProgressCounts{0, 1200, 0, 0}, seconds(0)),
              "beta: 0/1,200 files, 0 B of 0 B, -");
}

TEST(ProgressLine, DisabledDrawsNothing) {
    std::ostringstream out;
    {
        ProgressLine line(out, false, "alpha");
        EXPECT_FALSE(line.enabled());
        line.update(ProgressCounts{1, 1, 10, 10});
    }
    EXPECT_EQ(out.str(), "");
}

TEST(ProgressLine, DrawsInPlaceAndWipesItselfAtTheEnd) {
    std::ostringstream out;
    {
        ProgressLine line(out, true, "alpha");
        EXPECT_TRUE(line.enabled());
        // The last file is drawn however soon it follows the first.
        line.update(ProgressCounts{1, 1, 10, 10});
        const std::string drawn = out.str();
        ASSERT_EQ(drawn.rfind("\ralpha: 1/1 files, 10 B of 10 B, ", 0), 0u) << drawn;
        EXPECT_EQ(drawn.find('\n'), std::string::npos);
        out.str("");
        line.clear();
        EXPECT_EQ(out.str(), "\r" + std::string(drawn.size() - 1, ' ') + "\r");
        out.str("");
    }
    // Wiped once: nothing more when it goes.
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kivo
