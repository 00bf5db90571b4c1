#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace kivo {

namespace {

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

// Reads both pipes until both are closed; polling both keeps a program that
// fills one pipe while we wait on the other from blocking for ever.
Status read_both(Pipe& out_pipe, Pipe& err_pipe, std::string& out, std::string& err) {
    char buffer[65536];
    while (out_pipe.read.value >= 0 || err_pipe.read.value >= 0) {
        pollfd fds[2];
        Pipe* pipes[2];
        std::string* targets[2];
        nfds_t count = 0;
        if (out_pipe.read.value >= 0) {
            fds[count] = {out_pipe.read.value, POLLIN, 0};
            pipes[count] = &out_pipe;
            targets[count++] = &out;
        }
        if (err_pipe.read.value >= 0) {
            fds[count] = {err_pipe.read.value, POLLIN, 0};
            pipes[count] = &err_pipe;
            targets[count++] = &err;
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error(last_os_error_text());
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                targets[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipes[i]->read.reset();
            }
        }
    }
    return {};
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& working_folder) {
    Pipe out_pipe;
    Pipe err_pipe;
    if (Status made = open_pipe(out_pipe); !made) {
        return error(made.error());
    }
    if (Status made = open_pipe(err_pipe); !made) {
        return error(made.error());
    }

    FileActions actions;
    int prepared = ::posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    if (prepared == 0) {
        prepared = ::posix_spawn_file_actions_adddup2(&actions.value, out_pipe.write.value, 1);
    }
    if (prepared == 0) {
        prepared = ::posix_spawn_file_actions_adddup2(&actions.value, err_pipe.write.value, 2);
    }
    if (prepared == 0 && !working_folder.empty()) {
        prepared = ::posix_spawn_file_actions_addchdir_np(&actions.value, working_folder.c_str());
    }
    if (prepared != 0) {
        return error(os_error_text(prepared));
    }

    // The program starts with no blocked signals and the default SIGPIPE
    // action, whatever this process has set for itself.
    SpawnAttributes attributes;
    sigset_t empty_set;
    sigset_t default_set;
    sigemptyset(&empty_set);
    sigemptyset(&default_set);
    sigaddset(&default_set, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes.value, &empty_set);
    ::posix_spawnattr_setsigdefault(&attributes.value, &default_set);
    ::posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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

    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, program.c_str(), &actions.value, &attributes.value,
                                 argv.data(), environ);
    if (spawned != 0) {
        return error(os_error_text(spawned));
    }
    // Only the child holds the write ends now: end of file arrives when it ends.
    out_pipe.write.reset();
    err_pipe.write.reset();

    ProcessOutput output;
    Status read = read_both(out_pipe, err_pipe, output.out, output.err);
    // After a failed read the program must not block on a full pipe.
    out_pipe.read.reset();
    err_pipe.read.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return error(last_os_error_text());
        }
    }
    if (!read) {
        return error(read.error());
    }
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.exit_code = 128 + WTERMSIG(status);
    } else {
        output.exit_code = -1;
    }
    return output;
}

}  // namespace kivo
