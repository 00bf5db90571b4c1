// Argon2id over the reference library (libargon2). Each thread keeps the
// working memory of its last derivation and lends it to the next one: mapping
// and faulting in a fresh 19 MiB for every file costs as much as a third of the
// derivation itself on a busy machine, and far more on some virtual machines.
#include <argon2.h>

#include <cstdlib>
#include <new>

#include "crypto/primitives.h"

namespace kivo {

namespace {

// The blocks are 1 KiB; cache-line alignment keeps them off line boundaries.
constexpr std::align_val_t k_arena_alignment{64};

// One thread's working memory, kept from derivation to derivation and freed
// when the thread ends. The library wipes it before it hands it back.
class Arena {
  public:
    Arena() = default;
    ~Arena() { release(); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    uint8_t* lend(size_t size) {
        if (m_lent) {
            return nullptr;  // derivations on one thread never overlap
        }
        if (size > m_size) {
            release();
            m_memory = static_cast<uint8_t*>(
                ::operator new(size, k_arena_alignment, std::nothrow));
            if (m_memory == nullptr) {
                return nullptr;
            }
            m_size = size;
        }
        m_lent = true;
        return m_memory;
    }

    void take_back() { m_lent = false; }

  private:
    void release() {
        ::operator delete(m_memory, k_arena_alignment);
        m_memory = nullptr;
        m_size = 0;
    }

    uint8_t* m_memory = nullptr;
    size_t m_size = 0;
    bool m_lent = false;
};

thread_local Arena t_arena;

int lend_arena(uint8_t** memory, size_t size) {
    *memory = t_arena.lend(size);
    return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

void take_back_arena(uint8_t*, size_t) {
    t_arena.take_back();
}

}  // namespace

Status argon2id(std::string_view password, const std::array<uint8_t, 16>& salt, uint32_t memory_kib,
                uint32_t passes, uint8_t* out, size_t out_size) {
    // The library reads these through non-const pointers but never writes them.
    static uint8_t empty = 0;
    argon2_context context{};
    context.out = out;
    context.outlen = static_cast<uint32_t>(out_size);
    context.pwd = password.empty()
                      ? &empty
                      : reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
    context.pwdlen = static_cast<uint32_t>(password.size());
    context.salt = const_cast<uint8_t*>(salt.data());
    context.saltlen = static_cast<uint32_t>(salt.size());
    context.t_cost = passes;
    context.m_cost = memory_kib;
    context.lanes = 1;
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = lend_arena;
    context.free_cbk = take_back_arena;
    context.flags = ARGON2_DEFAULT_FLAGS;
    if (password.size() > ARGON2_MAX_PWD_LENGTH) {
        return error(argon2_error_message(ARGON2_PWD_TOO_LONG));
    }
    if (out_size > ARGON2_MAX_OUTLEN) {
        return error(argon2_error_message(ARGON2_OUTPUT_TOO_LONG));
    }
    int result = argon2id_ctx(&context);
    if (result != ARGON2_OK) {
        return error(argon2_error_message(result));
    }
    return {};
}

}  // namespace kivo
