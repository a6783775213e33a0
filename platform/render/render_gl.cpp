/*
 * Fills the function-pointer table entry by entry through eglGetProcAddress, stopping at the first
 * name that resolves to null.
 */
#include "render/render_gl.h"

#include <EGL/egl.h>

namespace tarn::render::detail {

bool RenderGl::load(const char** missing) {
// #name turns the bare entry into text, so Enable is looked up as "glEnable". The literal outlives
// the call, so *missing stays readable afterwards.
#define TARN_RENDER_GL_LOAD(type, name)                                                                                \
    (name) = reinterpret_cast<type>(eglGetProcAddress("gl" #name));                                                    \
    if (!(name)) {                                                                                                     \
        if (missing) *missing = "gl" #name;                                                                            \
        return false;                                                                                                  \
    }
    TARN_RENDER_GL_FUNCTIONS(TARN_RENDER_GL_LOAD)
#undef TARN_RENDER_GL_LOAD
    return true;
}

} // namespace tarn::render::detail
