// Times one Argon2id derivation with kivo's parameters (19456 KiB, 2 passes,
// one lane, 32 bytes) four ways and checks that all give the same bytes:
//   sodium  libsodium's crypto_pwhash (maps fresh memory for every call)
//   fresh   the system's libargon2, memory allocated and freed for every call
//   kept    the system's libargon2, one buffer lent to every call
//   kivo    kivo's own argon2id: the bundled reference code with its SIMD
//           variant picked at run time, the thread's memory kept between calls
// Prints "name fastest_ms median_ms" per way; the fastest of all is the floor
// of one encrypted file.
//
// `argon2_time --kivo RUNS` times kivo's way alone ("fastest_ms median_ms").
// `argon2_time --derive COUNT` derives COUNT keys with kivo's
// derivation on every core at once and exits: an encrypted run that did
// nothing but derive its files' keys, to be timed beside the real runs. Where
// the cores share a cache smaller than their working memories together, or
// other guests load the machine, derivations side by side each take longer
// than one alone, and no run on every core can beat this.
//
// build (BUILD is a release build of kivo; bench/run does this):
//   g++ -O2 -std=c++20 -I src argon2_time.cpp BUILD/libkivo_crypto.a
//       BUILD/third_party/argon2/libkivo_argon2.a BUILD/libkivo_platform.a
//       -largon2 -lsodium -lcrypto
#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "crypto/primitives.h"

namespace {

constexpr uint32_t k_memory_kib = 19456;
constexpr uint32_t k_passes = 2;
const char k_password[] = "bench-password";
const uint8_t k_salt[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                            '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

std::vector<uint8_t> g_kept(size_t{k_memory_kib} * 1024);

int lend_kept(uint8_t** memory, size_t size) {
    *memory = size <= g_kept.size() ? g_kept.data() : nullptr;
    return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

void keep(uint8_t*, size_t) {}

bool libargon2(uint8_t* out, bool kept) {
    argon2_context context{};
    context.out = out;
    context.outlen = 32;
    context.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(k_password));
    context.pwdlen = sizeof k_password - 1;
    context.salt = const_cast<uint8_t*>(k_salt);
    context.saltlen = sizeof k_salt;
    context.t_cost = k_passes;
    context.m_cost = k_memory_kib;
    context.lanes = 1;
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    if (kept) {
        context.allocate_cbk = lend_kept;
        context.free_cbk = keep;
    }
    return argon2id_ctx(&context) == ARGON2_OK;
}

bool sodium(uint8_t* out) {
    return crypto_pwhash(out, 32, k_password, sizeof k_password - 1, k_salt, k_passes,
                         size_t{k_memory_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

bool kivo_argon2id(uint8_t* out) {
    std::array<uint8_t, 16> salt;
    std::memcpy(salt.data(), k_salt, salt.size());
    return kivo::argon2id(std::string_view(k_password, sizeof k_password - 1), salt, k_memory_kib,
                          k_passes, out, 32)
        .ok();
}

// Fastest and median milliseconds of `runs` calls.
std::pair<double, double> time_calls(int runs, const std::function<bool()>& call) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!call()) {
            std::fprintf(stderr, "derivation failed\n");
            std::exit(1);
        }
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        samples.push_back(took.count());
    }
    std::sort(samples.begin(), samples.end());
    return {samples.front(), samples[samples.size() / 2]};
}

// Derives `count` keys on one thread per core, each thread taking the next
// key until none is left; false when a derivation failed.
bool derive_on_every_core(size_t count) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < cores; ++t) {
        workers.emplace_back([&] {
            uint8_t out[32];
            while (next.fetch_add(1) < count) {
                if (!kivo_argon2id(out)) {
                    failed = true;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return !failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--derive") == 0) {
        return derive_on_every_core(std::strtoull(argv[2], nullptr, 10)) ? 0 : 1;
    }
    if (argc > 2 && std::strcmp(argv[1], "--kivo") == 0) {
        uint8_t out[32];
        auto [fastest, median] = time_calls(std::atoi(argv[2]), [&] { return kivo_argon2id(out); });
        std::printf("%.2f %.2f\n", fastest, median);
        return 0;
    }
    int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    if (sodium_init() < 0) {
        return 1;
    }
    uint8_t a[32], b[32], c[32], d[32];
    if (!sodium(a) || !libargon2(b, false) || !libargon2(c, true) || !kivo_argon2id(d) ||
        std::memcmp(a, b, 32) != 0 || std::memcmp(a, c, 32) != 0 || std::memcmp(a, d, 32) != 0) {
        std::fprintf(stderr, "the libraries disagree\n");
        return 1;
    }
    struct Way {
        const char* name;
        std::function<bool()> call;
    };
    Way ways[] = {{"sodium", [&] { return sodium(a); }},
                  {"fresh", [&] { return libargon2(b, false); }},
                  {"kept", [&] { return libargon2(c, true); }},
                  {"kivo", [&] { return kivo_argon2id(d); }}};
    for (const Way& way : ways) {
        auto [fastest, median] = time_calls(runs, way.call);
        std::printf("%s %.2f %.2f\n", way.name, fastest, median);
    }
    return 0;
}
