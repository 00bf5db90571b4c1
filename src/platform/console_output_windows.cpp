/*
 * Gives std::cout and std::cerr a stream buffer that writes straight to the Windows handles.
 * route_console_output flushes both streams and hands each to route, which swaps in a HandleBuffer
 * when the handle is usable. Characters gather in one pending string until it reaches 4096 bytes
 * or the stream is flushed. They then go out as UTF-16 to a console, or byte for byte to a file or
 * pipe.
 */
#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/console_output.h"
#include "platform/text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Older SDK headers lack this console mode flag.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace kivo {

namespace {

// The length of the complete UTF-8 sequences at the start of `bytes`: a
// character split across two writes waits for its last bytes. Invalid bytes
// are written as they are.
size_t complete_utf8_prefix(const std::string& bytes) {
    const std::string_view text = bytes;
    // A character cut short by the end starts in the last three bytes.
    size_t pos = text.size() > 3 ? text.size() - 3 : 0;
    // With "ab" and the first two bytes of a three-byte character, size is 4 and the walk starts
    // at 1. It steps over "b", finds the cut character at 2 and returns 2, so "ab" goes out and
    // two bytes wait.
    while (pos < text.size()) {
        Utf8Char next = decode_utf8(text.substr(pos));
        if (next.truncated) {
            return pos;
        }
        pos += next.length;
    }
    return text.size();
}

class HandleBuffer : public std::streambuf {
  public:
    explicit HandleBuffer(HANDLE handle) : m_handle(handle) {
        DWORD mode = 0;
        // GetConsoleMode succeeds only for a console handle, so its result tells a console from a
        // file or pipe.
        m_console = GetConsoleMode(handle, &mode) != 0;
        if (m_console) {
            SetConsoleMode(handle,
                           mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
    }

  protected:
    // No put area is ever set, so single characters arrive here one by one. An eof argument adds
    // nothing and still counts as success.
    int_type overflow(int_type ch) override {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            m_pending.push_back(traits_type::to_char_type(ch));
            if (m_pending.size() >= 4096) {
                write_out();
            }
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override {
        m_pending.append(data, static_cast<size_t>(count));
        if (m_pending.size() >= 4096) {
            write_out();
        }
        return count;
    }

    int sync() override { return write_out() ? 0 : -1; }

  private:
    bool write_out() {
        size_t count = m_console ? complete_utf8_prefix(m_pending) : m_pending.size();
        bool written = m_console ? write_console(count) : write_bytes(count);
        // The bytes go whether or not the write succeeded, so a broken handle cannot make the
        // buffer grow without end. On a console the start of a cut character stays for the next
        // write.
        m_pending.erase(0, count);
        return written;
    }

    bool write_console(size_t count) {
        // MultiByteToWideChar treats a length of zero as an error, and zero is normal here when
        // only part of a character is pending.
        if (count == 0) {
            return true;
        }
        // The first call only measures, the second converts. With flags 0, invalid bytes become
        // replacement characters instead of failing the call.
        int units =
            MultiByteToWideChar(CP_UTF8, 0, m_pending.data(), static_cast<int>(count), nullptr, 0);
        std::wstring wide(static_cast<size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, m_pending.data(), static_cast<int>(count), wide.data(),
                            units);
        const wchar_t* next = wide.data();
        DWORD left = static_cast<DWORD>(wide.size());
        // One call may take fewer units than offered, so the loop goes on from where it stopped.
        // Zero progress counts as failure, or the loop would never end.
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(m_handle, next, left, &written, nullptr) || written == 0) {
                return false;
            }
            next += written;
            left -= written;
        }
        return true;
    }

    bool write_bytes(size_t count) {
        const char* next = m_pending.data();
        while (count > 0) {
            DWORD written = 0;
            if (!WriteFile(m_handle, next, static_cast<DWORD>(count), &written, nullptr) ||
                written == 0) {
                return false;
            }
            next += written;
            count -= written;
        }
        return true;
    }

    HANDLE m_handle;
    bool m_console = false;
    std::string m_pending;
};

void route(std::ostream& stream, DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;  // no such stream: the C runtime's quiet default stays
    }
    // Never destroyed: the streams are flushed at exit, after static objects go.
    auto* buffer = new HandleBuffer(handle);
    stream.rdbuf(buffer);
}

}  // namespace

void route_console_output() {
    // Text still held by the old buffers must go out first, or it would appear after later output
    // or not at all.
    std::cout.flush();
    std::cerr.flush();
    route(std::cout, STD_OUTPUT_HANDLE);
    route(std::cerr, STD_ERROR_HANDLE);
}

}  // namespace kivo
