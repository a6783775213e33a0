/*
 * Keeps one list of function types and names and expands it wherever something must happen per
 * entry: here to declare the member pointers, and in load() to look them up. A new row therefore
 * adds both the member and its lookup, and the two cannot drift apart. The pointers start out
 * null, so load() has to succeed before one of them is called. Calls then go through an instance,
 * as in gl.Flush(), with the parameter types that the GL header declares for that function.
 */
#pragma once
// The OpenGL entry points the GPU layer uses, loaded through EGL at run time.
// Only the device's own GPU thread calls them (it owns the context).
#include <GL/glcorearb.h>

namespace tarn::gpu {

// X is a macro taking (type, name). The row (PFNGLFLUSHPROC, Flush) becomes a member Flush and a
// lookup of "glFlush", so the name drops the "gl" prefix but must otherwise match the GL spelling
// exactly. The type must belong to the same function: load() casts without a check, so a
// mismatched pair would compile and then call with the wrong signature. Each row but the last ends
// in a backslash, and a // comment inside the list would swallow the rows after it. Row order is
// also lookup order, which decides the missing name that gets reported.
#define TARN_GL_FUNCTIONS(X)                                                                                           \
    X(PFNGLGETSTRINGPROC, GetString)                                                                                   \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                                               \
    X(PFNGLGETINTEGERI_VPROC, GetIntegeri_v)                                                                           \
    X(PFNGLGETERRORPROC, GetError)                                                                                     \
    X(PFNGLFLUSHPROC, Flush)                                                                                           \
    X(PFNGLFINISHPROC, Finish)                                                                                         \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                                               \
    X(PFNGLCREATETEXTURESPROC, CreateTextures)                                                                         \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                                         \
    X(PFNGLTEXTURESTORAGE2DPROC, TextureStorage2D)                                                                     \
    X(PFNGLTEXTURESTORAGE3DPROC, TextureStorage3D)                                                                     \
    X(PFNGLTEXTURESTORAGE2DMULTISAMPLEPROC, TextureStorage2DMultisample)                                               \
    X(PFNGLCLEARTEXSUBIMAGEPROC, ClearTexSubImage)                                                                     \
    X(PFNGLTEXTURESUBIMAGE2DPROC, TextureSubImage2D)                                                                   \
    X(PFNGLTEXTURESUBIMAGE3DPROC, TextureSubImage3D)                                                                   \
    X(PFNGLGETTEXTURESUBIMAGEPROC, GetTextureSubImage)                                                                 \
    X(PFNGLTEXTUREPARAMETERIPROC, TextureParameteri)                                                                   \
    X(PFNGLBINDTEXTUREUNITPROC, BindTextureUnit)                                                                       \
    X(PFNGLBINDIMAGETEXTUREPROC, BindImageTexture)                                                                     \
    X(PFNGLCOPYIMAGESUBDATAPROC, CopyImageSubData)                                                                     \
    X(PFNGLCREATESAMPLERSPROC, CreateSamplers)                                                                         \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                                                                         \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                                                                   \
    X(PFNGLBINDSAMPLERPROC, BindSampler)                                                                               \
    X(PFNGLCREATEBUFFERSPROC, CreateBuffers)                                                                           \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                                           \
    X(PFNGLNAMEDBUFFERSTORAGEPROC, NamedBufferStorage)                                                                 \
    X(PFNGLNAMEDBUFFERDATAPROC, NamedBufferData)                                                                       \
    X(PFNGLMAPNAMEDBUFFERRANGEPROC, MapNamedBufferRange)                                                               \
    X(PFNGLUNMAPNAMEDBUFFERPROC, UnmapNamedBuffer)                                                                     \
    X(PFNGLCOPYNAMEDBUFFERSUBDATAPROC, CopyNamedBufferSubData)                                                         \
    X(PFNGLCLEARNAMEDBUFFERSUBDATAPROC, ClearNamedBufferSubData)                                                       \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                                                 \
    X(PFNGLBINDBUFFERRANGEPROC, BindBufferRange)                                                                       \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                                             \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                                             \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                             \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                                           \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                               \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                                     \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                                           \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                                           \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                                             \
    X(PFNGLDETACHSHADERPROC, DetachShader)                                                                             \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                               \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                             \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                                   \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                                 \
    X(PFNGLDISPATCHCOMPUTEPROC, DispatchCompute)                                                                       \
    X(PFNGLMEMORYBARRIERPROC, MemoryBarrier)                                                                           \
    X(PFNGLFENCESYNCPROC, FenceSync)                                                                                   \
    X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync)                                                                         \
    X(PFNGLDELETESYNCPROC, DeleteSync)                                                                                 \
    X(PFNGLGENQUERIESPROC, GenQueries)                                                                                 \
    X(PFNGLDELETEQUERIESPROC, DeleteQueries)                                                                           \
    X(PFNGLQUERYCOUNTERPROC, QueryCounter)                                                                             \
    X(PFNGLGETQUERYOBJECTUI64VPROC, GetQueryObjectui64v)

// A table of plain pointers that owns nothing: copying it copies the pointers, and there is
// nothing to release. When load() fails, the rows before the missing one are already set, the
// missing one is null, and the later ones keep their earlier value, which is null on a first load.
// A table whose load() returned false is thus only partly filled and must not be used for calls.
struct GlFunctions {
// The listed types are already pointer types, so no asterisk is needed here. The null initialiser
// gives an entry a defined value before load() runs; without it an unloaded pointer would be
// indeterminate.
#define TARN_GL_MEMBER(type, name) type name = nullptr;
    // Expands to one declaration per row, for example `PFNGLFINISHPROC Finish = nullptr;`. The
    // helper macro is undefined straight after so that it does not leak into files that include
    // this header, while the list macro stays defined because load() expands it again.
    TARN_GL_FUNCTIONS(TARN_GL_MEMBER)
#undef TARN_GL_MEMBER

    // Resolves every entry point; false (with the missing name) when one is absent.
    bool load(const char** missing);
};

} // namespace tarn::gpu
