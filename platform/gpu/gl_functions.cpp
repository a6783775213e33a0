/*
 * Looks up each listed GL function by its "gl" name through EGL and stores the pointer in the
 * member of the same name, stopping at the first one not found.
 */
#include "gpu/gl_functions.h"

#include <EGL/egl.h>

namespace tarn::gpu {

// `missing` may be null. It is written only on failure and points to a string literal, so the
// caller never frees it.
bool GlFunctions::load(const char** missing) {
// `name` is a member's name pasted in, not an expression to parenthesise.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TARN_GL_LOAD(type, name)                                                                                       \
    name = reinterpret_cast<type>(eglGetProcAddress("gl" #name));                                                      \
    if (!name) {                                                                                                       \
        if (missing) *missing = "gl" #name;                                                                            \
        return false;                                                                                                  \
    }
    // Each row returns early by itself, so reaching the end means no pointer is null.
    TARN_GL_FUNCTIONS(TARN_GL_LOAD)
#undef TARN_GL_LOAD
    // NOLINTEND(bugprone-macro-parentheses)
    return true;
}

} // namespace tarn::gpu
