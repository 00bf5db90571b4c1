// Where an off-site copy goes: an rclone remote ("name:path", from the
// person's own rclone configuration) or an absolute local path (an external
// disk). Kivo keeps no credential of its own: rclone reads its configuration
// (RCLONE_CONFIG honoured) itself.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kivo {

class RemoteLocation {
  public:
    // Error: "Off-site destination '{text}' is neither an rclone remote
    // (name:path) nor an absolute path".
    static Result<RemoteLocation> parse(std::string_view text);

    // The location as the person wrote it.
    const std::string& text() const { return m_text; }
    // The rclone argument for `relative` ('/'-separated) below the location.
    std::string join(std::string_view relative) const;

  private:
    explicit RemoteLocation(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

}  // namespace kivo
