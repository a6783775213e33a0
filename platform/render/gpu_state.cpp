/*
 * Owns the GL objects the renderer draws with: programs, vertex arrays, buffers, render targets
 * and the GPU copies of scene resources. setUp loads the entry points and makes the fixed objects;
 * after that mesh, texture, ibl and sceneProgram build an object at its first request and answer
 * later ones from a map. The ensure methods rebuild targets and arrays when what they hold no
 * longer fits the request. evict drops copies whose scene resource is gone, and releaseAll returns
 * everything to the state before setUp. All of this needs the GL context current on the calling
 * thread.
 */
#include "render/gpu_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/shader_sources.h"

namespace tarn::render::detail {

namespace {

// header: the #version line and the variant's defines, for sources without them.
std::string compile(RenderGl& gl, GLenum type, const char* source, GLuint& shader, const std::string& header) {
    // The caller owns the shader only when the returned text is empty; after a failure it is
    // already deleted and the name is back to 0.
    shader = gl.CreateShader(type);
    // GLSL wants #version before anything else, so the header goes in as the first of the two
    // strings, which GL joins in order.
    const char* parts[2] = {header.c_str(), source};
    if (header.empty())
        gl.ShaderSource(shader, 1, &source, nullptr);
    else
        gl.ShaderSource(shader, 2, parts, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return {};
    char log[2048] = {};
    gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
    gl.DeleteShader(shader);
    shader = 0;
    return std::string("shader did not compile: ") + log;
}

// Compiles the stages in order, stops at the first that fails and returns its log. program.name is
// set only when the link succeeds, so a failed program has nothing to delete.
std::string link(RenderGl& gl, Program& program, std::initializer_list<std::pair<GLenum, const char*>> stages,
                 const std::string& header = {}) {
    std::vector<GLuint> shaders;
    std::string error;
    for (const auto& [type, source] : stages) {
        GLuint s = 0;
        error = compile(gl, type, source, s, header);
        if (!error.empty()) break;
        shaders.push_back(s);
    }
    if (error.empty()) {
        program.name = gl.CreateProgram();
        for (GLuint s : shaders) gl.AttachShader(program.name, s);
        gl.LinkProgram(program.name);
        GLint ok = 0;
        gl.GetProgramiv(program.name, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            gl.GetProgramInfoLog(program.name, sizeof log, nullptr, log);
            error = std::string("program did not link: ") + log;
            gl.DeleteProgram(program.name);
            program.name = 0;
        }
    }
    // Runs on success and failure alike. A shader still attached to a program is merely marked
    // here and goes away with the program.
    for (GLuint s : shaders) gl.DeleteShader(s);
    return error;
}

// Turns a variant key into shader defines: the bits from kindShift up are the material kind as a
// number, the ones below are switches. Each switch is written out as 0 or 1, so the shader text
// can test it with #if.
std::string sceneHeader(unsigned key, int drawLights) {
    const auto on = [key](unsigned bit) { return (key & bit) != 0 ? "1\n" : "0\n"; };
    std::string h = "#version 450 core\n#define KIND " + std::to_string(key >> variant::kindShift) + "\n";
    // Held at 1 or more even when setUp arrives at 0, because GLSL allows no array of length zero.
    h += "#define DRAW_LIGHTS " + std::to_string(std::max(drawLights, 1)) + "\n";
    h += std::string("#define BASE_TEX ") + on(variant::baseTexture);
    h += std::string("#define ROUGH_TEX ") + on(variant::roughnessTexture);
    h += std::string("#define METAL_TEX ") + on(variant::metallicTexture);
    h += std::string("#define NORMAL_TEX ") + on(variant::normalTexture);
    h += std::string("#define EMISSIVE_TEX ") + on(variant::emissiveTexture);
    h += std::string("#define PLAIN_LIGHTS ") + on(variant::plainLights);
    h += std::string("#define TEXTURED_LIGHTS ") + on(variant::texturedLights);
    h += std::string("#define IBL ") + on(variant::ibl);
    h += std::string("#define SKINNED ") + on(variant::skinned);
    h += std::string("#define LIGHT_BUFFER ") + on(variant::lightBuffer);
    h += std::string("#define DIRECTIONAL_ONLY ") + on(variant::directionalOnly);
    h += std::string("#define ALPHA_TEST ") + on(variant::alphaTest);
    h += std::string("#define CLUSTERED ") + on(variant::clustered);
    return h;
}

// CreateTextures gives the object its target at once, so storage and parameters can be set by name
// without disturbing what is bound.
GLuint makeTexture(RenderGl& gl, GLenum target) {
    GLuint t = 0;
    gl.CreateTextures(target, 1, &t);
    return t;
}

// Pass mips only for a texture whose lower levels get filled, since the trilinear filter reads
// them. ibl sets the horizontal wrap to repeat after this call, so the order of the two matters.
void linearClamp(RenderGl& gl, GLuint t, bool mips) {
    gl.TextureParameteri(t, GL_TEXTURE_MIN_FILTER, mips ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    gl.TextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TextureParameteri(t, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TextureParameteri(t, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Length of a full mip chain, set by the longer side: 1024 by 512 gives log2 = 10 and so 11
// levels, 5 by 3 gives 3, 1 by 1 gives 1. Both sides at zero would have no logarithm.
int levelsFor(int w, int h) { return 1 + static_cast<int>(std::floor(std::log2(static_cast<float>(std::max(w, h))))); }

// Counts work groups of 8 by 8 texels, rounded up: 20 by 10 takes 3 by 2 groups, and a 1 by 1
// level still gets one. A kernel with another local size would miss texels or do needless work.
void dispatch(RenderGl& gl, int w, int h) {
    gl.DispatchCompute(static_cast<GLuint>((w + 7) / 8), static_cast<GLuint>((h + 7) / 8), 1);
    // Image writes from a compute shader are not ordered against later reads; without the barrier
    // a following lookup could see old texels.
    gl.MemoryBarrier(GL_ALL_BARRIER_BITS);
}

} // namespace

// Remembers a location of -1 as well, so a uniform the linker dropped is looked up once; GL
// ignores a value set at -1. The cache belongs to one link and must be emptied along with the
// name.
GLint Program::at(RenderGl& gl, const char* uniform) {
    auto it = locations.find(uniform);
    if (it != locations.end()) return it->second;
    const GLint l = gl.GetUniformLocation(name, uniform);
    locations.emplace(uniform, l);
    return l;
}

std::string GpuState::setUp() {
    // A repeated call costs nothing, while a call after releaseAll builds everything again.
    if (ready) return {};
    const char* missing = "";
    if (!gl.load(&missing)) return std::string("missing GL entry point ") + missing;
    // Light records of thirteen vec4 in what the fragment stage's uniforms leave after the rest (under 64 vec4).
    GLint vectors = 0;
    gl.GetIntegerv(GL_MAX_FRAGMENT_UNIFORM_VECTORS, &vectors);
    // With 1024 vectors, (1024 - 64) / 13 gives 73 lights before the upper clamp; with 224 it
    // gives 12. This must come before the first program, since the number is compiled into every
    // scene header.
    drawLights = std::clamp((vectors - 64) / 13, 0, kMaxDrawLights);
    // The variants with every feature prove the scene text builds; the others are made when first drawn.
    std::string e;
    // These two switches are left out here and tried one at a time below, so that each is built
    // along with the other features.
    const unsigned every = variant::all & ~variant::directionalOnly & ~variant::clustered;
    sceneProgram(variant::key(0, every), e);
    // Each further step waits for an empty e, because a link that succeeds would overwrite an
    // earlier error with an empty string.
    if (e.empty()) sceneProgram(variant::key(0, every & ~variant::lightBuffer), e);
    if (e.empty()) sceneProgram(variant::key(0, variant::all & ~variant::lightBuffer & ~variant::clustered), e);
    if (e.empty()) sceneProgram(variant::key(0, variant::all & ~variant::directionalOnly), e);
    // The shadow programs reuse the scene's vertex stage and so need the same defines. There are
    // four, one for each mix of skinning and alpha test.
    const std::pair<GLenum, const char*> shadowStages[] = {{GL_VERTEX_SHADER, kSceneVertexShader},
                                                           {GL_FRAGMENT_SHADER, kShadowFragmentShader}};
    if (e.empty())
        e = link(gl, shadow, {shadowStages[0], shadowStages[1]}, sceneHeader(variant::key(0, 0), drawLights));
    if (e.empty())
        e = link(gl, shadowSkinned, {shadowStages[0], shadowStages[1]},
                 sceneHeader(variant::key(0, variant::skinned), drawLights));
    if (e.empty())
        e = link(gl, shadowAlpha, {shadowStages[0], shadowStages[1]},
                 sceneHeader(variant::key(0, variant::alphaTest), drawLights));
    if (e.empty())
        e = link(gl, shadowAlphaSkinned, {shadowStages[0], shadowStages[1]},
                 sceneHeader(variant::key(0, variant::skinned | variant::alphaTest), drawLights));
    const std::pair<GLenum, const char*> toneStages[] = {{GL_VERTEX_SHADER, kFullscreenVertexShader},
                                                         {GL_FRAGMENT_SHADER, kToneMapFragmentShader}};
    // A multisampled texture needs another sampler type than a plain one, so the sample count is
    // fixed at compile time and the two cases get a program each.
    if (e.empty()) e = link(gl, toneMap, {toneStages[0], toneStages[1]}, "#version 450 core\n#define SAMPLES 1\n");
    if (e.empty())
        e = link(gl, toneMapResolve, {toneStages[0], toneStages[1]},
                 "#version 450 core\n#define SAMPLES " + std::to_string(kMultisamples) + "\n");
    // The kernels take no header, so their own text has to begin with the #version line.
    if (e.empty()) e = link(gl, irradiance, {{GL_COMPUTE_SHADER, kIrradianceKernel}});
    if (e.empty()) e = link(gl, prefilter, {{GL_COMPUTE_SHADER, kPrefilterKernel}});
    // Some programs may already be linked at this point; releaseAll deletes them, and a later
    // setUp can start from nothing.
    if (!e.empty()) {
        releaseAll();
        return e;
    }
    // This one gets no attributes. A core profile draw needs some vertex array bound even when the
    // vertex shader reads no buffer.
    gl.CreateVertexArrays(1, &emptyVao);
    gl.CreateVertexArrays(1, &computeVao);
    // Position, normal, uv from one interleaved buffer at binding 0.
    for (GLuint a = 0; a < 3; ++a) {
        gl.EnableVertexArrayAttrib(computeVao, a);
        // Offsets of 0, 12 and 24 bytes: two vectors of three floats, then a uv of two. The buffer
        // and its stride are not attached here and must be given to binding 0 before a draw.
        gl.VertexArrayAttribFormat(computeVao, a, a == 2 ? 2 : 3, GL_FLOAT, GL_FALSE, a * 3 * sizeof(float));
        gl.VertexArrayAttribBinding(computeVao, a, 0);
    }
    // Names without storage; each buffer needs its data set before it can be read.
    gl.CreateBuffers(1, &lightBuffer);
    gl.CreateBuffers(1, &jointBuffer);
    gl.CreateBuffers(1, &lightListBuffer);
    gl.CreateBuffers(1, &clusterBuffer);
    gl.CreateBuffers(1, &clusterLightBuffer);
    // A byte of 255 reads as 1.0, so a product with this texel leaves the other factor as it was.
    const unsigned char white[4] = {255, 255, 255, 255};
    dummy2D = makeTexture(gl, GL_TEXTURE_2D);
    gl.TextureStorage2D(dummy2D, 1, GL_RGBA8, 1, 1);
    gl.TextureSubImage2D(dummy2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
    dummyArray = makeTexture(gl, GL_TEXTURE_2D_ARRAY);
    gl.TextureStorage3D(dummyArray, 1, GL_RGBA8, 1, 1, 1);
    gl.TextureSubImage3D(dummyArray, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
    dummyShadow = makeTexture(gl, GL_TEXTURE_2D_ARRAY);
    gl.TextureStorage3D(dummyShadow, 1, GL_DEPTH_COMPONENT32F, 1, 1, 1);
    gl.TextureParameteri(dummyShadow, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    for (GLuint* f : {&msFbo, &depthFbo, &outFbo, &shadowFbo}) gl.CreateFramebuffers(1, f);
    // Set last, so that the early return at the top means every object above exists.
    ready = true;
    return {};
}

// Test the returned pointer, not the text: a hit in the map leaves error untouched. A failed
// variant is not stored, so asking for it again compiles it again.
Program* GpuState::sceneProgram(unsigned key, std::string& error) {
    auto it = sceneVariants.find(key);
    if (it != sceneVariants.end()) return &it->second;
    Program p;
    error = link(gl, p, {{GL_VERTEX_SHADER, kSceneVertexShader}, {GL_FRAGMENT_SHADER, kSceneFragmentShader}},
                 sceneHeader(key, drawLights));
    if (!error.empty()) return nullptr;
    return &sceneVariants.emplace(key, std::move(p)).first->second;
}

void GpuState::releaseAll() {
    // Without loaded entry points nothing can have been made, and there would be no function to
    // delete it with.
    if (!gl.DeleteProgram) return;
    for (auto& [_, p] : sceneVariants) {
        if (p.name) gl.DeleteProgram(p.name);
    }
    sceneVariants.clear();
    // Resetting the whole Program also empties its uniform locations, which mean nothing in a
    // program linked later.
    for (Program* p : {&shadow, &shadowSkinned, &shadowAlpha, &shadowAlphaSkinned, &toneMap, &toneMapResolve,
                       &irradiance, &prefilter}) {
        if (p->name) gl.DeleteProgram(p->name);
        *p = Program{};
    }
    for (auto& [_, m] : meshes) {
        for (auto& p : m.parts) {
            gl.DeleteVertexArrays(1, &p.vao);
            gl.DeleteBuffers(1, &p.vertices);
            gl.DeleteBuffers(1, &p.indices);
        }
    }
    meshes.clear();
    for (auto& [_, t] : textures) gl.DeleteTextures(1, &t.name);
    textures.clear();
    for (auto& [_, i] : ibls) {
        gl.DeleteTextures(1, &i.irradiance);
        gl.DeleteTextures(1, &i.specular);
    }
    ibls.clear();
    for (GLuint* t : {&msColor, &shadowArray, &cookieArray, &dummy2D, &dummyArray, &dummyShadow}) {
        if (*t) gl.DeleteTextures(1, t);
        *t = 0;
    }
    if (msDepth) gl.DeleteRenderbuffers(1, &msDepth);
    msDepth = 0;
    for (GLuint* f : {&msFbo, &depthFbo, &outFbo, &shadowFbo}) {
        if (*f) gl.DeleteFramebuffers(1, f);
        *f = 0;
    }
    for (GLuint* b : {&lightBuffer, &jointBuffer, &lightListBuffer, &clusterBuffer, &clusterLightBuffer}) {
        if (*b) gl.DeleteBuffers(1, b);
        *b = 0;
    }
    for (GLuint* v : {&emptyVao, &computeVao}) {
        if (*v) gl.DeleteVertexArrays(1, v);
        *v = 0;
    }
    // Sizes of zero and a sample count of -1 match no real request, so the ensure methods build
    // anew instead of trusting names that are gone.
    width = height = 0;
    samples = -1;
    shadowSize = shadowLayers = cookieLayers = 0;
    shadowSources.clear();
    cookieContents.clear();
    ready = false;
}

// The maps are keyed by raw address and a lookup does not ask whether the owner still lives. A new
// resource may be given the address of a dead one, so stale entries have to go before such a
// lookup.
void GpuState::evict() {
    // The loop header has no increment, because erase already returns the next entry.
    for (auto it = meshes.begin(); it != meshes.end();) {
        if (!it->second.owner.expired()) {
            ++it;
            continue;
        }
        for (auto& p : it->second.parts) {
            gl.DeleteVertexArrays(1, &p.vao);
            gl.DeleteBuffers(1, &p.vertices);
            gl.DeleteBuffers(1, &p.indices);
        }
        it = meshes.erase(it);
    }
    for (auto it = textures.begin(); it != textures.end();) {
        if (!it->second.owner.expired()) {
            ++it;
            continue;
        }
        gl.DeleteTextures(1, &it->second.name);
        it = textures.erase(it);
    }
    for (auto it = ibls.begin(); it != ibls.end();) {
        if (!it->second.owner.expired()) {
            ++it;
            continue;
        }
        gl.DeleteTextures(1, &it->second.irradiance);
        gl.DeleteTextures(1, &it->second.specular);
        it = ibls.erase(it);
    }
}

// Uploads each part once, as one vertex buffer, one index buffer and a vertex array. A hit is not
// compared with the mesh's present content, so changing a mesh in place would not reach the GPU.
const GpuMesh* GpuState::mesh(const scene::MeshResourceRef& m) {
    auto it = meshes.find(m.get());
    if (it != meshes.end()) return &it->second;
    GpuMesh g;
    // The owner is held weakly: the cache does not keep the mesh alive, and evict can tell when it
    // is gone.
    g.owner = m;
    for (const auto& part : m->parts()) {
        // For 100 vertices the blocks start at 0, 1200, 2400, 3200 and 4000, and the buffer is
        // 5600 bytes long.
        const std::size_t n = part.positions.size();
        // Positions | normals | uvs | joints | weights, each tightly packed.
        const std::size_t offNormal = n * 12, offUv = offNormal + n * 12, offJoint = offUv + n * 8,
                          offWeight = offJoint + n * 8, total = offWeight + n * 16;
        // The zero fill serves as the default: a part without uvs reads (0, 0), and one without
        // joints reads index 0 with weight 0.
        std::vector<unsigned char> bytes(total, 0);
        std::memcpy(bytes.data(), part.positions.data(), n * 12);
        // An array counts only when it has one entry per vertex. Otherwise every normal points
        // along +z, because a zero normal could not be normalised.
        if (part.normals.size() == n) {
            std::memcpy(bytes.data() + offNormal, part.normals.data(), n * 12);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const float up[3] = {0, 0, 1};
                std::memcpy(bytes.data() + offNormal + i * 12, up, 12);
            }
        }
        if (part.uvs.size() == n) std::memcpy(bytes.data() + offUv, part.uvs.data(), n * 8);
        if (part.jointIndices.size() == n) {
            std::memcpy(bytes.data() + offJoint, part.jointIndices.data(), n * 8);
            std::memcpy(bytes.data() + offWeight, part.jointWeights.data(), n * 16);
        }
        GpuMesh::Part p;
        gl.CreateBuffers(1, &p.vertices);
        // Flags of 0 make the storage immutable and closed to writes from the CPU, so a changed
        // mesh needs new buffers.
        gl.NamedBufferStorage(p.vertices, static_cast<GLsizeiptr>(total), bytes.data(), 0);
        gl.CreateBuffers(1, &p.indices);
        // Four bytes per index, so draws have to name GL_UNSIGNED_INT as the index type.
        gl.NamedBufferStorage(p.indices, static_cast<GLsizeiptr>(part.indices.size() * 4), part.indices.data(), 0);
        gl.CreateVertexArrays(1, &p.vao);
        struct Attr {
            GLuint index;
            GLint size;
            GLenum type;
            bool integer;
            std::size_t offset;
            GLsizei stride;
        };
        const Attr attrs[] = {{0, 3, GL_FLOAT, false, 0, 12},
                              {1, 3, GL_FLOAT, false, offNormal, 12},
                              {2, 2, GL_FLOAT, false, offUv, 8},
                              {3, 4, GL_UNSIGNED_SHORT, true, offJoint, 8},
                              {4, 4, GL_FLOAT, false, offWeight, 16}};
        for (const auto& a : attrs) {
            gl.EnableVertexArrayAttrib(p.vao, a.index);
            // Joint indices must reach the shader as integers; the other call would convert them
            // to floats, which an integer input cannot read.
            if (a.integer)
                gl.VertexArrayAttribIFormat(p.vao, a.index, a.size, a.type, 0);
            else
                gl.VertexArrayAttribFormat(p.vao, a.index, a.size, a.type, GL_FALSE, 0);
            // Each attribute has a binding of its own, because the blocks lie one after another in
            // the same buffer with different offsets and strides.
            gl.VertexArrayAttribBinding(p.vao, a.index, a.index);
            gl.VertexArrayVertexBuffer(p.vao, a.index, p.vertices, static_cast<GLintptr>(a.offset), a.stride);
        }
        gl.VertexArrayElementBuffer(p.vao, p.indices);
        p.count = static_cast<GLsizei>(part.indices.size());
        g.parts.push_back(p);
    }
    return &meshes.emplace(m.get(), std::move(g)).first->second;
}

// A null reference gives 0, GL's name for no texture, and the caller has to deal with it.
// Otherwise the texture is uploaded at the first request and found by address after that.
GLuint GpuState::texture(const scene::TextureResourceRef& t) {
    if (!t) return 0;
    auto it = textures.find(t.get());
    if (it != textures.end()) return it->second.name;
    const bool floats = t->pixelType() == scene::TexturePixels::rgba32Float;
    // Only colour bytes are marked sRGB, so the sampler turns them linear. Normals, roughness and
    // the like are plain numbers that such decoding would bend.
    const GLenum internal =
        floats ? GL_RGBA32F : (t->semantic() == scene::TextureSemantic::color ? GL_SRGB8_ALPHA8 : GL_RGBA8);
    const int levels = t->mipmapped() ? levelsFor(t->width(), t->height()) : 1;
    GLuint name = makeTexture(gl, GL_TEXTURE_2D);
    gl.TextureStorage2D(name, levels, internal, t->width(), t->height());
    gl.TextureSubImage2D(name, 0, 0, 0, t->width(), t->height(), GL_RGBA, floats ? GL_FLOAT : GL_UNSIGNED_BYTE,
                         floats ? static_cast<const void*>(t->floats().data()) : t->bytes().data());
    // The lower levels are computed from level 0, so this has to follow the upload.
    if (levels > 1) gl.GenerateTextureMipmap(name);
    gl.TextureParameteri(name, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    gl.TextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TextureParameteri(name, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.TextureParameteri(name, GL_TEXTURE_WRAP_T, GL_REPEAT);
    textures.emplace(t.get(), GpuTexture{t, name});
    return name;
}

// Makes two filtered maps from one environment, a small diffuse one and a specular chain, by
// running the two kernels once per source. Unlike texture, it reads the source straight away, so
// the reference must not be null.
const GpuIbl* GpuState::ibl(const scene::TextureResourceRef& source) {
    auto it = ibls.find(source.get());
    if (it != ibls.end()) return &it->second;
    // The environment as linear floats with every mip level, for filtered lookups.
    const int w = source->width(), h = source->height();
    const int srcLevels = levelsFor(w, h);
    GLuint src = makeTexture(gl, GL_TEXTURE_2D);
    gl.TextureStorage2D(src, srcLevels, GL_RGBA32F, w, h);
    if (source->pixelType() == scene::TexturePixels::rgba32Float) {
        gl.TextureSubImage2D(src, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, source->floats().data());
    } else {
        gl.TextureSubImage2D(src, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, source->bytes().data());
    }
    gl.GenerateTextureMipmap(src);
    linearClamp(gl, src, true);
    // Longitude runs round, so the left and right edges must blend into each other, while the
    // poles at top and bottom stay clamped.
    gl.TextureParameteri(src, GL_TEXTURE_WRAP_S, GL_REPEAT);
    // A sampler object left on unit 0 would override the filter and wrap set on the texture
    // itself.
    gl.BindSampler(0, 0);
    gl.BindTextureUnit(0, src);

    GpuIbl out;
    out.owner = source;
    out.levels = kSpecularLevels;
    out.irradiance = makeTexture(gl, GL_TEXTURE_2D);
    gl.TextureStorage2D(out.irradiance, 1, GL_RGBA16F, kIrradianceWidth, kIrradianceWidth / 2);
    linearClamp(gl, out.irradiance, false);
    gl.TextureParameteri(out.irradiance, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.UseProgram(irradiance.name);
    // Read a level about 64 texels wide: the integral is smooth, the grid coarse.
    const float smallLod = std::max(0.0f, std::log2(static_cast<float>(w) / 64.0f));
    // A source 1024 wide gives log2(16) = 4, and its level 4 is 64 texels wide. One of 32 would
    // give -1 and is held at level 0.
    gl.ProgramUniform1f(irradiance.name, irradiance.at(gl, "uSourceLod"), smallLod);
    gl.BindImageTexture(0, out.irradiance, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    dispatch(gl, kIrradianceWidth, kIrradianceWidth / 2);

    out.specular = makeTexture(gl, GL_TEXTURE_2D);
    gl.TextureStorage2D(out.specular, kSpecularLevels, GL_RGBA16F, kSpecularWidth, kSpecularWidth / 2);
    linearClamp(gl, out.specular, true);
    gl.TextureParameteri(out.specular, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.UseProgram(prefilter.name);
    gl.ProgramUniform2f(prefilter.name, prefilter.at(gl, "uSourceSize"), static_cast<float>(w), static_cast<float>(h));
    for (int level = 0; level < kSpecularLevels; ++level) {
        // The height reaches zero before the width does: a chain starting at 8 by 4 goes 4 by 2, 2
        // by 1, then 1 by 1 only because of the lower bound.
        const int lw = std::max(1, kSpecularWidth >> level), lh = std::max(1, (kSpecularWidth / 2) >> level);
        // Roughness rises evenly from 0 at the first level to 1 at the last; with five levels,
        // say, the steps are 0.25. A lookup has to map roughness to level the same way. At least
        // two levels are needed, or this divides zero by zero.
        gl.ProgramUniform1f(prefilter.name, prefilter.at(gl, "uRoughness"),
                            static_cast<float>(level) / static_cast<float>(kSpecularLevels - 1));
        gl.BindImageTexture(0, out.specular, level, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
        dispatch(gl, lw, lh);
    }
    // Both kernels have been issued by now, and GL keeps the storage until they are done with it.
    // The prefilter program and image unit 0 stay bound, so a draw that follows must set its own
    // state.
    gl.DeleteTextures(1, &src);
    return &ibls.emplace(source.get(), out).first->second;
}

// Any change of size or sample count rebuilds both attachments, since immutable storage cannot be
// resized. The names passed out earlier are then dead.
std::string GpuState::ensureTargets(int w, int h, int s) {
    if (w == width && h == height && s == samples) return {};
    if (msColor) gl.DeleteTextures(1, &msColor);
    if (msDepth) gl.DeleteRenderbuffers(1, &msDepth);
    if (s > 1) {
        msColor = makeTexture(gl, GL_TEXTURE_2D_MULTISAMPLE);
        gl.TextureStorage2DMultisample(msColor, s, GL_RGBA16F, w, h, GL_TRUE);
    } else {
        msColor = makeTexture(gl, GL_TEXTURE_2D);
        gl.TextureStorage2D(msColor, 1, GL_RGBA16F, w, h);
    }
    gl.CreateRenderbuffers(1, &msDepth);
    // The attachments of a framebuffer must agree on the sample count, so 0 samples here goes with
    // the plain texture made above.
    gl.NamedRenderbufferStorageMultisample(msDepth, s > 1 ? s : 0, GL_DEPTH_COMPONENT32F, w, h);
    gl.NamedFramebufferTexture(msFbo, GL_COLOR_ATTACHMENT0, msColor, 0);
    gl.NamedFramebufferRenderbuffer(msFbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msDepth);
    if (gl.CheckNamedFramebufferStatus(msFbo, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // Forgetting the size makes the next call try again rather than take the incomplete
        // targets for good; it also deletes the two attachments left here.
        width = height = 0;
        samples = -1;
        return "scene framebuffer incomplete";
    }
    width = w;
    height = h;
    samples = s;
    return {};
}

// At one size the layer count only grows. With 4 layers held, a request for 2 changes nothing and
// one for 6 rebuilds; a new size with 2 layers still makes 4, so changing light counts do not
// cause repeated rebuilding.
std::string GpuState::ensureShadows(int size, int layers) {
    if (layers <= shadowLayers && size == shadowSize) return {};
    layers = std::max(layers, shadowLayers);
    if (shadowArray) gl.DeleteTextures(1, &shadowArray);
    shadowArray = makeTexture(gl, GL_TEXTURE_2D_ARRAY);
    gl.TextureStorage3D(shadowArray, 1, GL_DEPTH_COMPONENT32F, size, size, layers);
    // With a compare mode, linear filtering blends the results of neighbouring depth tests, which
    // softens the shadow edge.
    linearClamp(gl, shadowArray, false);
    gl.TextureParameteri(shadowArray, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    // The lookup gives 1 where the tested depth is no farther than the stored one, which means
    // lit.
    gl.TextureParameteri(shadowArray, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    shadowSize = size;
    shadowLayers = layers;
    // The old depths went with the old array, so the record of each layer starts again from its
    // default.
    shadowSources.assign(static_cast<std::size_t>(layers), ShadowLayerSource{});
    return {};
}

// Keeps cookie i in layer i of one array texture, so the order of the list counts as part of its
// content. The references must not be null, since each is read when the layers are filled.
void GpuState::ensureCookies(const std::vector<scene::TextureResourceRef>& cookies) {
    bool same = cookies.size() == cookieContents.size();
    // lock returns null for a cookie that has died, so a new texture at the same address is not
    // taken for the old one.
    for (std::size_t i = 0; same && i < cookies.size(); ++i) same = cookieContents[i].lock() == cookies[i];
    if (same) return;
    const int layers = std::max<int>(1, static_cast<int>(cookies.size()));
    // The array grows but does not shrink. After a shorter list, the layers past its end keep
    // their old texels.
    if (layers > cookieLayers) {
        if (cookieArray) gl.DeleteTextures(1, &cookieArray);
        cookieArray = makeTexture(gl, GL_TEXTURE_2D_ARRAY);
        gl.TextureStorage3D(cookieArray, 1, GL_RGBA8, kCookieSide, kCookieSide, layers);
        linearClamp(gl, cookieArray, false);
        cookieLayers = layers;
    }
    cookieContents.clear();
    // One buffer serves all layers, because each pass below writes every texel of it.
    std::vector<unsigned char> raster(static_cast<std::size_t>(kCookieSide) * kCookieSide * 4);
    for (std::size_t layer = 0; layer < cookies.size(); ++layer) {
        const auto& c = *cookies[layer];
        // Bilinear resampling to the shared layer size.
        for (int y = 0; y < kCookieSide; ++y) {
            // Maps texel centres to texel centres. With a side of 256 and a height of 512, row 0
            // lands at 0.5 · 2 - 0.5 = 0.5, halfway between source rows 0 and 1. With a height of
            // 64 it would land at -0.375 and is clamped to 0.
            const float fy = std::clamp((y + 0.5f) * c.height() / kCookieSide - 0.5f, 0.0f, c.height() - 1.0f);
            // On the last row y1 equals y0, so the blend stays inside the image.
            const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, c.height() - 1);
            for (int x = 0; x < kCookieSide; ++x) {
                const float fx = std::clamp((x + 0.5f) * c.width() / kCookieSide - 0.5f, 0.0f, c.width() - 1.0f);
                const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, c.width() - 1);
                float a[4], b[4], d[4], e[4];
                c.texel(x0, y0, a);
                c.texel(x1, y0, b);
                c.texel(x0, y1, d);
                c.texel(x1, y1, e);
                const float tx = fx - x0, ty = fy - y0;
                for (int k = 0; k < 4; ++k) {
                    // Blends along x in both rows, then between the rows. With tx = 0.25 and ty =
                    // 0.5 the four weights are 0.375, 0.125, 0.375 and 0.125, which add up to 1.
                    const float v = (a[k] * (1 - tx) + b[k] * tx) * (1 - ty) + (d[k] * (1 - tx) + e[k] * tx) * ty;
                    // Values above 1, which a float texture can hold, are cut to 255. Rounding
                    // takes 0.5 to 128, where a plain cast would give 127.
                    raster[(static_cast<std::size_t>(y) * kCookieSide + x) * 4 + k] =
                        static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
                }
            }
        }
        gl.TextureSubImage3D(cookieArray, 0, 0, 0, static_cast<GLint>(layer), kCookieSide, kCookieSide, 1, GL_RGBA,
                             GL_UNSIGNED_BYTE, raster.data());
        cookieContents.push_back(cookies[layer]);
    }
}

} // namespace tarn::render::detail
