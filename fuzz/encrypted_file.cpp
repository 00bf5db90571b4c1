// The decryption of an encrypted copy on arbitrary bytes with a fixed password:
// every failure is one of the documented error texts, and the destination
// keeps its earlier content (no temporary file is left) unless the tag verified.
//
// Speed: an input that passes the header checks costs one Argon2id derivation
// (tens of milliseconds), so the fuzzer runs slowly past that point; the
// inputs before it (size, magic) run at full speed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "crypto/encrypted_file.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_previous = "content the destination held before";

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::abort();
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool is_documented_error(const std::string& text) {
    static constexpr std::string_view k_whole[] = {
        "Encrypted file is corrupted or too small",
        "Invalid file format: not a Kivo encrypted file",
    };
    static constexpr std::string_view k_prefixes[] = {
        "Failed to read encrypted file: ",
        "Argon2 key derivation failed: ",
        "AES-256-GCM decryption failed: check your password: ",
        "Failed to write decrypted file: ",
    };
    for (std::string_view whole : k_whole) {
        if (text == whole) {
            return true;
        }
    }
    for (std::string_view prefix : k_prefixes) {
        if (text.starts_with(prefix) && text.size() > prefix.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = kivo::fuzz::fresh_scratch_folder();
    const fs::path source = folder / "sealed";
    const fs::path destination = folder / "out";
    write_file(source, std::string_view(reinterpret_cast<const char*>(data), size));
    write_file(destination, k_previous);

    kivo::Status opened = kivo::decrypt_file(source, destination, "fuzz password");
    if (opened) {
        return 0;  // only a file sealed with this password gets here
    }
    if (!is_documented_error(opened.error())) {
        std::abort();
    }
    if (read_file(destination) != k_previous) {
        std::abort();  // written although the tag never verified
    }
    size_t entries = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) {
        ++entries;
    }
    if (entries != 2) {
        std::abort();  // a temporary file was left behind
    }
    return 0;
}
