/*
 * Runs a program on a pseudo-terminal and plays the person at the keyboard. Whatever the program
 * writes is gathered in m_output by read_some, which the waiting methods call until their text
 * appears, the output ends or their deadline passes. wait_for searches the raw bytes, while
 * wait_for_screen searches the screen rendered from them. wait_exit collects the exit status once
 * and keeps it, which also tells the destructor that no process is left to kill.
 */
#include "support/pty_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "support/environment.h"

extern char** environ;

namespace kivo::test {

namespace {

// Follows the shell's convention for signals: a program ended by SIGKILL (9) gives 137.
int decode_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv, const PtyOptions& options)
    : m_rows(options.rows), m_columns(options.columns) {
    // Both pointer arrays are built before the fork, so the child allocates nothing before exec.
    // They point into env and args, which must stay unchanged from here on.
    std::vector<std::string> env = environment_with(options.env);
    std::vector<char*> env_ptrs;
    for (auto& entry : env)
        env_ptrs.push_back(entry.data());
    env_ptrs.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs;
    for (auto& arg : args)
        arg_ptrs.push_back(arg.data());
    arg_ptrs.push_back(nullptr);

    winsize size{};
    size.ws_row = options.rows;
    size.ws_col = options.columns;
    m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (m_pid == 0) {
        if (options.cwd && ::chdir(options.cwd->c_str()) != 0) {
            ::_exit(126);
        }
        // Set before execvp, which searches the PATH found in environ, so a PATH given in the
        // options also decides which program runs.
        environ = env_ptrs.data();
        ::execvp(arg_ptrs[0], arg_ptrs.data());
        ::_exit(127);
    }
}

PtySession::~PtySession() {
    // Once wait_exit has reaped the child, its process id may belong to another process, so it is
    // signalled only while no status is known.
    if (m_pid > 0 && !m_exit_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_master >= 0) {
        ::close(m_master);
    }
}

// A write may take only part of the bytes, so the rest is sent in further rounds. After hang_up
// the bytes are dropped silently.
void PtySession::send(std::string_view bytes) {
    while (!bytes.empty() && m_master >= 0) {
        ssize_t count = ::write(m_master, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("writing to the pseudo-terminal failed");
        }
        bytes.remove_prefix(static_cast<size_t>(count));
    }
}

// True means that waiting may go on, not that something was read: a timeout and an interrupted
// call give true as well. Callers therefore check the deadline themselves.
bool PtySession::read_some(std::chrono::steady_clock::time_point deadline) {
    if (m_output_closed || m_master < 0) {
        return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{m_master, POLLIN, 0};
    // A negative timeout would make poll wait forever, so a deadline already past becomes 0.
    int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0) {
        return errno == EINTR;
    }
    if (ready == 0) {
        return true;
    }
    char buffer[4096];
    ssize_t count = ::read(m_master, buffer, sizeof buffer);
    if (count > 0) {
        m_output.append(buffer, static_cast<size_t>(count));
        return true;
    }
    if (count < 0 && errno == EINTR) {
        return true;
    }
    // EIO: every slave descriptor is closed, the program has ended.
    m_output_closed = true;
    return false;
}

bool PtySession::wait_for(std::string_view text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        size_t found = m_output.find(text, m_search_from);
        if (found != std::string::npos) {
            // The next search starts behind this match, so waiting twice for the same prompt needs
            // it to be printed twice.
            m_search_from = found + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline || !read_some(deadline)) {
            return false;
        }
    }
}

// Finds text only within one rendered line and only while it is still on the screen. It leaves the
// search position of wait_for alone.
bool PtySession::wait_for_screen(std::string_view text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        for (const std::string& line : screen()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline || !read_some(deadline)) {
            return false;
        }
    }
}

int PtySession::wait_exit(std::chrono::milliseconds limit) {
    if (m_exit_status) {
        return *m_exit_status;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Output is drained first, since a program blocked on a full terminal buffer would never get
    // to its exit.
    while (std::chrono::steady_clock::now() < deadline && read_some(deadline)) {
    }
    int status = 0;
    pid_t ended = 0;
    while (true) {
        ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended != 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        // The terminal closed but the program is still exiting.
        ::usleep(1000);
    }
    if (ended <= 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Storing -1 marks the killed child as reaped, so later calls return at once and the
        // destructor leaves it alone.
        m_exit_status = -1;
        return -1;
    }
    m_exit_status = decode_status(status);
    m_dumped_core = WIFSIGNALED(status) && WCOREDUMP(status);
    return *m_exit_status;
}

std::vector<std::string> PtySession::screen() const {
    return render_screen(m_output, m_rows, m_columns);
}

termios PtySession::settings() const {
    termios mode{};
    if (::tcgetattr(m_master, &mode) != 0) {
        throw std::runtime_error("tcgetattr on the pseudo-terminal failed");
    }
    return mode;
}

void PtySession::signal(int signal_number) {
    ::kill(m_pid, signal_number);
}

// Closing the master side makes the kernel send SIGHUP to the program's session, as when a
// terminal window is closed. Output received before stays searchable.
void PtySession::hang_up() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    m_output_closed = true;
}

}  // namespace kivo::test
