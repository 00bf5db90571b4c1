#include "platform/extended_path_form.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace kivo {
namespace {

TEST(FamiliarPathForm, DropsTheExtendedPrefixWhereThePathFitsTheClassicLimit) {
    struct Case {
        std::wstring path;
        std::wstring want;
    };
    const std::wstring long_folder(300, L'a');
    const Case cases[] = {
        {L"\\\\?\\C:\\Users\\me\\projekt-Ünï", L"C:\\Users\\me\\projekt-Ünï"},
        {L"\\\\?\\d:\\", L"d:\\"},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
        // Past the limit the extended form is the only one every call takes.
        {L"\\\\?\\C:\\" + long_folder, L"\\\\?\\C:\\" + long_folder},
        // 259 characters and the closing NUL fill the limit exactly.
        {L"\\\\?\\C:\\" + std::wstring(256, L'b'), L"C:\\" + std::wstring(256, L'b')},
        {L"\\\\?\\C:\\" + std::wstring(257, L'b'), L"\\\\?\\C:\\" + std::wstring(257, L'b')},
        // Volume paths have no familiar form.
        {L"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000000}\\x",
         L"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000000}\\x"},
        {L"\\\\?\\UNC\\", L"\\\\?\\UNC\\"},
        {L"C:\\already\\plain", L"C:\\already\\plain"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {L"", L""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(familiar_path_form(cases[i].path) == cases[i].want) << "case " << i;
    }
}

}  // namespace
}  // namespace kivo
