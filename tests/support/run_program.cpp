#include "support/run_program.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/environment.h"

extern char** environ;

namespace kivo::test {

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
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

    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        for (int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            ::close(fd);
        }
        // A fresh session: the child has no controlling terminal.
        ::setsid();
        if (options.cwd && ::chdir(options.cwd->c_str()) != 0) {
            ::_exit(126);
        }
        environ = env_ptrs.data();
        ::execvp(arg_ptrs[0], arg_ptrs.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    ProgramResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (options.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    bool too_slow = false;
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (out_fd >= 0)
            fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0)
            fds[count++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0)
            fds[count++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int ready = left.count() > 0 ? ::poll(fds, count, static_cast<int>(left.count())) : 0;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            too_slow = true;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t n =
                    ::write(in_fd, options.input.data() + written, options.input.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                if (n < 0 || written == options.input.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[8192];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            std::string& target = fds[i].fd == out_fd ? result.out : result.err;
            if (n > 0) {
                target.append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (too_slow) {
        // The child leads its own session: its whole process group goes.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (too_slow) {
        ADD_FAILURE() << "'" << argv[0] << "' did not end within " << options.deadline.count()
                      << " ms and was killed; its output so far:\n"
                      << result.out << result.err;
        result.exit_code = -1;
        return result;
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

std::string kivo_binary() {
    return KIVO_BINARY;
}

ProgramResult run_kivo(const std::filesystem::path& home, const std::vector<std::string>& args,
                       ProgramOptions options) {
    std::vector<std::string> argv{kivo_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    options.env.emplace("HOME", home.string());
    return run_program(argv, options);
}

}  // namespace kivo::test
