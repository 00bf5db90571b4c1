/* Gives every external symbol of this copy of Argon2 a kivo_a2_ prefix, so
   that it can be linked next to libsodium (whose static build has its own
   initialize, finalize, fill_memory_blocks, ...) and next to the system's
   libargon2 in the benchmark. Forced into every file of the library by the
   build; code that calls the library includes kivo_argon2.h, which includes
   this first. */
#ifndef KIVO_ARGON2_NAMES_H
#define KIVO_ARGON2_NAMES_H

#define FLAG_clear_internal_memory kivo_a2_FLAG_clear_internal_memory
#define allocate_memory kivo_a2_allocate_memory
#define argon2_ctx kivo_a2_argon2_ctx
#define argon2_encodedlen kivo_a2_argon2_encodedlen
#define argon2_error_message kivo_a2_argon2_error_message
#define argon2_hash kivo_a2_argon2_hash
#define argon2_type2string kivo_a2_argon2_type2string
#define argon2_verify kivo_a2_argon2_verify
#define argon2_verify_ctx kivo_a2_argon2_verify_ctx
#define argon2d_ctx kivo_a2_argon2d_ctx
#define argon2d_hash_encoded kivo_a2_argon2d_hash_encoded
#define argon2d_hash_raw kivo_a2_argon2d_hash_raw
#define argon2d_verify kivo_a2_argon2d_verify
#define argon2d_verify_ctx kivo_a2_argon2d_verify_ctx
#define argon2i_ctx kivo_a2_argon2i_ctx
#define argon2i_hash_encoded kivo_a2_argon2i_hash_encoded
#define argon2i_hash_raw kivo_a2_argon2i_hash_raw
#define argon2i_verify kivo_a2_argon2i_verify
#define argon2i_verify_ctx kivo_a2_argon2i_verify_ctx
#define argon2id_ctx kivo_a2_argon2id_ctx
#define argon2id_hash_encoded kivo_a2_argon2id_hash_encoded
#define argon2id_hash_raw kivo_a2_argon2id_hash_raw
#define argon2id_verify kivo_a2_argon2id_verify
#define argon2id_verify_ctx kivo_a2_argon2id_verify_ctx
#define b64len kivo_a2_b64len
#define blake2b kivo_a2_blake2b
#define blake2b_final kivo_a2_blake2b_final
#define blake2b_init kivo_a2_blake2b_init
#define blake2b_init_key kivo_a2_blake2b_init_key
#define blake2b_init_param kivo_a2_blake2b_init_param
#define blake2b_long kivo_a2_blake2b_long
#define blake2b_update kivo_a2_blake2b_update
#define clear_internal_memory kivo_a2_clear_internal_memory
#define copy_block kivo_a2_copy_block
#define decode_string kivo_a2_decode_string
#define encode_string kivo_a2_encode_string
#define fill_first_blocks kivo_a2_fill_first_blocks
#define fill_memory_blocks kivo_a2_fill_memory_blocks
#define finalize kivo_a2_finalize
#define free_memory kivo_a2_free_memory
#define index_alpha kivo_a2_index_alpha
#define init_block_value kivo_a2_init_block_value
#define initial_hash kivo_a2_initial_hash
#define initialize kivo_a2_initialize
#define numlen kivo_a2_numlen
#define secure_wipe_memory kivo_a2_secure_wipe_memory
#define validate_inputs kivo_a2_validate_inputs
#define xor_block kivo_a2_xor_block

/* fill_segment is the one function with a SIMD body: each variant of opt.c
   is compiled under its own name (KIVO_ARGON2_FILL_SEGMENT), and
   fill_segment_dispatch.c provides kivo_a2_fill_segment, which picks one. */
#ifndef KIVO_ARGON2_FILL_SEGMENT
#define KIVO_ARGON2_FILL_SEGMENT kivo_a2_fill_segment
#endif
#define fill_segment KIVO_ARGON2_FILL_SEGMENT

#endif
