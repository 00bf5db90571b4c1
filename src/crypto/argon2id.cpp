// Argon2id over the reference implementation (third_party/argon2), with the
// working memory of a derivation taken from a pool of the process and given
// back when it ends: mapping and faulting in a fresh 19 MiB region per call
// cost as much as the derivation itself and made its time swing, and memory
// kept per thread would grow with the threads rather than with the
// derivations running at once. The memory comes in large pages where the
// system grants them (see platform/working_memory.h).
#include <cstdint>
#include <mutex>
#include <vector>

#include "crypto/primitives.h"
#include "kivo_argon2.h"
#include "platform/working_memory.h"

namespace kivo {

namespace {

// The working memories no derivation is using: as many as ever ran at once,
// wiped and freed when the process ends.
class WorkingMemoryPool {
  public:
    WorkingMemoryPool() = default;
    WorkingMemoryPool(const WorkingMemoryPool&) = delete;
    WorkingMemoryPool& operator=(const WorkingMemoryPool&) = delete;
    ~WorkingMemoryPool() {
        for (const Region& region : m_idle) {
            wipe(region.data, region.size);
            release_working_memory(region.data, region.size);
        }
    }

    // `size` bytes: an idle region of that size, else a new one; null when
    // they cannot be had.
    uint8_t* take(size_t size) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < m_idle.size(); ++i) {
                if (m_idle[i].size == size) {
                    uint8_t* data = m_idle[i].data;
                    m_idle[i] = m_idle.back();
                    m_idle.pop_back();
                    return data;
                }
            }
        }
        return allocate_working_memory(size);
    }

    void give_back(uint8_t* data, size_t size) {
        if (data == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            m_idle.push_back({data, size});
        } catch (...) {
            wipe(data, size);
            release_working_memory(data, size);
        }
    }

  private:
    struct Region {
        uint8_t* data;
        size_t size;
    };

    std::mutex m_mutex;
    std::vector<Region> m_idle;
};

WorkingMemoryPool& pool() {
    static WorkingMemoryPool memories;
    return memories;
}

int lend_working_memory(uint8_t** memory, size_t size) {
    *memory = pool().take(size);
    return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

// Back to the pool, for the next derivation on any thread.
void keep_working_memory(uint8_t* memory, size_t size) {
    pool().give_back(memory, size);
}

}  // namespace

Status argon2id(std::string_view password, const std::array<uint8_t, 16>& salt, uint32_t memory_kib,
                uint32_t passes, uint8_t* out, size_t out_size) {
    // The library wipes all its working memory after every call; that pass
    // over 19 MiB costs about a tenth of a derivation, and the next derivation
    // to take the memory overwrites it anyway. It is wiped once, when the
    // process ends. Set once, before any derivation reads it.
    static const bool configured = [] {
        FLAG_clear_internal_memory = 0;
        return true;
    }();
    (void)configured;

    // The library counts in 32 bits.
    if (out_size > UINT32_MAX || password.size() > UINT32_MAX) {
        return error("invalid parameters");
    }
    argon2_context context{};
    context.out = out;
    context.outlen = static_cast<uint32_t>(out_size);
    // The library reads no byte of an empty password but wants a pointer.
    static const uint8_t k_nothing = 0;
    context.pwd = const_cast<uint8_t*>(
        password.empty() ? &k_nothing : reinterpret_cast<const uint8_t*>(password.data()));
    context.pwdlen = static_cast<uint32_t>(password.size());
    context.salt = const_cast<uint8_t*>(salt.data());
    context.saltlen = static_cast<uint32_t>(salt.size());
    context.t_cost = passes;
    context.m_cost = memory_kib;
    context.lanes = 1;
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = lend_working_memory;
    context.free_cbk = keep_working_memory;
    context.flags = ARGON2_DEFAULT_FLAGS;
    int result = argon2id_ctx(&context);
    if (result != ARGON2_OK) {
        return error(argon2_error_message(result));
    }
    return {};
}

}  // namespace kivo
