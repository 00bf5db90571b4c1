// Folders and files that a tool makes again (virtual environments, caches,
// build folders, compiled artefacts): left out of a run unless the person
// keeps them. The one list of what counts, each entry with its reason.
#pragma once

#include <optional>
#include <string_view>

namespace kivo {

// The signature a CACHEDIR.TAG begins with (Cache Directory Tagging).
inline constexpr std::string_view k_cachedir_signature =
    "Signature: 8a477f597d28d172789f06886806bc55";

// The marker files that make the folder holding them regenerable.
enum class RegenerableMarker { none, cachedir_tag, python_venv, cmake_build };

// The marker a regular file of this name is, or none. A CACHEDIR.TAG counts
// only once its content begins with the signature (see is_cachedir_tag).
RegenerableMarker regenerable_marker(std::string_view file_name);

// The reason given for a folder holding the marker.
std::string_view regenerable_marker_reason(RegenerableMarker marker);

// The reason a folder of this name is regenerable (tool output by name), or none.
std::optional<std::string_view> regenerable_folder_reason(std::string_view folder_name);

// The reason a file of this name is regenerable (a compiled artefact by its
// extension), or none.
std::optional<std::string_view> regenerable_file_reason(std::string_view file_name);

// True when the bytes of a CACHEDIR.TAG begin with the signature.
bool is_cachedir_tag(std::string_view content);

}  // namespace kivo
