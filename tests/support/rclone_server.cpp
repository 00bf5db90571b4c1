/*
 * Runs an rclone server as a child process for as long as an object lives. The constructor creates
 * the folder, takes a port from free_local_port, forks and execs rclone, then polls with accepts
 * until a connection succeeds. The destructor signals the child and reaps it. config_section
 * builds the client's side from the same port and credentials, and runs rclone once more to
 * obscure the password.
 */
#include "support/rclone_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace kivo::test {

namespace {

// Both the server's command line and config_section take the login from these two constants, so
// the two sides agree.
constexpr const char* k_user = "kivo";
constexpr const char* k_password = "kivo-test-password";

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

int free_local_port() {
    // Binding to port 0 makes the kernel pick an unused port, and getsockname reads back which one
    // it was.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

RcloneServer::RcloneServer(Kind kind, const std::filesystem::path& folder) : m_kind(kind) {
    std::filesystem::create_directories(folder);
    m_port = free_local_port();
    const std::string address = "127.0.0.1:" + std::to_string(m_port);
    std::vector<std::string> args = {
        "rclone",   "serve",     kind == Kind::webdav ? "webdav" : "sftp",
        "--addr",   address,     "--user",
        k_user,     "--pass",    k_password,
        "--config", "/dev/null", folder.string()};
    // The pair is inserted before the last element, so the folder stays the final argument.
    if (kind == Kind::sftp) {
        // rclone makes its host keys in its cache folder: beside the served
        // folder, never in the real home.
        args.insert(args.end() - 1,
                    {"--cache-dir", (folder.parent_path() / "sftp-cache").string()});
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        // execvp finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execvp("rclone", argv.data());
        ::_exit(127);
    }
    m_pid = pid;
    // Up to 200 tries 50 ms apart give the server about 10 seconds to start listening.
    for (int attempt = 0; attempt < 200 && !accepts(m_port); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(accepts(m_port)) << "rclone serve did not come up on " << address;
}

RcloneServer::~RcloneServer() {
    // A failed fork leaves m_pid at -1, and negating that would signal an unrelated process.
    if (m_pid > 0) {
        ::kill(-m_pid, SIGTERM);
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string RcloneServer::config_section(const std::string& remote_name) const {
    ProgramResult obscured = run_program({"rclone", "obscure", k_password});
    std::string pass = obscured.out;
    // The obscured password must fit on one line of the section, so the line ending rclone prints
    // is removed.
    while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) {
        pass.pop_back();
    }
    std::string text = "[" + remote_name + "]\n";
    if (m_kind == Kind::webdav) {
        text += "type = webdav\nurl = http://127.0.0.1:" + std::to_string(m_port) +
                "/\nvendor = other\n";
    } else {
        text += "type = sftp\nhost = 127.0.0.1\nport = " + std::to_string(m_port) + "\n";
    }
    text += "user = " + std::string(k_user) + "\npass = " + pass + "\n\n";
    return text;
}

}  // namespace kivo::test
