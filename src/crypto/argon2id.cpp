// Argon2id over the reference implementation (third_party/argon2), with each
// thread's working memory allocated once and lent to every derivation on that
// thread: mapping and faulting in a fresh 19 MiB region per call cost as much as
// the derivation itself and made its time swing. The memory comes in large
// pages where the system grants them (see platform/working_memory.h).
#include <cstdint>

#include "crypto/primitives.h"
#include "kivo_argon2.h"
#include "platform/thread_slot.h"
#include "platform/working_memory.h"

namespace kivo {

namespace {

// One thread's working memory; wiped and freed when the thread ends (the main
// thread's goes with the process).
class WorkingMemory {
  public:
    WorkingMemory() = default;
    WorkingMemory(const WorkingMemory&) = delete;
    WorkingMemory& operator=(const WorkingMemory&) = delete;
    ~WorkingMemory() { release(); }

    // At least `size` bytes, null when they cannot be had.
    uint8_t* lend(size_t size) {
        if (size > m_size) {
            release();
            m_data = allocate_working_memory(size);
            m_size = m_data == nullptr ? 0 : size;
        }
        return m_data;
    }

  private:
    void release() {
        if (m_data != nullptr) {
            wipe(m_data, m_size);
            release_working_memory(m_data, m_size);
            m_data = nullptr;
            m_size = 0;
        }
    }

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

int lend_working_memory(uint8_t** memory, size_t size) {
    static ThreadOwned<WorkingMemory> per_thread;
    WorkingMemory* working = per_thread.get();
    *memory = working == nullptr ? nullptr : working->lend(size);
    return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

// The memory stays with the thread for its next derivation.
void keep_working_memory(uint8_t*, size_t) {}

}  // namespace

Status argon2id(std::string_view password, const std::array<uint8_t, 16>& salt, uint32_t memory_kib,
                uint32_t passes, uint8_t* out, size_t out_size) {
    // The library wipes all its working memory after every call; that pass
    // over 19 MiB costs about a tenth of a derivation, and the next call on the
    // thread overwrites the memory anyway. It is wiped once, when a worker
    // thread ends. Set once, before any derivation reads it.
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
