/*
 * Classifies file and folder names as output that a tool can make again, and gives the reason text
 * for each. Folder names are matched whole against one table and file names by their ending
 * against another, while marker files map to an enum value whose reason is looked up separately.
 * The remaining functions test names or leading bytes for evidence that a caller combines with
 * what else it finds in the folder. Nothing here touches the disk or keeps state, and name
 * comparisons are case-sensitive.
 */
#include "archive/regenerable.h"

#include <array>

namespace kivo {

namespace {

// Both views point at string literals, which live as long as the program, so a reason handed out
// from a table never dangles. An entry built from a temporary string would break that.
struct NamedReason {
    std::string_view name;
    std::string_view reason;
};

constexpr std::string_view k_python_cache = "Python bytecode cache";
constexpr std::string_view k_test_cache = "test tool cache";
constexpr std::string_view k_coverage = "coverage output";
constexpr std::string_view k_build_cache = "build tool cache";

// Tool output known by its folder name alone.
constexpr std::array k_folders{
    NamedReason{"__pycache__", k_python_cache},  NamedReason{".tox", "tox environments"},
    NamedReason{".nox", "nox environments"},     NamedReason{".pytest_cache", k_test_cache},
    NamedReason{".mypy_cache", k_test_cache},    NamedReason{".ruff_cache", k_test_cache},
    NamedReason{"coverage", k_coverage},         NamedReason{"htmlcov", k_coverage},
    NamedReason{".nyc_output", k_coverage},      NamedReason{".gradle", k_build_cache},
    NamedReason{".parcel-cache", k_build_cache}, NamedReason{".next", k_build_cache},
    NamedReason{".turbo", k_build_cache},
};

constexpr std::string_view k_compiled_python = "compiled Python";
constexpr std::string_view k_compiled_object = "compiled object";
constexpr std::string_view k_static_library = "static library";
constexpr std::string_view k_shared_library = "shared library";

// Compiled artefacts, by the extension that ends the name.
constexpr std::array k_extensions{
    NamedReason{".pyc", k_compiled_python},  NamedReason{".pyo", k_compiled_python},
    NamedReason{".o", k_compiled_object},    NamedReason{".obj", k_compiled_object},
    NamedReason{".lo", k_compiled_object},   NamedReason{".la", k_static_library},
    NamedReason{".a", k_static_library},     NamedReason{".so", k_shared_library},
    NamedReason{".dylib", k_shared_library}, NamedReason{".class", "compiled Java class"},
};

}  // namespace

RegenerableMarker regenerable_marker(std::string_view file_name) {
    if (file_name == "CACHEDIR.TAG") {
        return RegenerableMarker::cachedir_tag;
    }
    if (file_name == "pyvenv.cfg") {
        return RegenerableMarker::python_venv;
    }
    if (file_name == "CMakeCache.txt") {
        return RegenerableMarker::cmake_build;
    }
    return RegenerableMarker::none;
}

// The switch has no default, so a compiler that warns about unhandled enum values can point here
// when a marker is added. For none the result is an empty view, not a missing value.
std::string_view regenerable_marker_reason(RegenerableMarker marker) {
    switch (marker) {
        case RegenerableMarker::cachedir_tag:
            return "cache (CACHEDIR.TAG)";
        case RegenerableMarker::python_venv:
            return "Python virtual environment";
        case RegenerableMarker::cmake_build:
            return "CMake build folder";
        case RegenerableMarker::none:
            break;
    }
    return {};
}

std::optional<std::string_view> regenerable_folder_reason(std::string_view folder_name) {
    for (const NamedReason& entry : k_folders) {
        if (folder_name == entry.name) {
            return entry.reason;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> regenerable_file_reason(std::string_view file_name) {
    // The first matching entry wins. An ending must include its dot: "foo" does not match ".o",
    // while "foo.o" does.
    for (const NamedReason& entry : k_extensions) {
        // A name that is only the extension (".o") is a hidden file, not an artefact.
        if (file_name.size() > entry.name.size() && file_name.ends_with(entry.name)) {
            return entry.reason;
        }
    }
    // A versioned shared library: libz.so.1.2
    size_t versioned = file_name.find(".so.");
    // In "libz.so.1.2" the match is at position 4, so it counts as a shared library. Position 0,
    // as in ".so.1", has no library name before it and is refused. A plain "libz.so" was already
    // caught by the table.
    if (versioned != std::string_view::npos && versioned > 0) {
        return k_shared_library;
    }
    return std::nullopt;
}

bool is_cachedir_tag(std::string_view content) {
    // Only the start is compared, so text after the signature is allowed, and content shorter than
    // the signature gives false.
    return content.starts_with(k_cachedir_signature);
}

bool needs_cxx_build_beside(std::string_view file_name) {
    return file_name.ends_with(".obj");
}

bool is_cxx_build_file(std::string_view file_name) {
    if (file_name == "Makefile" || file_name == "CMakeLists.txt" || file_name == "meson.build") {
        return true;
    }
    for (std::string_view extension :
         {".c", ".cc", ".cpp", ".cxx", ".h", ".hpp", ".vcxproj", ".pdb", ".ilk"}) {
        // The size test keeps a file named just ".c" from counting as a source.
        if (file_name.size() > extension.size() && file_name.ends_with(extension)) {
            return true;
        }
    }
    return false;
}

bool is_configure_run_file(std::string_view file_name) {
    return file_name == "config.status" || file_name == "configure.log";
}

bool is_executable_header(std::string_view head) {
    // The E is written as \x45 because a hex escape takes every hex digit that follows: "\x7fE"
    // would be read as one oversized escape. The L is no hex digit and ends it.
    return head.starts_with("\x7f\x45LF") || head.starts_with("MZ");
}

std::vector<std::string> typescript_sources_of(std::string_view file_name) {
    std::string_view stem;
    // "a.d.ts" gives the stem "a" and so "a.ts" and "a.tsx". A bare ".d.ts" or ".js" has no stem
    // and gives an empty list.
    if (file_name.size() > 5 && file_name.ends_with(".d.ts")) {
        stem = file_name.substr(0, file_name.size() - 5);
    } else if (file_name.size() > 3 && file_name.ends_with(".js")) {
        stem = file_name.substr(0, file_name.size() - 3);
    } else {
        return {};
    }
    return {std::string(stem) + ".ts", std::string(stem) + ".tsx"};
}

}  // namespace kivo
