// Skips the rest of a test when it runs on Windows, with the reason; does
// nothing elsewhere.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define KIVO_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << reason
#else
#define KIVO_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif
