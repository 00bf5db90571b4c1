// Operating-system errors as text: "{description} (os error {code})". This is the
// one place where errno values and GetLastError codes become words.
#pragma once

#include <string>
#include <system_error>

namespace kivo {

// The text of the calling thread's last OS error (errno / GetLastError()).
std::string last_os_error_text();

// The text of a given OS error code (an errno value / a Win32 error code). A
// code of 0 means a failure was reported after the code was lost or never
// set: it reads "Unknown failure (the system gave no error code)", never
// "Success (os error 0)".
std::string os_error_text(int code);

// What a code of 0 reads as.
inline constexpr const char* k_no_error_code_text =
    "Unknown failure (the system gave no error code)";

// The text of a std::error_code from the standard library's system calls.
std::string os_error_text(const std::error_code& ec);

}  // namespace kivo
