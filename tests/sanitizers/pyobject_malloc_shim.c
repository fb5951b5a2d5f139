/* Preloaded into the interpreter in the sanitizer tree.  The interpreter's
 * small-object allocator carves objects out of big arenas, so AddressSanitizer
 * sees neither their bounds nor their lifetime, and LeakSanitizer sees only
 * the arenas.  libpython calls these three through its PLT/GOT, so defining
 * them here routes every object through malloc, where the sanitizer
 * watches each one on its own. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

/* Same guards as the interpreter's own: sizes above PY_SSIZE_T_MAX fail,
 * and a zero-byte request still yields a unique pointer (realloc(p, 0)
 * would free p and return NULL, which the interpreter takes as failure). */
#define SHIM_SIZE_MAX ((size_t)PTRDIFF_MAX)

void* PyObject_Malloc(size_t size) {
    if (size > SHIM_SIZE_MAX) {
        return NULL;
    }
    return malloc(size ? size : 1);
}

void* PyObject_Realloc(void* block, size_t size) {
    if (size > SHIM_SIZE_MAX) {
        return NULL;
    }
    return realloc(block, size ? size : 1);
}

void PyObject_Free(void* block) {
    free(block);
}
