#include "platform/terminal.h"

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/os_error.h"
#include "platform/text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Fallback for SDK headers that do not define these two console mode flags.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

namespace kivo {

namespace {

// Process-wide, because the console control handler (another thread) and the
// atexit hook need it.
DWORD g_saved_input_mode = 0;
DWORD g_saved_output_mode = 0;
// Is 1 from just before open() changes the modes until one caller has restored them; a LONG
// because the interlocked functions work on that type.
volatile LONG g_raw_active = 0;
volatile LONG g_cursor_hidden = 0;
// Counts the live guards: with two nested ones it goes 1, 2, 1, 0, and only the step to 0 restores
// the console.
int g_depth = 0;
bool g_hooks_installed = false;
// A key held down arrives once with a repeat count.
KeyPress g_repeated_key;
WORD g_repeats_left = 0;
// The first half of a character outside the Basic Multilingual Plane.
wchar_t g_high_surrogate = 0;

HANDLE input_handle() {
    return GetStdHandle(STD_INPUT_HANDLE);
}

HANDLE output_handle() {
    return GetStdHandle(STD_ERROR_HANDLE);
}

// GetConsoleMode fails for a file or a pipe, which is what tells a redirected stream from a
// console.
bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The exchange lets one caller through, so a control event on its own thread and a normal exit
// cannot both restore. Later calls return at once until open() sets the flag again.
void restore_now() {
    if (InterlockedExchange(&g_raw_active, 0) == 0) {
        return;
    }
    // Must come before the output mode is put back: the escape sequence works only while ANSI
    // processing is still on.
    if (InterlockedExchange(&g_cursor_hidden, 0) != 0) {
        DWORD written = 0;
        WriteConsoleW(output_handle(), L"\x1b[?25h", 6, &written, nullptr);
    }
    SetConsoleMode(input_handle(), g_saved_input_mode);
    SetConsoleMode(output_handle(), g_saved_output_mode);
}

void on_exit_restore() {
    restore_now();
}

// Ctrl-Break, closing the window, logoff, shutdown: restore, then let the
// default handler end the process.
BOOL WINAPI on_console_event(DWORD) {
    restore_now();
    return FALSE;
}

void leave_raw_mode() {
    if (g_depth > 0 && --g_depth == 0) {
        restore_now();
    }
}

// The UTF-16 units of one key as UTF-8, by the program's one conversion.
std::string utf8_of(const wchar_t* units, int count) {
    return utf16_to_utf8(std::u16string(units, units + count));
}

// Keys that only change what other keys mean.
bool is_modifier(WORD virtual_key) {
    switch (virtual_key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_LWIN:
        case VK_RWIN:
            return true;
        default:
            return false;
    }
}

// The key of one key event; none for events that are not keys by themselves
// (modifiers, the first half of a surrogate pair).
std::optional<KeyPress> decode(const KEY_EVENT_RECORD& event) {
    const wchar_t unit = event.uChar.UnicodeChar;
    if (!event.bKeyDown) {
        // A character composed with Alt and the numeric keypad arrives on the
        // release of Alt.
        if (event.wVirtualKeyCode == VK_MENU && unit != 0) {
            return KeyPress{KeyKind::Character, utf8_of(&unit, 1)};
        }
        return std::nullopt;
    }
    switch (event.wVirtualKeyCode) {
        case VK_UP:
            return KeyPress{KeyKind::Up, {}};
        case VK_DOWN:
            return KeyPress{KeyKind::Down, {}};
        case VK_RETURN:
            return KeyPress{KeyKind::Enter, {}};
        case VK_ESCAPE:
            return KeyPress{KeyKind::Esc, {}};
        case VK_BACK:
            return KeyPress{KeyKind::Backspace, {}};
        default:
            break;
    }
    if (is_modifier(event.wVirtualKeyCode)) {
        return std::nullopt;
    }
    if (unit == 0x03) {
        return KeyPress{KeyKind::CtrlC, {}};
    }
    if (unit == L' ') {
        return KeyPress{KeyKind::Space, {}};
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        g_high_surrogate = unit;
        return std::nullopt;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (g_high_surrogate == 0) {
            return KeyPress{KeyKind::Other, {}};
        }
        const wchar_t pair[2] = {g_high_surrogate, unit};
        g_high_surrogate = 0;
        return KeyPress{KeyKind::Character, utf8_of(pair, 2)};
    }
    g_high_surrogate = 0;
    if (unit < 0x20 || (unit >= 0x7F && unit < 0xA0)) {
        return KeyPress{KeyKind::Other, {}};
    }
    return KeyPress{KeyKind::Character, utf8_of(&unit, 1)};
}

// Whether decode() takes the event as a key, or as the first half of one;
// looks without decoding, so nothing is remembered.
bool starts_key(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT) {
        return false;
    }
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    if (!event.bKeyDown) {
        return event.wVirtualKeyCode == VK_MENU && event.uChar.UnicodeChar != 0;
    }
    return !is_modifier(event.wVirtualKeyCode);
}

bool is_enter_press(const INPUT_RECORD& record) {
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
           record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN;
}

}  // namespace

bool stdin_is_terminal() {
    return is_console(input_handle());
}

bool stderr_is_terminal() {
    return is_console(output_handle());
}

