#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace kivo {

namespace {

using Clock = std::chrono::steady_clock;

// Closes the descriptor when it goes out of scope.
struct Fd {
    int value = -1;
    ~Fd() { reset(); }
    void reset() {
        if (value >= 0) {
            ::close(value);
            value = -1;
        }
    }
};

struct Pipe {
    Fd read;
    Fd write;
};

Status open_pipe(Pipe& pipe) {
    int fds[2];
    // Close-on-exec, so that a program started by another thread at the same
    // time does not keep our write end open (and our reader waiting).
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return error(last_os_error_text());
    }
    pipe.read.value = fds[0];
    pipe.write.value = fds[1];
    return {};
}

struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { ::posix_spawn_file_actions_init(&value); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&value); }
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { ::posix_spawnattr_init(&value); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&value); }
};

// "NAME=value" entries: this process's environment with the changes applied.
std::vector<std::string> changed_environment(const EnvironmentChanges& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string name(text.substr(0, text.find('=')));
        if (changes.find(name) == changes.end()) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

// Writes to the pipe without this process dying of SIGPIPE when the program
// has closed its end: the signal is blocked for this thread and a pending one
// taken back. Returns what write() returned.
ssize_t write_quietly(int fd, const char* data, size_t size) {
    sigset_t pipe_set;
    sigset_t old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t n = ::write(fd, data, size);
    int saved = errno;
    if (n < 0 && errno == EPIPE) {
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = saved;
    return n;
}

// Feeds standard input and reads both outputs until both are closed or the
// deadline passes; polling all of them keeps a program that fills one pipe
// while we wait on another from blocking for ever. False when the deadline
// passed first.
Result<bool> exchange(Pipe& in_pipe, Pipe& out_pipe, Pipe& err_pipe, const std::string& input,
                      std::optional<Clock::time_point> deadline, ProcessOutput& output,
                      const std::function<void(std::string_view)>& on_error_output) {
    char buffer[65536];
    size_t written = 0;
    while (out_pipe.read.value >= 0 || err_pipe.read.value >= 0) {
        pollfd fds[3];
        Fd* ends[3];
        std::string* targets[3];
        nfds_t count = 0;
        if (out_pipe.read.value >= 0) {
            fds[count] = {out_pipe.read.value, POLLIN, 0};
            ends[count] = &out_pipe.read;
            targets[count++] = &output.out;
        }
        if (err_pipe.read.value >= 0) {
            fds[count] = {err_pipe.read.value, POLLIN, 0};
            ends[count] = &err_pipe.read;
            targets[count++] = &output.err;
        }
        if (in_pipe.write.value >= 0) {
            fds[count] = {in_pipe.write.value, POLLOUT, 0};
            ends[count] = &in_pipe.write;
            targets[count++] = nullptr;
        }
        int timeout = -1;
        if (deadline) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error(last_os_error_text());
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (targets[i] == nullptr) {
                ssize_t n =
                    write_quietly(fds[i].fd, input.data() + written, input.size() - written);
                if (n > 0) {
                    written += static_cast<size_t>(n);
                }
                // A program that stops reading early just gets less.
                if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
                    ends[i]->reset();
                }
                continue;
            }
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                targets[i]->append(buffer, static_cast<size_t>(n));
                if (targets[i] == &output.err && on_error_output) {
                    on_error_output(std::string_view(buffer, static_cast<size_t>(n)));
                }
            } else if (n == 0 || errno != EINTR) {
                ends[i]->reset();
            }
        }
    }
    return true;
}

// After a kill: waits a little for the rest of the group to be gone, so that
// what it held (files, locks) is free when the call returns. Orphans that no
// one reaps stay in the group as zombies, hence the bound.
void wait_for_group_end(pid_t group) {
    const auto give_up = Clock::now() + std::chrono::seconds(2);
    while (::kill(-group, 0) == 0 && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
    const auto started = Clock::now();
    Pipe in_pipe;
    Pipe out_pipe;
    Pipe err_pipe;
    for (Pipe* pipe : {&out_pipe, &err_pipe}) {
        KIVO_TRY(open_pipe(*pipe));
    }
    if (!options.input.empty()) {
        KIVO_TRY(open_pipe(in_pipe));
        // A program that never reads must not stop us writing to the others.
        ::fcntl(in_pipe.write.value, F_SETFL, O_NONBLOCK);
    }

    FileActions actions;
    int prepared =
        in_pipe.read.value >= 0
            ? ::posix_spawn_file_actions_adddup2(&actions.value, in_pipe.read.value, 0)
            : ::posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    if (prepared == 0) {
        prepared = ::posix_spawn_file_actions_adddup2(&actions.value, out_pipe.write.value, 1);
    }
    if (prepared == 0) {
        prepared = ::posix_spawn_file_actions_adddup2(&actions.value, err_pipe.write.value, 2);
    }
    if (prepared == 0 && !options.working_folder.empty()) {
        prepared =
            ::posix_spawn_file_actions_addchdir_np(&actions.value, options.working_folder.c_str());
    }
    if (prepared != 0) {
        return error(os_error_text(prepared));
    }

    // The program starts with no blocked signals and the default SIGPIPE
    // action, whatever this process has set for itself. With a deadline it
    // leads a new session, so that its whole process group can be killed.
    SpawnAttributes attributes;
    sigset_t empty_set;
    sigset_t default_set;
    sigemptyset(&empty_set);
    sigemptyset(&default_set);
    sigaddset(&default_set, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes.value, &empty_set);
    ::posix_spawnattr_setsigdefault(&attributes.value, &default_set);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.deadline) {
        flags |= POSIX_SPAWN_SETSID;
    }
    ::posix_spawnattr_setflags(&attributes.value, flags);

    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (std::string& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_text =
        changed_environment(without_inherited_secrets(options.environment));
    std::vector<char*> env;
    for (std::string& entry : env_text) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, program.c_str(), &actions.value, &attributes.value,
                                 argv.data(), env.data());
    if (spawned != 0) {
        return error(os_error_text(spawned));
    }
    // Only the child holds these ends now: end of file arrives when it ends.
    in_pipe.read.reset();
    out_pipe.write.reset();
    err_pipe.write.reset();

    std::optional<Clock::time_point> deadline;
    if (options.deadline) {
        deadline = started + *options.deadline;
    }
    ProcessOutput output;
    Result<bool> in_time = exchange(in_pipe, out_pipe, err_pipe, options.input, deadline, output,
                                  options.on_error_output);
    const bool too_slow = in_time.ok() && !in_time.value();
    if (too_slow) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    // After a failed read the program must not block on a full pipe.
    in_pipe.write.reset();
    out_pipe.read.reset();
    err_pipe.read.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return error(last_os_error_text());
        }
    }
    KIVO_TRY(in_time);
    if (too_slow) {
        wait_for_group_end(pid);
        output.timed_out = true;
        output.exit_code = -1;
    } else if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.exit_code = 128 + WTERMSIG(status);
    } else {
        output.exit_code = -1;
    }
    return output;
}

}  // namespace kivo
