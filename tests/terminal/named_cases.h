// The prompt tests' tables: each case is its name, in gtest's messages (with
// `using test::PrintTo;` where the case types are, so gtest finds it) and as
// its test's name (INSTANTIATE_TEST_SUITE_P(..., case_name)).
#pragma once

#include <ostream>
#include <string>

namespace kivo::test {

template <typename Case>
requires requires(const Case& c) {
    std::string(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };

}  // namespace kivo::test
