#include "platform/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/os_error.h"
#include "platform/text.h"

namespace kivo {

namespace {

// How long to wait for the rest of an escape sequence before taking ESC as the
// Esc key. Terminals send a sequence in one go, so this only delays a lone Esc.
constexpr int k_escape_timeout_ms = 100;

constexpr int k_handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t k_signal_count = sizeof(k_handled_signals) / sizeof(k_handled_signals[0]);

// Process-wide, because the signal handlers and the atexit hook need it.
termios g_saved_mode{};
volatile sig_atomic_t g_raw_active = 0;
volatile sig_atomic_t g_cursor_hidden = 0;
int g_depth = 0;
bool g_atexit_registered = false;
struct sigaction g_old_actions[k_signal_count];
bool g_handler_installed[k_signal_count] = {};
// A byte read while looking for the end of an escape sequence that belongs to
// the next key.
int g_pending_byte = -1;

constexpr char k_show_cursor[] = "\x1b[?25h";

// Async-signal-safe: only write() and tcsetattr().
void restore_now() {
    if (g_raw_active == 0) {
        return;
    }
    if (g_cursor_hidden != 0) {
        ssize_t ignored = ::write(STDERR_FILENO, k_show_cursor, sizeof(k_show_cursor) - 1);
        (void)ignored;
        g_cursor_hidden = 0;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    g_raw_active = 0;
}

void on_exit_restore() {
    restore_now();
}

void on_fatal_signal(int signal_number) {
    int saved_errno = errno;
    restore_now();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    // Still blocked inside this handler: delivered with the default action on return.
    ::raise(signal_number);
    errno = saved_errno;
}

void install_handlers() {
    for (size_t i = 0; i < k_signal_count; ++i) {
        g_handler_installed[i] = false;
        struct sigaction old {};
        if (::sigaction(k_handled_signals[i], nullptr, &old) != 0) {
            continue;
        }
        // A signal the program was told to ignore (nohup) stays ignored.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        for (int other : k_handled_signals) {
            sigaddset(&action.sa_mask, other);
        }
        if (::sigaction(k_handled_signals[i], &action, &g_old_actions[i]) == 0) {
            g_handler_installed[i] = true;
        }
    }
}

void remove_handlers() {
    for (size_t i = 0; i < k_signal_count; ++i) {
        if (g_handler_installed[i]) {
            ::sigaction(k_handled_signals[i], &g_old_actions[i], nullptr);
            g_handler_installed[i] = false;
        }
    }
}

void leave_raw_mode() {
    if (g_depth == 0) {
        return;
    }
    if (--g_depth == 0) {
        restore_now();
        remove_handlers();
    }
}

// The next byte of input; none when `timeout_ms` (>= 0) passed without one.
Result<std::optional<unsigned char>> read_byte(int timeout_ms) {
    if (g_pending_byte >= 0) {
        auto byte = static_cast<unsigned char>(g_pending_byte);
        g_pending_byte = -1;
        return std::optional<unsigned char>(byte);
    }
    if (timeout_ms >= 0) {
        pollfd waiting{STDIN_FILENO, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            return error(last_os_error_text());
        }
        if (ready == 0) {
            return std::optional<unsigned char>();
        }
    }
    unsigned char byte = 0;
    ssize_t count;
    do {
        count = ::read(STDIN_FILENO, &byte, 1);
    } while (count < 0 && errno == EINTR);
    // A terminal that went away (hang-up, closed pseudo-terminal) reads as the
    // end of input or as EIO, depending on timing.
    if (count == 0 || (count < 0 && errno == EIO)) {
        return error("input closed");
    }
    if (count < 0) {
        return error(last_os_error_text());
    }
    return std::optional<unsigned char>(byte);
}

Result<KeyPress> decode_escape() {
    auto next = read_byte(k_escape_timeout_ms);
    KIVO_TRY(next);
    if (!*next) {
        return KeyPress{KeyKind::Esc, {}};
    }
    unsigned char introducer = **next;
    if (introducer != '[' && introducer != 'O') {
        // Esc followed quickly by another key: keep that key for the next read.
        g_pending_byte = introducer;
        return KeyPress{KeyKind::Esc, {}};
    }
    auto final_byte = read_byte(k_escape_timeout_ms);
    KIVO_TRY(final_byte);
    if (!*final_byte) {
        return KeyPress{KeyKind::Other, {}};
    }
    unsigned char byte = **final_byte;
    if (byte == 'A') {
        return KeyPress{KeyKind::Up, {}};
    }
    if (byte == 'B') {
        return KeyPress{KeyKind::Down, {}};
    }
    // Swallow the rest of a longer control sequence (parameters, then a final byte).
    if (introducer == '[') {
        while (byte < 0x40 || byte > 0x7E) {
            auto more = read_byte(k_escape_timeout_ms);
            KIVO_TRY(more);
            if (!*more) {
                break;
            }
            byte = **more;
        }
    }
    return KeyPress{KeyKind::Other, {}};
}

// A key that starts with a byte above ASCII: read to the end of its character.
Result<KeyPress> read_character(unsigned char lead) {
    std::string text(1, static_cast<char>(lead));
    Utf8Char read = decode_utf8(text);
    while (read.truncated) {
        auto next = read_byte(k_escape_timeout_ms);
        KIVO_TRY(next);
        if (!*next) {
            return KeyPress{KeyKind::Other, {}};
        }
        text.push_back(static_cast<char>(**next));
        read = decode_utf8(text);
    }
    if (read.length < text.size()) {
        // The byte that cut the sequence short starts the next key.
        g_pending_byte = static_cast<unsigned char>(text.back());
        return KeyPress{KeyKind::Other, {}};
    }
    // C1 control characters (U+0080..U+009F) are not text.
    if (!read.code || *read.code < 0xA0) {
        return KeyPress{KeyKind::Other, {}};
    }
    return KeyPress{KeyKind::Character, text};
}

}  // namespace

bool stdin_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

Result<RawTerminal> RawTerminal::open() {
    if (g_depth > 0) {
        ++g_depth;
        return RawTerminal();
    }
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
        return error(last_os_error_text());
    }
    if (!stderr_is_terminal()) {
        return error(os_error_text(ENOTTY));
    }
    if (!g_atexit_registered) {
        std::atexit(on_exit_restore);
        g_atexit_registered = true;
    }
    g_saved_mode = saved;
    install_handlers();
    g_raw_active = 1;
    g_depth = 1;

