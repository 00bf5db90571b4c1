// A storage server on 127.0.0.1 for the off-site tests: `rclone serve webdav`
// or `rclone serve sftp` over a folder, on a free port, stopped with the
// object; and the rclone configuration file that names it. POSIX only.
#pragma once

#include <filesystem>
#include <string>

namespace kivo::test {

class RcloneServer {
  public:
    enum class Kind { webdav, sftp };

    // Serves `folder` (made when missing). A server that does not come up
    // fails the test.
    RcloneServer(Kind kind, const std::filesystem::path& folder);
    ~RcloneServer();
    RcloneServer(const RcloneServer&) = delete;
    RcloneServer& operator=(const RcloneServer&) = delete;

    int port() const { return m_port; }
    // The [section] of an rclone configuration file that reaches the server
    // under `remote_name`.
    std::string config_section(const std::string& remote_name) const;

  private:
    Kind m_kind;
    int m_port = 0;
    int m_pid = -1;
};

// A port on 127.0.0.1 that nothing listens on just now.
int free_local_port();

}  // namespace kivo::test