Result<RawTerminal> RawTerminal::open() {
    if (g_depth > 0) {
        ++g_depth;
        return RawTerminal();
    }
    DWORD input_mode = 0;
    DWORD output_mode = 0;
    if (!GetConsoleMode(input_handle(), &input_mode) ||
        !GetConsoleMode(output_handle(), &output_mode)) {
        return error(last_os_error_text());
    }
    // Registered once and left in place; between guards the hooks find g_raw_active at 0 and do
    // nothing.
    if (!g_hooks_installed) {
        std::atexit(on_exit_restore);
        SetConsoleCtrlHandler(on_console_event, TRUE);
        g_hooks_installed = true;
    }
    // The saved modes must be set before the flag is raised, and the flag before the modes change,
    // so that an event in between restores valid values.
    g_saved_input_mode = input_mode;
    g_saved_output_mode = output_mode;
    InterlockedExchange(&g_raw_active, 1);
    g_depth = 1;

    // Without processed input Ctrl-C arrives as a key instead of a signal.
    DWORD raw_input = input_mode & ~(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                     ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    // Virtual terminal input is cleared above so that arrows arrive as virtual key codes and not
    // as escape sequences; here ANSI sequences are switched on for output.
    DWORD ansi_output = output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    if (!SetConsoleMode(input_handle(), raw_input) ||
        !SetConsoleMode(output_handle(), ansi_output)) {
        // The text is taken first, since the restoring calls can overwrite the last error. Leaving
        // also undoes the input mode if only the output change failed.
        std::string text = last_os_error_text();
        leave_raw_mode();
        return error(text);
    }
    return RawTerminal();
}

// The source gives up its share, so the depth is counted down once per successful open(), however
// often the guard is moved.
RawTerminal::RawTerminal(RawTerminal&& other) noexcept : m_active(other.m_active) {
    other.m_active = false;
}

RawTerminal::~RawTerminal() {
    if (m_active) {
        leave_raw_mode();
    }
}

Result<KeyPress> RawTerminal::read_key() {
    if (g_repeats_left > 0) {
        --g_repeats_left;
        return g_repeated_key;
    }
    while (true) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (!ReadConsoleInputW(input_handle(), &record, 1, &count)) {
            return error(last_os_error_text());
        }
        // Mouse, focus and resize records come through the same queue and are skipped.
        if (count == 0 || record.EventType != KEY_EVENT) {
            continue;
        }
        std::optional<KeyPress> key = decode(record.Event.KeyEvent);
        if (!key) {
            continue;
        }
        // A repeat count of 3 returns the key now and leaves 2 for the next calls, which then do
        // not touch the console.
        if (record.Event.KeyEvent.bKeyDown && record.Event.KeyEvent.wRepeatCount > 1) {
            g_repeated_key = *key;
            g_repeats_left = record.Event.KeyEvent.wRepeatCount - 1;
        }
        return *key;
    }
}

Result<bool> RawTerminal::skip_enter(int timeout_ms) {
    if (g_repeats_left > 0) {
        // A key held down repeats before anything typed after it.
        if (g_repeated_key.kind != KeyKind::Enter) {
            return false;
        }
        --g_repeats_left;
        return true;
    }
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    while (true) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (!PeekConsoleInputW(input_handle(), &record, 1, &count)) {
            return error(last_os_error_text());
        }
        if (count == 0) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) {
                return false;
            }
            const DWORD waited =
                WaitForSingleObject(input_handle(), static_cast<DWORD>(deadline - now));
            if (waited == WAIT_FAILED) {
                return error(last_os_error_text());
            }
            if (waited == WAIT_TIMEOUT) {
                return false;
            }
            continue;
        }
        if (starts_key(record)) {
            if (!is_enter_press(record)) {
                return false;
            }
            auto enter = read_key();
            KIVO_TRY(enter);
            return true;
        }
        // The release of the key just read, a modifier, a focus or mouse event:
        // read_key would pass over it too.
        if (!ReadConsoleInputW(input_handle(), &record, 1, &count)) {
            return error(last_os_error_text());
        }
    }
}

Status RawTerminal::drop_typed_keys() {
    g_repeats_left = 0;
    g_high_surrogate = 0;
    if (!FlushConsoleInputBuffer(input_handle())) {
        return error(last_os_error_text());
    }
    return {};
}

Status RawTerminal::write(std::string_view text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text succeeds here.
    if (text.empty()) {
        return {};
    }
    // The first call only measures. The length is passed explicitly, so the text needs no
    // terminating zero and none is counted.
    int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) {
        return error(last_os_error_text());
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    const wchar_t* next = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    // WriteConsoleW may take fewer units than offered; the loop continues from where it stopped.
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(output_handle(), next, left, &written, nullptr)) {
            return error(last_os_error_text());
        }
        next += written;
        left -= written;
    }
    return {};
}

Status RawTerminal::set_cursor_visible(bool visible) {
    // Marked hidden before hiding, so that a console event in between still shows it.
    if (!visible) {
        InterlockedExchange(&g_cursor_hidden, 1);
    }
    Status written = write(visible ? "\x1b[?25h" : "\x1b[?25l");
    // If showing failed, the mark stays, so that restore_now() tries again.
    if (visible && written.ok()) {
        InterlockedExchange(&g_cursor_hidden, 0);
    }
    return written;
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(output_handle(), &info)) {
        // The window's edges are inclusive: columns 0 to 119 make 120. This is the visible window,
        // not the whole screen buffer.
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}

int terminal_rows() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(output_handle(), &info)) {
        return info.srWindow.Bottom - info.srWindow.Top + 1;
    }
    return 24;
}

}  // namespace kivo
