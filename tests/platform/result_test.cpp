/*
 * Checks that Result and Status carry an error's kind and text, and that KIVO_TRY and
 * KIVO_TRY_ASSIGN return the first failure to the caller. The helpers form a chain for this:
 * sum_into calls check_busy and then parse_pair, which calls parse_digit for each digit.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kivo {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') {
        return error(ErrorKind::not_found, std::string("not a digit: ") + c);
    }
    return c - '0';
}

Status check_busy(bool busy) {
    if (busy) {
        return error(ErrorKind::busy, "held by another process");
    }
    return {};
}

// Two digits as a number, passing either failure up with its kind.
Result<int> parse_pair(const std::string& text) {
    // Short text needs no length check: indexing a string at its size gives '\0', which
    // parse_digit refuses, and empty text already fails here, before text[1] is read.
    KIVO_TRY_ASSIGN(const int tens, parse_digit(text[0]));
    KIVO_TRY_ASSIGN(int ones, parse_digit(text[1]));
    return tens * 10 + ones;
}

Status sum_into(const std::string& text, bool busy, int& sum) {
    KIVO_TRY(check_busy(busy));
    // Assigns to an existing variable instead of declaring one. On failure the function returns
    // before the assignment, so the caller's sum keeps its old value.
    KIVO_TRY_ASSIGN(sum, parse_pair(text));
    return {};
}

TEST(Result, AnErrorKeepsItsKindAndAPlainErrorIsOther) {
    Status plain = error("disk full");
    EXPECT_EQ(plain.kind(), ErrorKind::other);
    EXPECT_EQ(plain.error(), "disk full");

    Result<std::string> refused = error(ErrorKind::wrong_password, "refused");
    EXPECT_EQ(refused.kind(), ErrorKind::wrong_password);
    EXPECT_EQ(refused.error(), "refused");

    Result<std::string> value = std::string("fine");
    // A success also reports the kind other, so kind() cannot tell it from a plain error; ask ok()
    // first.
    EXPECT_EQ(value.kind(), ErrorKind::other);
    EXPECT_TRUE(Status().ok());
    EXPECT_EQ(Status().kind(), ErrorKind::other);
}

TEST(Result, TryPassesTheFirstFailureUpWithItsKind) {
    struct Case {
        std::string text;
        bool busy;
        ErrorKind kind;
        std::string error;  // empty: success
        int sum;
    };
    const Case cases[] = {
        {"42", false, ErrorKind::other, "", 42},
        {"x2", false, ErrorKind::not_found, "not a digit: x", -1},
        {"4y", false, ErrorKind::not_found, "not a digit: y", -1},
        // The first step stops the function before the second runs.
        {"x2", true, ErrorKind::busy, "held by another process", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (c.busy ? " busy" : ""));
        // parse_pair yields 0 to 99, so -1 proves that sum was not written.
        int sum = -1;
        Status outcome = sum_into(c.text, c.busy, sum);
        EXPECT_EQ(outcome.ok(), c.error.empty());
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(outcome.kind(), c.kind);
        EXPECT_EQ(sum, c.sum);
    }
}

Result<std::unique_ptr<int>> boxed(int value) {
    return std::make_unique<int>(value);
}

// A value that can only be moved is moved out, not copied.
Result<int> unbox(int value) {
    KIVO_TRY_ASSIGN(std::unique_ptr<int> box, boxed(value));
    KIVO_TRY_ASSIGN(auto again, boxed(*box + 1));
    return *again;
}

TEST(Result, TryAssignMovesTheValue) {
    Result<int> unboxed = unbox(6);
    ASSERT_TRUE(unboxed.ok());
    EXPECT_EQ(*unboxed, 7);
}

}  // namespace
}  // namespace kivo
