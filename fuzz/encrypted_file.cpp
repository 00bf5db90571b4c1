// The decryption of an encrypted copy on arbitrary bytes with a fixed password:
// every failure is the one error text those bytes call for, and the
// destination keeps its earlier content (no temporary file is left) unless the
// tag verified.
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

// The one answer the format allows for these bytes, as long as reading and
// writing work (they do in the fresh scratch folder): the size is checked
// before the magic, and everything past the magic fails alike.
bool is_expected_error(std::string_view input, const std::string& text) {
    constexpr size_t k_header_size = 4 + 16 + 12;
    if (input.size() < k_header_size) {
        return text == "Encrypted file is corrupted or too small";
    }
    if (!input.starts_with("KIVO")) {
        return text == "Invalid file format: not a Kivo encrypted file";
    }
    constexpr std::string_view k_tag_failed =
        "AES-256-GCM decryption failed: check your password: ";
    return text.starts_with(k_tag_failed) && text.size() > k_tag_failed.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = kivo::fuzz::fresh_scratch_folder();
    const fs::path source = folder / "sealed";
    const fs::path destination = folder / "out";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    write_file(source, input);
    write_file(destination, k_previous);

    kivo::Status opened = kivo::decrypt_file(source, destination, "fuzz password");
    if (opened) {
        return 0;  // only a file sealed with this password gets here
    }
    if (!is_expected_error(input, opened.error())) {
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
