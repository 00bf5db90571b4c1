// The configuration reader on arbitrary text: it must answer with a record or
// one error line, and a record it accepted must survive being written and read
// back unchanged (what save_config writes is serialize_config's text).
//
// toml++ 3.3.0 has two faults of its own: a document of one "ü" reaches its
// "unreachable" marker, and a control character in a key trips a debug
// assertion. Debian ships the library as a release build, where both end in a
// parse error, so this target needs no exception for them; the seeds hold
// both inputs so that a change of library build shows up at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"

namespace {

bool same_repository(const kivo::RepositoryConfig& a, const kivo::RepositoryConfig& b) {
    return a.name == b.name && a.path == b.path && a.encrypt == b.encrypt &&
           a.one_way_sync == b.one_way_sync;
}

bool same_config(const kivo::AppConfig& a, const kivo::AppConfig& b) {
    if (a.target_dir != b.target_dir || a.global_exclude != b.global_exclude ||
        a.repositories.size() != b.repositories.size()) {
        return false;
    }
    for (size_t i = 0; i < a.repositories.size(); ++i) {
        if (!same_repository(a.repositories[i], b.repositories[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kivo::Result<kivo::AppConfig> first = kivo::parse_config(text);
    if (!first) {
        if (first.error().find('\n') != std::string::npos) {
            std::abort();  // an error is one line
        }
        return 0;
    }
    kivo::Result<std::string> written = kivo::serialize_config(first.value());
    if (!written) {
        return 0;  // a value that is not valid UTF-8 is refused, not written
    }
    kivo::Result<kivo::AppConfig> again = kivo::parse_config(written.value());
    if (!again || !same_config(first.value(), again.value())) {
        std::abort();
    }
    return 0;
}
