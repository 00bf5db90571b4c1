/* What kivo includes to call this copy of Argon2: the prefixed names, the
   library's own header, and the switch of its internal wipes. */
#ifndef KIVO_ARGON2_H
#define KIVO_ARGON2_H

#include "kivo_names.h"
#include "argon2.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Defined in core.c (1 by default): whether the library wipes its working
   memory and intermediate hashes before it frees them. */
extern int FLAG_clear_internal_memory;

#if defined(__cplusplus)
}
#endif

#endif
