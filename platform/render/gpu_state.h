#pragma once
// Internal: the renderer's GL objects and caches. Touched only on the GPU
// device's thread, inside the renderer's native commands.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/frame_plan.h"
#include "render/render_gl.h"

namespace tarn::render::detail {

struct Program {
    GLuint name = 0;
    std::unordered_map<std::string, GLint> locations;
    long frame = -1; // the frame whose per-frame uniforms it holds
    // The lights its uniform records hold (indices into that frame's lights).
    long lightsFrame = -1;
    std::vector<int> lights;
    GLint at(RenderGl& gl, const char* uniform);
};

// What a scene program is compiled with. A software rasteriser runs every
// branch of a shader under a lane mask, uniform or not, so features a draw
// does not use are compiled out rather than skipped at run time.
namespace variant {
inline constexpr unsigned baseTexture = 1u << 0;
inline constexpr unsigned roughnessTexture = 1u << 1;
inline constexpr unsigned metallicTexture = 1u << 2;
inline constexpr unsigned normalTexture = 1u << 3;
inline constexpr unsigned emissiveTexture = 1u << 4;
inline constexpr unsigned plainLights = 1u << 5;
inline constexpr unsigned texturedLights = 1u << 6;
inline constexpr unsigned ibl = 1u << 7;
inline constexpr unsigned skinned = 1u << 8;
inline constexpr unsigned lightBuffer = 1u << 9;      // more lights than a draw's uniform records hold
inline constexpr unsigned directionalOnly = 1u << 10; // no point or spot light among the draw's
inline constexpr unsigned alphaTest = 1u << 11;       // a cut-out material
inline constexpr unsigned clustered = 1u << 12;       // lights from the pixel's cluster, not the draw's list
inline constexpr unsigned all = (1u << 13) - 1;
inline constexpr int kindShift = 13;
// kind: 0 physically based, 1 unlit, 2 depth.
inline constexpr unsigned key(int kind, unsigned features) {
    return static_cast<unsigned>(kind) << kindShift | features;
}
} // namespace variant

struct GpuMesh {
    std::weak_ptr<const scene::MeshResource> owner;
    struct Part {
        GLuint vao = 0;
        GLuint vertices = 0;
        GLuint indices = 0;
        GLsizei count = 0;
    };
    std::vector<Part> parts;
};

struct GpuTexture {
    std::weak_ptr<const scene::TextureResource> owner;
    GLuint name = 0;
};

struct GpuIbl {
    std::weak_ptr<const scene::TextureResource> owner;
    GLuint irradiance = 0;
    GLuint specular = 0;
    int levels = 1;
};

struct GpuState {
    RenderGl gl;
    bool ready = false;
    Program irradiance, prefilter;
    Program toneMap, toneMapResolve; // from one sample, or resolving kMultisamples
    // Scene programs by variant key; shadow programs by whether they skin, and
    // whether they test alpha (cut-outs, half-transparent casters).
    std::unordered_map<unsigned, Program> sceneVariants;
    Program shadow, shadowSkinned, shadowAlpha, shadowAlphaSkinned;
    long frame = 0;     // counts executed frames
    int drawLights = 0; // light records a draw's uniforms hold

    std::unordered_map<const scene::MeshResource*, GpuMesh> meshes;
    std::unordered_map<const scene::TextureResource*, GpuTexture> textures;
    std::unordered_map<const scene::TextureResource*, GpuIbl> ibls;

    // The scene's framebuffer (colour a texture, multisampled or not; depth a
    // renderbuffer) and the passes' framebuffers. The tone mapping resolves the
    // samples as it reads them.
    int width = 0, height = 0, samples = -1;
    GLuint msFbo = 0, msColor = 0, msDepth = 0;
    GLuint depthFbo = 0, outFbo = 0;

    GLuint shadowArray = 0, shadowFbo = 0;
    int shadowSize = 0, shadowLayers = 0;
    // What each shadow layer was last drawn from; an unchanged layer is not drawn again.
    struct ShadowCaster {
        std::weak_ptr<const scene::MeshResource> mesh;
        int part = 0;
        glm::mat4 world{1.0f};
        std::vector<glm::mat4> joints;
        float alpha = 1.0f, threshold = 0.0f; // what its alpha lets through
        bool dither = false;
        // A cut-out's or half-transparent caster's alpha texture and its placement (none otherwise).
        std::weak_ptr<const scene::TextureResource> texture;
        glm::mat3 uv{1.0f};
    };
    struct ShadowLayerSource {
        bool valid = false;
        glm::mat4 viewProjection{1.0f};
        float bias = 0.0f;
        std::vector<ShadowCaster> casters;
    };
    std::vector<ShadowLayerSource> shadowSources;

    GLuint cookieArray = 0;
    int cookieLayers = 0;
    std::vector<std::weak_ptr<const scene::TextureResource>> cookieContents;

    GLuint lightBuffer = 0, jointBuffer = 0, lightListBuffer = 0, clusterBuffer = 0, clusterLightBuffer = 0;
    std::size_t lightBytes = 0, jointBytes = 0, lightListBytes = 0, clusterBytes = 0, clusterLightBytes = 0;
    GLuint emptyVao = 0, computeVao = 0;
    GLuint dummy2D = 0, dummyArray = 0, dummyShadow = 0;

    // Compiles and links every program and makes the fixed objects; an error text on failure.
    std::string setUp();
    // The scene program of a variant key, compiled on first use; null and the
    // error text when it does not build.
    Program* sceneProgram(unsigned key, std::string& error);
    void releaseAll();
    // Frees GL objects whose resources are gone.
    void evict();
    const GpuMesh* mesh(const scene::MeshResourceRef& m);
    GLuint texture(const scene::TextureResourceRef& t);
    const GpuIbl* ibl(const scene::TextureResourceRef& source);
    std::string ensureTargets(int width, int height, int samples);
    std::string ensureShadows(int size, int layers);
    // Layers for the frame's cookies in order; re-uploaded only when they change.
    void ensureCookies(const std::vector<scene::TextureResourceRef>& cookies);
};

inline constexpr int kMaxShadowLayers = 16;
inline constexpr int kMaxDrawLights = 32;
inline constexpr int kMultisamples = 4;
inline constexpr int kMaxCookieLayers = 32;
inline constexpr int kCookieSide = 256;
inline constexpr int kIrradianceWidth = 32;
inline constexpr int kSpecularWidth = 128;
inline constexpr int kSpecularLevels = 5;

} // namespace tarn::render::detail