    termios raw = saved;
    raw.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        std::string text = last_os_error_text();
        leave_raw_mode();
        return error(text);
    }
    return RawTerminal();
}

RawTerminal::RawTerminal(RawTerminal&& other) noexcept : m_active(other.m_active) {
    other.m_active = false;
}

RawTerminal::~RawTerminal() {
    if (m_active) {
        leave_raw_mode();
    }
}

Result<KeyPress> RawTerminal::read_key() {
    auto first = read_byte(-1);
    KIVO_TRY(first);
    unsigned char byte = **first;
    switch (byte) {
        case 0x03:
            return KeyPress{KeyKind::CtrlC, {}};
        case '\r':
        case '\n':
            return KeyPress{KeyKind::Enter, {}};
        case ' ':
            return KeyPress{KeyKind::Space, {}};
        case 0x7F:
        case 0x08:
            return KeyPress{KeyKind::Backspace, {}};
        case 0x1B:
            return decode_escape();
        default:
            break;
    }
    if (byte < 0x20) {
        return KeyPress{KeyKind::Other, {}};
    }
    if (byte < 0x80) {
        return KeyPress{KeyKind::Character, std::string(1, static_cast<char>(byte))};
    }
    return read_character(byte);
}

Result<bool> RawTerminal::skip_enter(int timeout_ms) {
    auto next = read_byte(timeout_ms);
    KIVO_TRY(next);
    if (!*next) {
        return false;
    }
    const unsigned char byte = **next;
    if (byte == '\r' || byte == '\n') {
        return true;
    }
    // The first byte of another key: read_key decodes it, and whatever follows.
    g_pending_byte = byte;
    return false;
}

Status RawTerminal::drop_typed_keys() {
    g_pending_byte = -1;
    if (::tcflush(STDIN_FILENO, TCIFLUSH) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

Status RawTerminal::write(std::string_view text) {
    while (!text.empty()) {
        ssize_t count = ::write(STDERR_FILENO, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error(last_os_error_text());
        }
        text.remove_prefix(static_cast<size_t>(count));
    }
    return {};
}

Status RawTerminal::set_cursor_visible(bool visible) {
    // Marked hidden before hiding, so that a signal in between still shows it.
    if (!visible) {
        g_cursor_hidden = 1;
    }
    Status written = write(visible ? k_show_cursor : "\x1b[?25l");
    if (visible && written.ok()) {
        g_cursor_hidden = 0;
    }
    return written;
}

int terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

int terminal_rows() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
        return size.ws_row;
    }
    return 24;
}

}  // namespace kivo
