/*
 * Keeps the renderer's OpenGL entry points as one macro list and expands it twice: here into the
 * pointer members of RenderGl, and in RenderGl::load into one lookup per member. Because both come
 * from the same list, a function cannot be declared without also being looked up. The pointers
 * start null and load has to return true before anything is called through them. Many entries are
 * the direct state access calls, such as CreateTextures and NamedBufferData, which became core in
 * OpenGL 4.5; load reports failure when EGL gives no address for one of them.
 */
#pragma once
// Internal: the OpenGL entry points the renderer draws with, loaded through
// EGL. Called only inside native commands on the GPU device's thread.
#include <GL/glcorearb.h>

namespace tarn::render::detail {

// X is a macro the caller passes in, applied to a pointer type from glcorearb.h and the function's
// name without its gl prefix. X(PFNGLDEPTHMASKPROC, DepthMask) becomes a null member DepthMask in
// one expansion and a lookup of "glDepthMask" in the other. Keep type and name in step: load casts
// with reinterpret_cast, so a wrong type compiles and only shows when the call is made. Each line
// but the last needs its trailing backslash, and a // comment inside the list would swallow the
// entries after it. The order matters only in deciding which absent name load reports first.
#define TARN_RENDER_GL_FUNCTIONS(X)                                                                                    \
    X(PFNGLGETERRORPROC, GetError)                                                                                     \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                                               \
    X(PFNGLENABLEPROC, Enable)                                                                                         \
    X(PFNGLDISABLEPROC, Disable)                                                                                       \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                                                                   \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                                                                   \
    X(PFNGLCOLORMASKPROC, ColorMask)                                                                                   \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                                                   \
    X(PFNGLCULLFACEPROC, CullFace)                                                                                     \
    X(PFNGLFRONTFACEPROC, FrontFace)                                                                                   \
    X(PFNGLVIEWPORTPROC, Viewport)                                                                                     \
    X(PFNGLPOLYGONOFFSETPROC, PolygonOffset)                                                                           \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                                             \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                             \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                                           \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                               \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                                     \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                                             \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                                           \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                                             \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                               \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                             \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                                   \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                                           \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                                 \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                                 \
    X(PFNGLPROGRAMUNIFORM1IPROC, ProgramUniform1i)                                                                     \
    X(PFNGLPROGRAMUNIFORM1FPROC, ProgramUniform1f)                                                                     \
    X(PFNGLPROGRAMUNIFORM2FPROC, ProgramUniform2f)                                                                     \
    X(PFNGLPROGRAMUNIFORM4IPROC, ProgramUniform4i)                                                                     \
    X(PFNGLPROGRAMUNIFORM3FVPROC, ProgramUniform3fv)                                                                   \
    X(PFNGLPROGRAMUNIFORM4FVPROC, ProgramUniform4fv)                                                                   \
    X(PFNGLPROGRAMUNIFORMMATRIX3FVPROC, ProgramUniformMatrix3fv)                                                       \
    X(PFNGLPROGRAMUNIFORMMATRIX4FVPROC, ProgramUniformMatrix4fv)                                                       \
    X(PFNGLCREATEBUFFERSPROC, CreateBuffers)                                                                           \
    X(PFNGLNAMEDBUFFERDATAPROC, NamedBufferData)                                                                       \
    X(PFNGLNAMEDBUFFERSTORAGEPROC, NamedBufferStorage)                                                                 \
    X(PFNGLNAMEDBUFFERSUBDATAPROC, NamedBufferSubData)                                                                 \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                                           \
    X(PFNGLBINDBUFFERBASEPROC, BindBufferBase)                                                                         \
    X(PFNGLBINDBUFFERRANGEPROC, BindBufferRange)                                                                       \
    X(PFNGLCREATEVERTEXARRAYSPROC, CreateVertexArrays)                                                                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                                                 \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                                       \
    X(PFNGLVERTEXARRAYVERTEXBUFFERPROC, VertexArrayVertexBuffer)                                                       \
    X(PFNGLVERTEXARRAYELEMENTBUFFERPROC, VertexArrayElementBuffer)                                                     \
    X(PFNGLENABLEVERTEXARRAYATTRIBPROC, EnableVertexArrayAttrib)                                                       \
    X(PFNGLVERTEXARRAYATTRIBFORMATPROC, VertexArrayAttribFormat)                                                       \
    X(PFNGLVERTEXARRAYATTRIBIFORMATPROC, VertexArrayAttribIFormat)                                                     \
    X(PFNGLVERTEXARRAYATTRIBBINDINGPROC, VertexArrayAttribBinding)                                                     \
    X(PFNGLDRAWELEMENTSPROC, DrawElements)                                                                             \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                                                 \
    X(PFNGLCREATETEXTURESPROC, CreateTextures)                                                                         \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                                         \
    X(PFNGLTEXTURESTORAGE2DPROC, TextureStorage2D)                                                                     \
    X(PFNGLTEXTURESTORAGE3DPROC, TextureStorage3D)                                                                     \
    X(PFNGLTEXTURESTORAGE2DMULTISAMPLEPROC, TextureStorage2DMultisample)                                               \
    X(PFNGLTEXTURESUBIMAGE2DPROC, TextureSubImage2D)                                                                   \
    X(PFNGLTEXTURESUBIMAGE3DPROC, TextureSubImage3D)                                                                   \
    X(PFNGLTEXTUREPARAMETERIPROC, TextureParameteri)                                                                   \
    X(PFNGLGENERATETEXTUREMIPMAPPROC, GenerateTextureMipmap)                                                           \
    X(PFNGLBINDTEXTUREUNITPROC, BindTextureUnit)                                                                       \
    X(PFNGLBINDIMAGETEXTUREPROC, BindImageTexture)                                                                     \
    X(PFNGLBINDSAMPLERPROC, BindSampler)                                                                               \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                                               \
    X(PFNGLCREATEFRAMEBUFFERSPROC, CreateFramebuffers)                                                                 \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                                                 \
    X(PFNGLNAMEDFRAMEBUFFERTEXTUREPROC, NamedFramebufferTexture)                                                       \
    X(PFNGLNAMEDFRAMEBUFFERTEXTURELAYERPROC, NamedFramebufferTextureLayer)                                             \
    X(PFNGLNAMEDFRAMEBUFFERRENDERBUFFERPROC, NamedFramebufferRenderbuffer)                                             \
    X(PFNGLNAMEDFRAMEBUFFERDRAWBUFFERPROC, NamedFramebufferDrawBuffer)                                                 \
    X(PFNGLNAMEDFRAMEBUFFERREADBUFFERPROC, NamedFramebufferReadBuffer)                                                 \
    X(PFNGLCHECKNAMEDFRAMEBUFFERSTATUSPROC, CheckNamedFramebufferStatus)                                               \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                                       \
    X(PFNGLBLITNAMEDFRAMEBUFFERPROC, BlitNamedFramebuffer)                                                             \
    X(PFNGLCLEARNAMEDFRAMEBUFFERFVPROC, ClearNamedFramebufferfv)                                                       \
    X(PFNGLCREATERENDERBUFFERSPROC, CreateRenderbuffers)                                                               \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                                               \
    X(PFNGLNAMEDRENDERBUFFERSTORAGEMULTISAMPLEPROC, NamedRenderbufferStorageMultisample)                               \
    X(PFNGLDISPATCHCOMPUTEPROC, DispatchCompute)                                                                       \
    X(PFNGLMEMORYBARRIERPROC, MemoryBarrier)

// A plain table of addresses: it owns no GL object and no context, so destroying it releases
// nothing and copying it copies only pointers. When load fails, the entries listed before the
// missing one are already set, the missing one is null, and those after it keep what they held,
// which is null on a first load. Such a half-filled table must not be drawn with, since a call
// through a null member is undefined behaviour. With the members filled, a GL call reads as
// gl.Enable(...), which is why the renderer's helpers take a RenderGl reference, as Program::at
// does.
struct RenderGl {
// Takes type and name in the same order as the loader's macro, because the one list feeds both.
// The PFN names are typedefs, so putting the type before the name is a valid declaration even
// though each is a pointer to a function; a function-pointer type spelled out in full would not
// fit this form. The nullptr initialiser gives the members a defined value before load runs. The
// helper is undefined right after use so that it does not reach the files that include this
// header, while the list itself stays defined because render_gl.cpp expands it again.
#define TARN_RENDER_GL_MEMBER(type, name) type name = nullptr;
    // Passes the helper macro by its bare name; the list then applies it to each entry and the
    // result is a run of member declarations. The semicolons come from the helper, so none follows
    // here. To give the renderer another GL function, add one line to the list: the member and its
    // lookup both appear without an edit here or in load. Listing a function twice declares the
    // same member twice and stops the build, so a duplicate cannot slip through. Removing an entry
    // likewise breaks the build wherever that member is still called.
    TARN_RENDER_GL_FUNCTIONS(TARN_RENDER_GL_MEMBER)
#undef TARN_RENDER_GL_MEMBER

    // Resolves every entry point; false (with the missing name) when one is absent.
    bool load(const char** missing);
};

} // namespace tarn::render::detail
