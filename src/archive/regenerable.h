// Folders and files that a tool makes again (virtual environments, caches,
// build folders, compiled artefacts): left out of a run unless the person
// keeps them. The one list of what counts, each entry with its reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A compiled-file name another kind of file shares (a ".obj" is a 3-D mesh as
// often as an object file): regenerable only beside C/C++ build files.
bool needs_cxx_build_beside(std::string_view file_name);

// A C/C++ source or build file (unit.c, CMakeLists.txt, app.vcxproj, Makefile).
bool is_cxx_build_file(std::string_view file_name);

// Django's `collectstatic` output: a folder of this name beside a manage.py.
inline constexpr std::string_view k_django_static_folder = "staticfiles";
inline constexpr std::string_view k_django_manage_file = "manage.py";
inline constexpr std::string_view k_django_static_reason = "Django collectstatic output";

// The files a configure script leaves in the folder it ran in.
bool is_configure_run_file(std::string_view file_name);
// An untracked F whose F.in git tracks, in a tree whose folder or one above
// holds a tracked configure script: what configure made of the template.
inline constexpr std::string_view k_configure_output_reason = "configure output";
inline constexpr std::string_view k_configure_scripts[] = {"configure", "configure.ac"};
// An untracked ELF or PE file in a folder where configure ran.
inline constexpr std::string_view k_built_executable_reason = "executable a build wrote";
// True when the first bytes of a file are an ELF or PE header.
bool is_executable_header(std::string_view head);

// An untracked X.js or X.d.ts beside a tracked X.ts or X.tsx, in a tree with
// a tsconfig.json: the TypeScript compiler's output.
inline constexpr std::string_view k_typescript_output_reason = "TypeScript output";
inline constexpr std::string_view k_typescript_config_file = "tsconfig.json";
// The sources ("X.ts", "X.tsx") that would compile to `file_name`; empty for
// names the compiler does not write.
std::vector<std::string> typescript_sources_of(std::string_view file_name);

}  // namespace kivo
