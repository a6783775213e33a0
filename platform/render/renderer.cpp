/*
 * Draws a scene into the caller's textures with OpenGL. The public calls check the arguments,
 * build a frame plan and queue a closure; the GL work happens when that closure runs. A frame goes
 * through a fixed order: set-up, light records with their shadow and cookie layers, shadow maps,
 * light lists and clusters, opaque draws, transparent draws, depth copy, tone mapping. The GPU
 * state is shared by the renderer and its queued closures and carries caches between frames, such
 * as buffers, program uniforms and finished shadow layers. Failures travel back as non-empty
 * strings.
 */
#include "render/renderer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "render/frame_plan.h"
#include "render/gpu_state.h"
#include "render/shader_sources.h"
#include "scene/scene_error.h"

namespace tarn::render {

namespace detail {
namespace {

// One light as the shader's storage block lays it out (std430).
struct GpuLight {
    // The fourth component holds the light's type as a float. Scalars are packed into spare
    // components like this so that the record stays a plain run of vec4s.
    float positionType[4];
    float directionRange[4];
    float radianceExponent[4];
    // Cosine of the inner and outer cone angle, then the shadow layer and the cookie layer. A
    // layer of -1 means none; for a sun the shadow layer is that of its first cascade, and the
    // others follow it.
    float coneLayers[4];
    float matrix[16];
    // The first component is the shadow bias; the rest stay zero.
    float shadow[4];
    float cascades[kShadowCascades][4]; // a sun's: scale, offset x, offset y, far
};
// 208 bytes are 13 rows of 16, so records lie back to back and a vector of them can be copied
// whole into a buffer or into uniforms. A field added here changes the layout the shader must
// read.
static_assert(sizeof(GpuLight) == 208);
// 208 / 16 = 13 vec4s per light, the unit in which uniform uploads are counted.
inline constexpr int kLightVectors = sizeof(GpuLight) / (4 * sizeof(float));

// Grows the buffer as needed (never below 16 bytes, so it can always be bound).
void upload(RenderGl& gl, GLuint buffer, std::size_t& capacity, const void* data, std::size_t bytes) {
    // An empty list still gets 16 bytes of storage, matching the smallest range that execute
    // binds: GL rejects a range of size zero.
    const std::size_t needed = std::max<std::size_t>(bytes, 16);
    if (needed > capacity) {
        // At least doubling keeps a slowly growing list from reallocating again and again: with a
        // capacity of 1000, a need of 1200 gives 2000 and a need of 5000 gives 5000. Reallocation
        // drops the old contents, so callers pass their whole data each time.
        capacity = std::max(needed, capacity * 2);
        gl.NamedBufferData(buffer, static_cast<GLsizeiptr>(capacity), nullptr, GL_DYNAMIC_DRAW);
    }
    if (data && bytes > 0) gl.NamedBufferSubData(buffer, 0, static_cast<GLsizeiptr>(bytes), data);
}

// The three material types flattened into one record, so that the passes need not know which type
// they draw. The defaults stand for whatever a type does not set.
struct MaterialState {
    int kind = 0;
    glm::vec4 base{1.0f};
    float roughness = 0.5f, metallic = 0.0f;
    glm::vec3 emissive{0.0f};
    // The index is both the texture unit and the bit in the variant's texture flags, so the order
    // here, the shaders' units and the flags must agree.
    scene::TextureResourceRef textures[5];
    glm::mat3 uv{1.0f};
    std::optional<float> threshold; // cut-out
    scene::FaceCulling culling = scene::FaceCulling::back;
    bool readsDepth = true, writesDepth = true;
};

// Opacity counts only when the material's blending is transparent: a tint alpha of 0.8 with an
// opacity of 0.5 gives 0.4 when it is, and stays 0.8 when it is not. The draw's own opacity is not
// included; it goes to the shader separately.
MaterialState describe(const scene::Material& m) {
    MaterialState s;
    if (const auto* p = std::get_if<scene::PhysicallyBasedMaterial>(&m)) {
        s.kind = 0;
        s.base = p->baseColorTint;
        if (p->blending.transparent) s.base.a *= p->blending.opacity;
        s.roughness = p->roughness;
        s.metallic = p->metallic;
        s.emissive = p->emissiveColor * p->emissiveIntensity;
        s.textures[0] = p->baseColorTexture;
        s.textures[1] = p->roughnessTexture;
        s.textures[2] = p->metallicTexture;
        s.textures[3] = p->normalTexture;
        s.textures[4] = p->emissiveTexture;
        s.uv = p->textureCoordinateTransform.matrix();
        s.threshold = p->opacityThreshold;
        s.culling = p->faceCulling;
        s.readsDepth = p->readsDepth;
        s.writesDepth = p->writesDepth;
    } else if (const auto* u = std::get_if<scene::UnlitMaterial>(&m)) {
        s.kind = 1;
        s.base = u->color;
        if (u->blending.transparent) s.base.a *= u->blending.opacity;
        s.textures[0] = u->texture;
        s.culling = u->faceCulling;
        s.readsDepth = u->readsDepth;
        s.writesDepth = u->writesDepth;
    } else if (const auto* d = std::get_if<scene::DepthMaterial>(&m)) {
        // Colour, textures and depth flags keep their defaults, so such a draw tests and writes
        // depth.
        s.kind = 2;
        s.culling = d->faceCulling;
    }
    return s;
}

// All that a queued frame works from. It is filled while the caller waits in render and read later
// by execute, so it holds its own references to the targets.
struct Frame {
    FramePlan plan;
    int width = 0, height = 0, samples = 4, shadowSize = 1024;
    glm::vec4 clear{0, 0, 0, 1};
    gpu::TextureRef color, depth;
};

// Binds a draw's vertex source and reports how to draw it. The caller must start count at 0,
// because the early return below leaves it as it was and a count of 0 then draws nothing.
void bindGeometry(GpuState& st, const DrawItem& d, GLsizei& count, bool& indexed) {
    auto& gl = st.gl;
    if (d.computeVertices) {
        indexed = false;
        // A posted buffer whose storage the driver refused: nothing to draw.
        if (d.computeVertices->glName() == 0) return;
        // One vertex array serves all compute-filled buffers; the buffer is swapped in for each
        // draw. A vertex is 8 floats, 32 bytes, and there are no indices.
        gl.VertexArrayVertexBuffer(st.computeVao, 0, d.computeVertices->glName(), 0, 8 * sizeof(float));
        gl.BindVertexArray(st.computeVao);
        count = static_cast<GLsizei>(d.computeVertexCount);
        return;
    }
    const auto& part = st.mesh(d.mesh)->parts[static_cast<std::size_t>(d.part)];
    gl.BindVertexArray(part.vao);
    count = part.count;
    indexed = true;
}

// The joint buffer is shared by all skinned draws and overwritten from its start each time. That
// works because GL keeps commands in order: a draw sees the matrices uploaded just before it, not
// those of a later one.
void setJoints(GpuState& st, Program& program, const DrawItem& d) {
    auto& gl = st.gl;
    const int count = static_cast<int>(d.joints.size());
    // Sent for a count of 0 too, since a program keeps its uniforms and would otherwise go on
    // using the last skinned draw's number.
    gl.ProgramUniform1i(program.name, program.at(gl, "uJointCount"), count);
    if (count > 0) {
        upload(gl, st.jointBuffer, st.jointBytes, d.joints.data(), d.joints.size() * sizeof(glm::mat4));
        gl.BindBufferRange(GL_SHADER_STORAGE_BUFFER, blockJoints, st.jointBuffer, 0,
                           static_cast<GLsizeiptr>(d.joints.size() * sizeof(glm::mat4)));
    }
}

void draw(GpuState& st, GLsizei count, bool indexed) {
    if (indexed)
        st.gl.DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
    else
        st.gl.DrawArrays(GL_TRIANGLES, 0, count);
}

// How a caster's alpha shapes its shadow: a cut-out's threshold (0: none), and
// whether it is half-transparent and lets light through in proportion.
struct CasterAlpha {
    float threshold = 0.0f;
    bool dither = false;
    float alpha = 1.0f;
};

// Half-transparency comes from the material's blending or from the draw's own opacity, so an
// opaque material faded to 0.5 is dithered as well. A depth material gets neither threshold nor
// dither. The combined alpha serves to notice changes between frames; the shader receives its
// factors one by one.
CasterAlpha casterAlpha(const DrawItem& d) {
    CasterAlpha a;
    if (const auto* p = std::get_if<scene::PhysicallyBasedMaterial>(&d.material)) {
        a.threshold = p->opacityThreshold.value_or(0.0f);
        a.alpha = p->baseColorTint.a * (p->blending.transparent ? p->blending.opacity : 1.0f);
        a.dither = p->blending.transparent || d.opacity < 1.0f;
    } else if (const auto* u = std::get_if<scene::UnlitMaterial>(&d.material)) {
        a.alpha = u->color.a * (u->blending.transparent ? u->blending.opacity : 1.0f);
        a.dither = u->blending.transparent || d.opacity < 1.0f;
    }
    a.alpha *= d.opacity;
    return a;
}

// What of a caster its shadow depends on. A freed resource and another made at its
// address do not compare equal: the weak pointer has expired.
GpuState::ShadowCaster shadowCaster(const DrawItem& d) {
    const CasterAlpha alpha = casterAlpha(d);
    GpuState::ShadowCaster c{d.mesh, d.part, d.world, d.joints, alpha.alpha, alpha.threshold, alpha.dither, {}, {}};
    // Texture and texture transform matter only to casters whose alpha is tested. For the others
    // they stay empty, so changing the picture on a solid object does not force its shadow to be
    // drawn again.
    if (alpha.threshold > 0.0f || alpha.dither) {
        const MaterialState m = describe(d.material);
        c.texture = m.textures[0];
        c.uv = m.uv;
    }
    return c;
}

// Compares exactly, without tolerance: the smallest move of a caster or a joint makes its shadow
// layer stale.
bool sameCaster(const GpuState::ShadowCaster& was, const GpuState::ShadowCaster& is) {
    return was.mesh.lock() == is.mesh.lock() && was.part == is.part && was.world == is.world &&
           was.joints == is.joints && was.alpha == is.alpha && was.threshold == is.threshold &&
           was.dither == is.dither && was.texture.lock() == is.texture.lock() && was.uv == is.uv;
}

// Whether a shadow layer already holds this light's view of these casters.
bool unchanged(const GpuState::ShadowLayerSource& source, const glm::mat4& viewProjection, float bias,
               const std::vector<GpuState::ShadowCaster>& casters) {
    // The bias belongs to the test because it is baked into the stored depths through the polygon
    // offset. The cheap comparisons come first, and equal sizes are what lets the loop below index
    // both lists.
    if (!source.valid || source.viewProjection != viewProjection || source.bias != bias ||
        source.casters.size() != casters.size())
        return false;
    // Compared position by position, which relies on both lists having been sorted by the same
    // rule in shadowPass.
    for (std::size_t i = 0; i < casters.size(); ++i)
        if (!sameCaster(source.casters[i], casters[i])) return false;
    return true;
}

// A layer of the shadow maps: a light's, or one cascade of a sun's.
struct ShadowLayer {
    int light = 0;
    glm::mat4 viewProjection{1.0f};
};

// Redraws the shadow layers whose content has changed and leaves the others as an earlier frame
// drew them. A layer's cache entry is marked valid only after its casters have been drawn.
void shadowPass(GpuState& st, Frame& f, const std::vector<ShadowLayer>& shadowLayers) {
    auto& gl = st.gl;
    gl.Viewport(0, 0, f.shadowSize, f.shadowSize);
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    // Needed before the clears below as well: a depth mask that is off would also block clearing
    // depth.
    gl.DepthMask(GL_TRUE);
    // Both faces cast whatever the material's culling says, so a one-sided surface still blocks
    // light that comes from behind it.
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_BLEND);
    gl.Enable(GL_POLYGON_OFFSET_FILL);
    // The framebuffer carries depth alone, so it must not expect a colour attachment to draw into.
    gl.NamedFramebufferDrawBuffer(st.shadowFbo, GL_NONE);
    gl.BindFramebuffer(GL_FRAMEBUFFER, st.shadowFbo);
    for (std::size_t layer = 0; layer < shadowLayers.size(); ++layer) {
        const LightItem& light = f.plan.lights[static_cast<std::size_t>(shadowLayers[layer].light)];
        const glm::mat4& viewProjection = shadowLayers[layer].viewProjection;
        const Frustum frustum = Frustum::of(viewProjection);
        std::vector<const DrawItem*> casters;
        bool cacheable = true;
        // A draw's visible flag is not consulted: something the scene pass skips can still throw
        // its shadow into the picture. Casters are instead cut against the light's own frustum.
        // The pointers stay good because the plan is not changed during the pass.
        for (const auto* list : {&f.plan.opaque, &f.plan.transparent}) {
            for (const auto& d : *list) {
                // Hidden entities (opacity near 0) cast nothing.
                if (!d.castsShadow || d.opacity < 0.01f || !frustum.intersects(d.worldBounds)) continue;
                casters.push_back(&d);
                if (d.computeVertices) cacheable = false; // filled anew each frame
            }
        }
        // Depth alone does not depend on the order: a canonical one lets a moving camera reuse the layer.
        std::sort(casters.begin(), casters.end(), [](const DrawItem* a, const DrawItem* b) {
            // std::less gives a total order even for unrelated pointers, which the plain operator
            // does not promise. Draws that tie on mesh, part and matrix may swap places between
            // frames; at worst that costs a redraw.
            if (a->mesh != b->mesh) return std::less<>()(a->mesh.get(), b->mesh.get());
            if (a->part != b->part) return a->part < b->part;
            const float* x = glm::value_ptr(a->world);
            const float* y = glm::value_ptr(b->world);
            return std::lexicographical_compare(x, x + 16, y, y + 16);
        });
        // Built after sorting, so that it can be compared with the stored list entry by entry.
        std::vector<GpuState::ShadowCaster> drawn;
        drawn.reserve(casters.size());
        for (const DrawItem* d : casters) drawn.push_back(shadowCaster(*d));
        // Caches are kept per layer index, not per light. When a light ahead of this one gains or
        // loses layers, the later ones shift and are drawn again, because their view matrices no
        // longer match.
        auto& source = st.shadowSources[layer];
        if (cacheable && unchanged(source, viewProjection, light.shadowBias, drawn)) continue;
        // From here the layer's old depths are being replaced. A layer with a compute-filled
        // caster stays invalid after the pass too, so the next frame draws it afresh.
        source.valid = false;

        gl.NamedFramebufferTextureLayer(st.shadowFbo, GL_DEPTH_ATTACHMENT, st.shadowArray, 0,
                                        static_cast<GLint>(layer));
        // Depth 1 is the far end, so a layer without casters shadows nothing.
        const float one = 1.0f;
        gl.ClearNamedFramebufferfv(st.shadowFbo, GL_DEPTH, 0, &one);
        // Pushes the stored depths away from the light so that a surface does not shadow itself. A
        // bias of 1 gives 1.5 times the polygon's slope plus 4 depth units; a bias of 2 doubles
        // both.
        gl.PolygonOffset(1.5f * light.shadowBias, 4.0f * light.shadowBias);
        // Reset for each layer, so the first caster sends this layer's view matrix even if the
        // same program drew the previous layer.
        Program* current = nullptr;
        for (const DrawItem* d : casters) {
            const CasterAlpha alpha = casterAlpha(*d);
            // Casters whose alpha matters need the program that reads the texture; solid ones take
            // the cheaper depth-only program. Both come in a plain and a skinned form.
            const bool tested = alpha.threshold > 0.0f || alpha.dither;
            Program& program = tested ? (d->joints.empty() ? st.shadowAlpha : st.shadowAlphaSkinned)
                                      : (d->joints.empty() ? st.shadow : st.shadowSkinned);
            if (&program != current) {
                current = &program;
                gl.UseProgram(program.name);
                gl.ProgramUniformMatrix4fv(program.name, program.at(gl, "uViewProjection"), 1, GL_FALSE,
                                           glm::value_ptr(viewProjection));
            }
            if (tested) {
                const MaterialState m = describe(d->material);
                const GLuint tex = st.texture(m.textures[0]);
                // A caster without a texture still gets one bound, so the previous caster's
                // picture does not shape its shadow.
                gl.BindTextureUnit(0, tex ? tex : st.dummy2D);
                gl.ProgramUniform4fv(program.name, program.at(gl, "uBaseColor"), 1, glm::value_ptr(m.base));
                gl.ProgramUniform1f(program.name, program.at(gl, "uOpacity"), d->opacity);
                gl.ProgramUniform1f(program.name, program.at(gl, "uOpacityThreshold"), alpha.threshold);
                gl.ProgramUniform1i(program.name, program.at(gl, "uDither"), alpha.dither ? 1 : 0);
                gl.ProgramUniformMatrix3fv(program.name, program.at(gl, "uUVTransform"), 1, GL_FALSE,
                                           glm::value_ptr(m.uv));
            }
            gl.ProgramUniformMatrix4fv(program.name, program.at(gl, "uModel"), 1, GL_FALSE, glm::value_ptr(d->world));
            setJoints(st, program, *d);
            GLsizei count = 0;
            bool indexed = true;
            bindGeometry(st, *d, count, indexed);
            draw(st, count, indexed);
        }
        if (!cacheable) continue;
        // Recorded once the layer is complete: matrix, bias and casters together are what
        // unchanged compares next time.
        source.valid = true;
        source.viewProjection = viewProjection;
        source.bias = light.shadowBias;
        source.casters = std::move(drawn);
    }
    gl.Disable(GL_POLYGON_OFFSET_FILL);
}

// Whether a light, placed at `position` and shining along `direction` (in the
// box's space), can reach anything inside the box.
bool reachesFrom(const LightItem& l, const glm::vec3& position, const glm::vec3& direction,
                 const scene::BoundingBox& box) {
    // A sun has no position or range, so distance cannot rule it out.
    if (l.type == LightType::directional) return true;
    // Clamping gives the point of the box closest to the light, or the light's own position when
    // it lies inside; if even that point is out of range, nothing in the box is lit.
    const glm::vec3 nearest = glm::clamp(position, box.min, box.max);
    if (glm::length(nearest - position) > l.range) return false;
    // A cone with a half-angle of 90° or more is treated as a full sphere, since the test below
    // holds for narrower cones.
    if (l.type != LightType::spot || l.cosOuter <= 0.0f) return true;
    // The cone against the box's bounding sphere.
    const glm::vec3 v = box.center() - position;
    // Half the box's diagonal, so the sphere encloses the box. It is larger than the box, so the
    // cone test may keep a light that just misses but does not drop one that hits.
    const float radius = glm::length(box.extents()) * 0.5f;
    const float along = glm::dot(v, direction);
    const float across = std::sqrt(std::max(glm::dot(v, v) - along * along, 0.0f));
    const float sinOuter = std::sqrt(std::max(1.0f - l.cosOuter * l.cosOuter, 0.0f));
    // The left side is the distance from the sphere's centre to the cone's side, negative inside.
    // With cosOuter 0.8 (sine 0.6), 3 along and 4 across give 3.2 - 1.8 = 1.4: a sphere of radius
    // 1 is missed, one of radius 2 is reached. Behind the tip the value falls short of the true
    // distance, which errs towards keeping the light.
    return l.cosOuter * across - along * sinOuter <= radius;
}

bool reaches(const LightItem& l, const scene::BoundingBox& box) { return reachesFrom(l, l.position, l.direction, box); }

// A run within the shared index list: plain lights start at offset, and the textured ones follow
// directly after them.
struct DrawLights {
    int offset = 0, plain = 0, textured = 0;
};
struct LightLists {
    std::vector<int> indices;
    std::vector<DrawLights> perDraw; // opaque then transparent
};

// Per draw, the lights that can reach it: those without shadow or cookie, then those with.
LightLists lightLists(const Frame& f, const std::vector<GpuLight>& gpuLights) {
    LightLists out;
    for (const auto* list : {&f.plan.opaque, &f.plan.transparent}) {
        for (const auto& d : *list) {
            // An invisible draw gets an entry too, with zero counts. drawScene finds entries by
            // position in the plan's lists, so leaving one out would shift all that follow.
            DrawLights entry;
            entry.offset = static_cast<int>(out.indices.size());
            if (d.visible) {
                for (const bool textured : {false, true}) {
                    for (std::size_t i = 0; i < f.plan.lights.size(); ++i) {
                        // A light counts as textured when it was given a shadow or cookie layer.
                        // One that asked for a layer but got none because the limit was reached is
                        // listed as plain.
                        const bool hasLayer = gpuLights[i].coneLayers[2] >= 0 || gpuLights[i].coneLayers[3] >= 0;
                        if (hasLayer != textured || !reaches(f.plan.lights[i], d.worldBounds)) continue;
                        out.indices.push_back(static_cast<int>(i));
                        ++(textured ? entry.textured : entry.plain);
                    }
                }
            }
            out.perDraw.push_back(entry);
        }
    }
    return out;
}

// Clustered lighting: with many lights, a draw's own list (every light reaching any
// part of it: a floor gets a room's worth) costs each pixel far more than the few
// lights that reach the pixel. The view is cut into screen tiles and depth slices,
// and each cluster lists the lights whose reach (a sphere around a point light, a
// sphere around a spot's cone) overlaps it, without shadow or cookie first. The
// shader still cuts every light at its exact range.
inline constexpr int kClusterTile = 32;   // pixels
inline constexpr int kClusterSlices = 32; // in depth, spaced logarithmically over what the frame draws
inline constexpr int kClusteredFrom = 9;  // lights other than suns in the frame
// A software rasteriser reads cluster lists and their lights lane by lane: clusters pay
// only when they hold a small part of the frame's lights. Above this share on average,
// the draws' own lists (uniform records, read once for all lanes) cost less per pixel.
inline constexpr double kClusterShareKept = 0.25;

struct ClusterGrid {
    bool on = false;
    // With on left false the other fields are not used, and the draws fall back to their own
    // lists.
    int tilesX = 0, tilesY = 0;
    float near = 0.1f, slicesPerLog = 1.0f;
    std::vector<int> cells; // four ints per cluster: offset, plain, textured, unused
    std::vector<int> lights;
};

// A sphere holding all a light reaches; for a spot, its cone's.
glm::vec4 reachSphere(const LightItem& l) {
    if (l.type != LightType::spot || l.cosOuter <= 0.0f) return glm::vec4(l.position, l.range);
    const float sinOuter = std::sqrt(std::max(1.0f - l.cosOuter * l.cosOuter, 0.0f));
    if (l.cosOuter < 0.7071f) // wider than 90°: the cap's circle bounds it
        return glm::vec4(l.position + l.direction * (l.range * l.cosOuter), l.range * sinOuter);
    // The sphere through the tip and the rim. With range 10 and cosOuter 0.8, r is 6.25; the rim,
    // 8 along and 6 across, is 1.75 and 6 from the centre, again 6.25. That is tighter than a
    // sphere of radius 10 around the light.
    const float r = l.range / (2 * l.cosOuter);
    return glm::vec4(l.position + l.direction * r, r);
}

// Works in three steps: choose the depth slices, collect (cluster, light) pairs, then pack the
// pairs into one run per cluster. It gives back a grid that is off when there are few local lights
// or when the clusters would hold too large a share of them.
ClusterGrid clusterGrid(const Frame& f, const std::vector<GpuLight>& gpuLights) {
    ClusterGrid g;
    const auto& lights = f.plan.lights;
    const long local = std::count_if(lights.begin(), lights.end(),
                                     [](const LightItem& l) { return l.type != LightType::directional; });
    if (local < kClusteredFrom) return g;
    g.on = true;
    // Rounded up so that a partial tile at the edge counts: 1920 pixels give 60 tiles, and 1080
    // give 34, the last one only partly on the screen.
    g.tilesX = (f.width + kClusterTile - 1) / kClusterTile;
    g.tilesY = (f.height + kClusterTile - 1) / kClusterTile;
    const float zNear = f.plan.zNear;
    // Slices cover the depths the frame's visible draws span (a camera far from its set
    // would otherwise spend most slices on empty space, and each of the others would
    // list lights metres apart), and no farther than the farthest light reaches. The
    // first slice still starts at the near plane and the last runs to the far one, so
    // every pixel has one.
    float nearest = f.plan.zFar, farthest = zNear;
    for (const auto* list : {&f.plan.opaque, &f.plan.transparent}) {
        for (const auto& d : *list) {
            if (!d.visible) continue;
            const auto& b = d.worldBounds;
            for (int k = 0; k < 8; ++k) {
                const glm::vec3 corner(k & 1 ? b.max.x : b.min.x, k & 2 ? b.max.y : b.min.y, k & 4 ? b.max.z : b.min.z);
                const float depth = glm::dot(corner - f.plan.cameraPosition, f.plan.cameraForward);
                nearest = std::min(nearest, depth);
                farthest = std::max(farthest, depth);
            }
        }
    }
    // Kept at 0.1 or more because the slices divide by it and take a logarithm, which a draw
    // reaching behind the camera would otherwise spoil with a negative depth.
    g.near = std::max({zNear, 0.1f, nearest});
    float far = g.near * 2;
    std::vector<glm::vec4> spheres;
    for (const auto& l : lights) {
        const glm::vec4 s = reachSphere(l);
        const glm::vec3 c(f.plan.view * glm::vec4(glm::vec3(s), 1.0f));
        // One entry per light, suns included, so that the pair loop can use the light's index.
        // View space looks along -z, hence the negated z for depths below.
        spheres.emplace_back(c, s.w);
        if (l.type != LightType::directional) far = std::max(far, -c.z + s.w);
    }
    far = std::min({far, farthest, f.plan.zFar});
    // The far end is at least twice the near one, so the logarithm below cannot be zero or
    // negative, even in a frame with no visible draws.
    far = std::max(far, g.near * 2);
    // Slices per unit of natural logarithm. With near 1 and far 16 it is about 11.54, so depth 5,
    // whose logarithm is about 1.61, falls in slice 18.
    g.slicesPerLog = kClusterSlices / std::log(far / g.near);
    const auto sliceOf = [&](float depth) {
        // Depths before the first slice count as its start and those past the end go into the last
        // slice, so a sphere reaching beyond either side still gets a valid range.
        return std::clamp(static_cast<int>(std::log(std::max(depth, g.near) / g.near) * g.slicesPerLog), 0,
                          kClusterSlices - 1);
    };
    const std::size_t cellCount = static_cast<std::size_t>(g.tilesX) * g.tilesY * kClusterSlices;
    // Past this many (cluster, light) pairs the draws' own lists are kept: no need to count on.
    const auto keptPairs = static_cast<std::size_t>(kClusterShareKept * static_cast<double>(cellCount) *
                                                    static_cast<double>(lights.size()));
    // (cluster, light) pairs, lights without a layer first, then sorted by cluster keeping that order.
    std::vector<std::pair<int, int>> pairs;
    std::vector<int> plainPerCell(cellCount, 0);
    for (const bool textured : {false, true}) {
        for (std::size_t i = 0; i < lights.size(); ++i) {
            const bool hasLayer = gpuLights[i].coneLayers[2] >= 0 || gpuLights[i].coneLayers[3] >= 0;
            if (hasLayer != textured) continue;
            // The full grid is the starting point, and a sun keeps it: it is listed in every
            // cluster.
            int x0 = 0, x1 = g.tilesX - 1, y0 = 0, y1 = g.tilesY - 1, s0 = 0, s1 = kClusterSlices - 1;
            if (lights[i].type != LightType::directional) {
                const glm::vec3 c(spheres[i]);
                const float r = spheres[i].w;
                if (-c.z + r < zNear) continue; // wholly behind the camera
                s0 = sliceOf(-c.z - r);
                s1 = sliceOf(-c.z + r);
                // Only when the whole sphere lies beyond the near plane do all its box corners
                // have a positive w to divide by. A sphere that crosses the plane keeps the full
                // screen rectangle instead.
                if (-c.z - r > zNear) {
                    // In front of the near plane: the screen rectangle of its box's corners.
                    glm::vec2 lo(1e9f), hi(-1e9f);
                    for (int k = 0; k < 8; ++k) {
                        const glm::vec3 corner = c + glm::vec3(k & 1 ? r : -r, k & 2 ? r : -r, k & 4 ? r : -r);
                        const glm::vec4 clip = f.plan.projection * glm::vec4(corner, 1.0f);
                        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
                        lo = glm::min(lo, ndc);
                        hi = glm::max(hi, ndc);
                    }
                    if (hi.x < -1 || hi.y < -1 || lo.x > 1 || lo.y > 1) continue;
                    const auto tile = [](float ndc, int pixels, int tiles) {
                        // Maps -1…1 to pixels and then to tiles: ndc 0 on a width of 1920 is pixel
                        // 960, tile 30. Clamping takes care of rectangles that stick out of the
                        // screen.
                        return std::clamp(static_cast<int>((ndc * 0.5f + 0.5f) * pixels) / kClusterTile, 0, tiles - 1);
                    };
                    x0 = tile(lo.x, f.width, g.tilesX);
                    x1 = tile(hi.x, f.width, g.tilesX);
                    y0 = tile(lo.y, f.height, g.tilesY);
                    y1 = tile(hi.y, f.height, g.tilesY);
                }
            }
            // Each candidate cluster as a box in view space, against the light's exact reach.
            const bool local = lights[i].type != LightType::directional;
            // Light and cluster must be in the same space for reachesFrom. The position takes w =
            // 1 and the direction w = 0, so that the camera's position moves only the former.
            const glm::vec3 lightAt(f.plan.view * glm::vec4(lights[i].position, 1.0f));
            const glm::vec3 lightWay(f.plan.view * glm::vec4(lights[i].direction, 0.0f));
            for (int s = s0; s <= s1; ++s) {
                // The first and last slices are stretched to the near and far planes, because
                // sliceOf also puts depths outside the logarithmic range there; their boxes have
                // to cover those pixels.
                const float d0 = s == 0 ? zNear : g.near * std::exp(static_cast<float>(s) / g.slicesPerLog);
                const float d1 = s == kClusterSlices - 1
                                     ? std::max(f.plan.zFar, far)
                                     : g.near * std::exp(static_cast<float>(s + 1) / g.slicesPerLog);
                for (int y = y0; y <= y1; ++y) {
                    for (int x = x0; x <= x1; ++x) {
                        if (local) {
                            const glm::vec2 n0(2.0f * x * kClusterTile / f.width - 1,
                                               2.0f * y * kClusterTile / f.height - 1);
                            const glm::vec2 n1(std::min(2.0f * (x + 1) * kClusterTile / f.width - 1, 1.0f),
                                               std::min(2.0f * (y + 1) * kClusterTile / f.height - 1, 1.0f));
                            // Undoes the projection's scaling: at depth d, a point at ndc n lies n
                            // * scale * d from the view axis.
                            const glm::vec2 scale(1 / f.plan.projection[0][0], 1 / f.plan.projection[1][1]);
                            scene::BoundingBox box;
                            // Two opposite corners at the near and the far depth are enough, since
                            // the box grows to span whatever is added. It is somewhat larger than
                            // the tapering cluster, so a light may be listed needlessly but is not
                            // lost.
                            for (const float d : {d0, d1})
                                for (const glm::vec2 n : {n0, n1}) box.add(glm::vec3(n * scale * d, -d));
                            if (!reachesFrom(lights[i], lightAt, lightWay, box)) continue;
                        }
                        // Slices are outermost, then rows, then columns: with 60 × 34 tiles, slice
                        // 1, row 2, column 3 is (34 + 2) * 60 + 3 = 2163.
                        const int cell = (s * g.tilesY + y) * g.tilesX + x;
                        pairs.emplace_back(cell, static_cast<int>(i));
                        if (!textured) ++plainPerCell[static_cast<std::size_t>(cell)];
                    }
                }
            }
            // Checked after each light, so a crowded frame stops early rather than collecting
            // pairs it will throw away.
            if (pairs.size() > keptPairs) return ClusterGrid{};
        }
    }
    // A counting sort. Counts are stored one place to the right, so the running sum turns them
    // into starts: clusters holding 2 and 1 lights give 0, 2, 3.
    std::vector<int> count(cellCount + 1, 0);
    for (const auto& p : pairs) ++count[static_cast<std::size_t>(p.first) + 1];
    for (std::size_t c = 0; c < cellCount; ++c) count[c + 1] += count[c];
    g.cells.assign(cellCount * 4, 0);
    // Offsets must be copied out before the scatter below, which moves each start forward as it
    // fills the run.
    for (std::size_t c = 0; c < cellCount; ++c) {
        g.cells[c * 4] = count[c];
        g.cells[c * 4 + 1] = plainPerCell[c];
        g.cells[c * 4 + 2] = count[c + 1] - count[c] - plainPerCell[c];
    }
    g.lights.resize(pairs.size());
    // Taking the pairs in order keeps the lights of one cluster in the order they were collected,
    // so its plain lights stay ahead of its textured ones, as the two counts require.
    for (const auto& p : pairs)
        g.lights[static_cast<std::size_t>(count[static_cast<std::size_t>(p.first)]++)] = p.second;
    return g;
}

// The variant a draw needs: its material's kind and only the features it uses.
unsigned variantOf(const GpuState& st, const Frame& f, const MaterialState& m, unsigned textureFlags,
                   const LightLists& lightLists, const DrawLights& lights, bool ibl, bool skinned, bool clustered) {
    // Each bit leads to a separate program, so a feature is set only when the draw needs it.
    // Skinning applies to all kinds; light features apply to kind 0 alone.
    unsigned features = skinned ? variant::skinned : 0;
    if (m.kind == 1) features |= textureFlags & variant::baseTexture;
    // A draw that no light reaches skips this branch even when the grid is on and gets a variant
    // without light loops.
    if (m.kind == 0 && clustered && lights.plain + lights.textured > 0) {
        // Both loops: which of the draw's lights reach a pixel is the cluster's to say.
        features |=
            textureFlags | variant::clustered | variant::lightBuffer | variant::plainLights | variant::texturedLights;
        if (m.threshold) features |= variant::alphaTest;
        if (ibl) features |= variant::ibl;
        return variant::key(m.kind, features);
    }
    if (m.kind == 0) {
        features |= textureFlags;
        if (m.threshold) features |= variant::alphaTest;
        if (lights.plain > 0) features |= variant::plainLights;
        if (lights.textured > 0) features |= variant::texturedLights;
        // Up to st.drawLights lights fit into the program's uniform records; a longer list is read
        // from the storage buffer.
        if (lights.plain + lights.textured > st.drawLights) features |= variant::lightBuffer;
        if (ibl) features |= variant::ibl;
        const auto first = lightLists.indices.begin() + lights.offset;
        // The explicit count check matters because all_of is true for an empty run, which would
        // mark an unlit draw as lit by suns alone.
        if (lights.plain + lights.textured > 0 &&
            std::all_of(first, first + lights.plain + lights.textured, [&](int i) {
                return f.plan.lights[static_cast<std::size_t>(i)].type == LightType::directional;
            }))
            features |= variant::directionalOnly;
    }
    return variant::key(m.kind, features);
}

// Puts a draw's lights into the program's uniform records unless they hold them already.
void setLightRecords(GpuState& st, Program& p, const LightLists& lists, const DrawLights& draw,
                     const std::vector<GpuLight>& lights) {
    // The plain and textured runs are adjacent, so one range covers both.
    const auto first = lists.indices.begin() + draw.offset;
    const auto last = first + draw.plain + draw.textured;
    // The same indices can mean other lights in another frame, so equal lists count only if they
    // were set in this frame. Neighbouring draws under the same lights then share one upload.
    if (p.lightsFrame == st.frame && std::equal(first, last, p.lights.begin(), p.lights.end())) return;
    p.lightsFrame = st.frame;
    p.lights.assign(first, last);
    if (p.lights.empty()) return;
    std::vector<GpuLight> records;
    records.reserve(p.lights.size());
    for (const int i : p.lights) records.push_back(lights[static_cast<std::size_t>(i)]);
    // The count is in vec4s: three lights are 39.
    st.gl.ProgramUniform4fv(p.name, p.at(st.gl, "uLights"), static_cast<GLsizei>(records.size() * kLightVectors),
                            reinterpret_cast<const GLfloat*>(records.data()));
}

// Draws one of the plan's two lists in the order given. firstDraw is where that list starts in the
// per-draw light lists, and current carries the bound program from one call to the next. On an
// error it returns at once and leaves GL state to the caller.
std::string drawScene(GpuState& st, Frame& f, const std::vector<DrawItem>& items, bool transparent,
                      const LightLists& lightLists, const ClusterGrid& grid, std::size_t firstDraw,
                      const std::vector<GpuLight>& lights, Program*& current) {
    auto& gl = st.gl;
    const DrawLights* lists = lightLists.perDraw.data() + firstDraw;
    for (std::size_t n = 0; n < items.size(); ++n) {
        const auto& d = items[n];
        if (!d.visible) continue;
        const MaterialState m = describe(d.material);
        unsigned flags = 0;
        for (int t = 0; t < 5; ++t) {
            // Units without a texture get the dummy, so no picture from an earlier draw stays
            // bound, and their flag bit stays clear.
            const GLuint tex = m.kind == 2 ? 0 : st.texture(m.textures[t]);
            if (tex) flags |= 1u << t;
            gl.BindTextureUnit(static_cast<GLuint>(t), tex ? tex : st.dummy2D);
        }
        const GpuIbl* ibl = d.ibl >= 0 ? st.ibl(f.plan.ibls[static_cast<std::size_t>(d.ibl)].source) : nullptr;
        std::string error;
        const unsigned key =
            variantOf(st, f, m, flags, lightLists, lists[n], ibl != nullptr, !d.joints.empty(), grid.on);
        // Looked up by key while drawing; a null result means the variant could not be had, and
        // that ends the whole frame with its message.
        Program* program = st.sceneProgram(key, error);
        if (!program) return error;
        Program& p = *program;
        const GLuint name = p.name;
        if (program != current) {
            current = program;
            gl.UseProgram(name);
            // Uniforms stay in a program after another one is bound, so camera and grid values are
            // sent once per program and frame, however often the draws switch between programs.
            if (p.frame != st.frame) {
                p.frame = st.frame;
                const glm::mat4 viewProjection = f.plan.projection * f.plan.view;
                gl.ProgramUniformMatrix4fv(name, p.at(gl, "uViewProjection"), 1, GL_FALSE,
                                           glm::value_ptr(viewProjection));
                gl.ProgramUniform3fv(name, p.at(gl, "uCameraPosition"), 1, glm::value_ptr(f.plan.cameraPosition));
                gl.ProgramUniform3fv(name, p.at(gl, "uCameraForward"), 1, glm::value_ptr(f.plan.cameraForward));
                if ((key & variant::clustered) != 0) {
                    gl.ProgramUniform4i(name, p.at(gl, "uClusterGrid"), grid.tilesX, grid.tilesY, kClusterSlices,
                                        kClusterTile);
                    gl.ProgramUniform2f(name, p.at(gl, "uClusterDepth"), grid.near, grid.slicesPerLog);
                }
            }
        }
        // A draw over the uniform limit, without clusters, needs just the start of its run in the
        // shared index list. Other draws of kind 0 go through the records.
        if ((key & (variant::lightBuffer | variant::clustered)) == variant::lightBuffer)
            gl.ProgramUniform1i(name, p.at(gl, "uLightOffset"), lists[n].offset);
        else if (m.kind == 0)
            setLightRecords(st, p, lightLists, lists[n], lights);
        gl.ProgramUniform1i(name, p.at(gl, "uLightCount"), lists[n].plain);
        gl.ProgramUniform1i(name, p.at(gl, "uTexturedLightCount"), lists[n].textured);
        gl.ProgramUniform4fv(name, p.at(gl, "uBaseColor"), 1, glm::value_ptr(m.base));
        gl.ProgramUniform1f(name, p.at(gl, "uRoughness"), m.roughness);
        gl.ProgramUniform1f(name, p.at(gl, "uMetallic"), m.metallic);
        gl.ProgramUniform3fv(name, p.at(gl, "uEmissive"), 1, glm::value_ptr(m.emissive));
        gl.ProgramUniform1f(name, p.at(gl, "uOpacity"), d.opacity);
        if (m.threshold) gl.ProgramUniform1f(name, p.at(gl, "uOpacityThreshold"), *m.threshold);
        gl.ProgramUniformMatrix3fv(name, p.at(gl, "uUVTransform"), 1, GL_FALSE, glm::value_ptr(m.uv));
        if (ibl) {
            gl.ProgramUniform1f(name, p.at(gl, "uIblIntensity"),
                                f.plan.ibls[static_cast<std::size_t>(d.ibl)].intensity);
            // Passes the index of the last level, not the number of levels: 6 levels give 5.
            gl.ProgramUniform1f(name, p.at(gl, "uSpecularLevels"), static_cast<float>(ibl->levels - 1));
            gl.BindTextureUnit(unitIrradiance, ibl->irradiance);
            gl.BindTextureUnit(unitSpecular, ibl->specular);
        } else {
            gl.BindTextureUnit(unitIrradiance, st.dummy2D);
            gl.BindTextureUnit(unitSpecular, st.dummy2D);
        }
        gl.ProgramUniformMatrix4fv(name, p.at(gl, "uModel"), 1, GL_FALSE, glm::value_ptr(d.world));
        // Normals need the inverse transpose to stay perpendicular under uneven scaling: a model
        // stretched by 2 along x scales its normals by 0.5 there.
        const glm::mat3 normalMatrix = glm::inverseTranspose(glm::mat3(d.world));
        gl.ProgramUniformMatrix3fv(name, p.at(gl, "uNormalMatrix"), 1, GL_FALSE, glm::value_ptr(normalMatrix));
        setJoints(st, p, d);

        if (m.culling == scene::FaceCulling::none) {
            gl.Disable(GL_CULL_FACE);
        } else {
            gl.Enable(GL_CULL_FACE);
            gl.CullFace(m.culling == scene::FaceCulling::back ? GL_BACK : GL_FRONT);
        }
        // Ignoring depth is done with GL_ALWAYS rather than by disabling the test, because GL
        // writes no depth while the test is off. Reading and writing thus stay independent.
        gl.DepthFunc(m.readsDepth ? GL_LEQUAL : GL_ALWAYS);
        gl.DepthMask(m.writesDepth ? GL_TRUE : GL_FALSE);
        if (transparent)
            gl.Enable(GL_BLEND);
        else
            gl.Disable(GL_BLEND);
        GLsizei count = 0;
        bool indexed = true;
        bindGeometry(st, d, count, indexed);
        draw(st, count, indexed);
    }
    return {};
}

// Unbinds what the frame used, so later work on the same context does not inherit it. The depth
// mask goes back on because a draw may have left it off, and that would block later depth clears.
void restoreState(RenderGl& gl) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_CULL_FACE);
    gl.DepthMask(GL_TRUE);
}

// The whole frame, run as a queued closure. It returns an empty string on success. Once drawing
// has begun, an early return must call restoreState and give msFbo its own colour attachment back.
std::string execute(GpuState& st, Frame& f) {
    if (auto e = st.setUp(); !e.empty()) return e;
    // A posted target whose storage the driver refused.
    if (f.color->glName() == 0 || (f.depth && f.depth->glName() == 0)) return "target texture storage refused";
    auto& gl = st.gl;
    // Programs compare this number with the one they stored to tell whether their camera uniforms
    // and light records are current, so it has to change before anything is drawn.
    ++st.frame;
    st.evict();
    // A sampler object left on a unit would override the filtering and wrapping of the textures
    // bound there.
    for (GLuint unit = 0; unit <= unitSpecular; ++unit) gl.BindSampler(unit, 0);
    if (auto e = st.ensureTargets(f.width, f.height, f.samples); !e.empty()) return e;

    // Shadow layers and cookie layers, in light order.
    std::vector<ShadowLayer> shadowLayers;
    std::vector<scene::TextureResourceRef> cookies;
    std::vector<GpuLight> lights;
    for (std::size_t i = 0; i < f.plan.lights.size(); ++i) {
        const auto& l = f.plan.lights[i];
        // Zeroed first, so cascades and components that a light does not use are uploaded as
        // zeros.
        GpuLight g{};
        const float type = static_cast<float>(static_cast<int>(l.type));
        const float pos[4] = {l.position.x, l.position.y, l.position.z, type};
        const float dir[4] = {l.direction.x, l.direction.y, l.direction.z, l.range};
        const float rad[4] = {l.radiance.x, l.radiance.y, l.radiance.z, l.falloffExponent};
        std::memcpy(g.positionType, pos, sizeof pos);
        std::memcpy(g.directionRange, dir, sizeof dir);
        std::memcpy(g.radianceExponent, rad, sizeof rad);
        g.coneLayers[0] = l.cosInner;
        g.coneLayers[1] = l.cosOuter;
        // No layer until one is given out below; lightLists and clusterGrid sort lights by these
        // two values.
        g.coneLayers[2] = -1;
        g.coneLayers[3] = -1;
        // A sun takes one layer per cascade, all or none: with two layers left, a sun of four
        // cascades goes without a shadow, while a later spot can still take one. Lights are served
        // in plan order.
        const std::size_t layers = l.type == LightType::directional ? l.cascades.size() : 1;
        if (l.shadow && l.type != LightType::point && layers > 0 &&
            shadowLayers.size() + layers <= static_cast<std::size_t>(kMaxShadowLayers)) {
            // Read before the pushes, so it is the index of the first layer this light receives.
            g.coneLayers[2] = static_cast<float>(shadowLayers.size());
            if (l.type == LightType::directional) {
                for (std::size_t c = 0; c < l.cascades.size(); ++c) {
                    const auto& k = l.cascades[c];
                    const float cascade[4] = {k.scale, k.offset.x, k.offset.y, k.far};
                    std::memcpy(g.cascades[c], cascade, sizeof cascade);
                    shadowLayers.push_back({static_cast<int>(i), k.viewProjection});
                }
            } else {
                shadowLayers.push_back({static_cast<int>(i), l.viewProjection});
            }
        }
        if (l.cookie && l.type == LightType::spot) {
            // Lights with the same cookie share a layer. When the layers run out, a new cookie is
            // dropped and its light stays plain unless it has a shadow.
            auto it = std::find(cookies.begin(), cookies.end(), l.cookie);
            if (it != cookies.end()) {
                g.coneLayers[3] = static_cast<float>(it - cookies.begin());
            } else if (static_cast<int>(cookies.size()) < kMaxCookieLayers) {
                g.coneLayers[3] = static_cast<float>(cookies.size());
                cookies.push_back(l.cookie);
            }
        }
        std::memcpy(g.matrix, glm::value_ptr(l.viewProjection), sizeof g.matrix);
        g.shadow[0] = l.shadowBias;
        lights.push_back(g);
    }
    if (!cookies.empty()) st.ensureCookies(cookies);
    // Image-based lights are prepared before any pass binds its framebuffer.
    for (const auto& i : f.plan.ibls) st.ibl(i.source);
    for (const auto* list : {&f.plan.opaque, &f.plan.transparent}) {
        for (const auto& d : *list) {
            // Fetched ahead of the passes, for hidden draws too, since those may still cast
            // shadows.
            if (d.mesh) st.mesh(d.mesh);
        }
    }

    if (!shadowLayers.empty()) {
        st.ensureShadows(f.shadowSize, static_cast<int>(shadowLayers.size()));
        shadowPass(st, f, shadowLayers);
    }

    // Uploaded after the layers have been handed out, as the records contain their indices.
    // Without lights, 16 bytes are bound all the same.
    upload(gl, st.lightBuffer, st.lightBytes, lights.data(), lights.size() * sizeof(GpuLight));
    gl.BindBufferRange(GL_SHADER_STORAGE_BUFFER, blockLights, st.lightBuffer, 0,
                       static_cast<GLsizeiptr>(std::max<std::size_t>(16, lights.size() * sizeof(GpuLight))));

    // The scene, multisampled. Without samples to resolve and with tone mapping that changes
    // nothing (no curve, no exposure, no encoding), straight into the caller's half floats.
    const bool direct = f.samples == 1 && !f.plan.filmic && f.plan.exposure == 0.0f &&
                        f.color->pixelFormat() == gpu::PixelFormat::rgba16Float;
    if (direct) {
        // The scene framebuffer borrows the caller's texture in place of its own colour
        // attachment, so the exits below have to put msColor back.
        gl.NamedFramebufferTexture(st.msFbo, GL_COLOR_ATTACHMENT0, f.color->glName(), 0);
        if (gl.CheckNamedFramebufferStatus(st.msFbo, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            gl.NamedFramebufferTexture(st.msFbo, GL_COLOR_ATTACHMENT0, st.msColor, 0);
            restoreState(gl);
            return "colour target cannot be drawn into";
        }
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, st.msFbo);
    gl.Viewport(0, 0, f.width, f.height);
    // Clears obey the colour and depth masks, so both are opened first.
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.DepthMask(GL_TRUE);
    const float one = 1.0f;
    gl.ClearNamedFramebufferfv(st.msFbo, GL_COLOR, 0, glm::value_ptr(f.clear));
    gl.ClearNamedFramebufferfv(st.msFbo, GL_DEPTH, 0, &one);
    gl.Enable(GL_DEPTH_TEST);
    // Alpha uses a source factor of one so that coverage builds up: 0.5 over 0.5 gives 0.5 + 0.5 *
    // 0.5 = 0.75, where the colour's factor would give 0.5.
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.BindTextureUnit(unitShadowMaps, shadowLayers.empty() ? st.dummyShadow : st.shadowArray);
    gl.BindTextureUnit(unitCookies, cookies.empty() ? st.dummyArray : st.cookieArray);
    const LightLists lists = lightLists(f, lights);
    upload(gl, st.lightListBuffer, st.lightListBytes, lists.indices.data(), lists.indices.size() * sizeof(int));
    gl.BindBufferRange(GL_SHADER_STORAGE_BUFFER, blockLightLists, st.lightListBuffer, 0,
                       static_cast<GLsizeiptr>(std::max<std::size_t>(16, lists.indices.size() * sizeof(int))));
    // The draws' own lists are needed even when this grid is on: their counts decide whether a
    // draw is lit at all.
    const ClusterGrid grid = clusterGrid(f, lights);
    if (grid.on) {
        upload(gl, st.clusterBuffer, st.clusterBytes, grid.cells.data(), grid.cells.size() * sizeof(int));
        gl.BindBufferRange(GL_SHADER_STORAGE_BUFFER, blockClusters, st.clusterBuffer, 0,
                           static_cast<GLsizeiptr>(std::max<std::size_t>(16, grid.cells.size() * sizeof(int))));
        upload(gl, st.clusterLightBuffer, st.clusterLightBytes, grid.lights.data(), grid.lights.size() * sizeof(int));
        gl.BindBufferRange(GL_SHADER_STORAGE_BUFFER, blockClusterLights, st.clusterLightBuffer, 0,
                           static_cast<GLsizeiptr>(std::max<std::size_t>(16, grid.lights.size() * sizeof(int))));
    }
    Program* current = nullptr;
    // Opaque draws come first so that transparent ones blend over them and are hidden behind them
    // by depth.
    std::string error = drawScene(st, f, f.plan.opaque, false, lists, grid, 0, lights, current);
    if (error.empty())
        error = drawScene(st, f, f.plan.transparent, true, lists, grid, f.plan.opaque.size(), lights, current);
    // Done before looking at the error, so both outcomes leave the framebuffer with its own
    // attachment.
    if (direct) gl.NamedFramebufferTexture(st.msFbo, GL_COLOR_ATTACHMENT0, st.msColor, 0);
    if (!error.empty()) {
        restoreState(gl);
        return error;
    }

    // Depth out of the samples, when asked.
    if (f.depth) {
        gl.NamedFramebufferTexture(st.depthFbo, GL_DEPTH_ATTACHMENT, f.depth->glName(), 0);
        gl.NamedFramebufferDrawBuffer(st.depthFbo, GL_NONE);
        // Source and destination have the same size and the filter is nearest, as GL demands when
        // it copies depth out of a multisampled framebuffer.
        gl.BlitNamedFramebuffer(st.msFbo, st.depthFbo, 0, 0, f.width, f.height, 0, 0, f.width, f.height,
                                GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    }

    if (direct) {
        // Detached so that the shared framebuffer does not keep hold of the caller's texture after
        // the frame.
        if (f.depth) gl.NamedFramebufferTexture(st.depthFbo, GL_DEPTH_ATTACHMENT, 0, 0);
        restoreState(gl);
        return {};
    }

    // Resolve, exposure and tone mapping into the caller's colour texture, in one pass.
    gl.NamedFramebufferTexture(st.outFbo, GL_COLOR_ATTACHMENT0, f.color->glName(), 0);
    if (gl.CheckNamedFramebufferStatus(st.outFbo, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        restoreState(gl);
        return "colour target cannot be drawn into";
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, st.outFbo);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_CULL_FACE);
    // Reading a multisampled texture takes another sampler type in the shader, hence two programs.
    auto& t = f.samples > 1 ? st.toneMapResolve : st.toneMap;
    gl.UseProgram(t.name);
    // Exposure is in stops: 1 doubles the light, -1 halves it, 0 leaves it alone.
    gl.ProgramUniform1f(t.name, t.at(gl, "uExposureScale"), std::exp2(f.plan.exposure));
    gl.ProgramUniform1i(t.name, t.at(gl, "uFilmic"), f.plan.filmic ? 1 : 0);
    // An 8-bit target gets sRGB-encoded values; a half-float one stays linear.
    gl.ProgramUniform1i(t.name, t.at(gl, "uEncodeSrgb"), f.color->pixelFormat() == gpu::PixelFormat::rgba8Unorm);
    gl.BindTextureUnit(0, st.msColor);
    // Core GL refuses to draw without a vertex array bound, even one that supplies nothing.
    gl.BindVertexArray(st.emptyVao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.NamedFramebufferTexture(st.outFbo, GL_COLOR_ATTACHMENT0, 0, 0);
    if (f.depth) gl.NamedFramebufferTexture(st.depthFbo, GL_DEPTH_ATTACHMENT, 0, 0);
    restoreState(gl);
    return {};
}

} // namespace
} // namespace detail

Renderer::Renderer(gpu::CommandQueueRef queue)
    : queue_(std::move(queue)), state_(std::make_shared<detail::GpuState>()) {}

// Set-up is the first work on the renderer's own queue, ahead of any frame. The closure owns a
// share of the state, so dropping the renderer early does not take the state away from queued
// work.
std::pair<std::unique_ptr<Renderer>, gpu::CommandBufferRef> Renderer::begin(gpu::Device& device) {
    std::unique_ptr<Renderer> r(new Renderer(device.makeCommandQueue()));
    auto cb = r->queue_->makeCommandBuffer();
    cb->label = "renderer set-up";
    cb->encodeNative([state = r->state_] { return state->setUp(); });
    cb->commit();
    return {std::move(r), std::move(cb)};
}

// Waits for set-up, so a failure is reported here and the caller gets no renderer.
Expected<std::unique_ptr<Renderer>, RenderError> Renderer::create(gpu::Device& device) {
    auto [r, setUp] = begin(device);
    setUp->waitUntilCompleted();
    if (setUp->status() != gpu::CommandBufferStatus::completed)
        return unexpected(RenderError{RenderError::Kind::deviceFailed, setUp->error().value_or("set-up failed")});
    return std::move(r);
}

// Does not wait and drops the set-up's command buffer. Because execute calls setUp again, a
// failure it returns shows up in the frame's own command buffer.
std::unique_ptr<Renderer> Renderer::post(gpu::Device& device) { return begin(device).first; }

// The release follows the frames queued before it; nobody waits for it (the
// device drains its queue before it closes).
Renderer::~Renderer() {
    auto cb = queue_->makeCommandBuffer();
    // Captures the state by shared pointer, so it outlives this object until the release has run.
    cb->encodeNative([state = state_] {
        state->releaseAll();
        return std::string();
    });
    cb->commit();
}

Expected<gpu::CommandBufferRef, RenderError> Renderer::render(scene::Entity& root, const scene::Entity& camera,
                                                              const RenderTarget& target,
                                                              const RenderOptions& options) {
    // Argument errors are returned before anything is queued; failures during drawing are reported
    // through the command buffer instead.
    const auto bad = [](std::string m) {
        return unexpected(RenderError{RenderError::Kind::invalidArgument, std::move(m)});
    };
    const auto& color = target.color;
    if (!color || color->type() != gpu::TextureType::type2D || !color->allows(gpu::usageRenderTarget) ||
        (color->pixelFormat() != gpu::PixelFormat::rgba16Float && color->pixelFormat() != gpu::PixelFormat::rgba8Unorm))
        return bad("colour target must be an RGBA16F or RGBA8 render target");
    if (color->deviceRegistryId() != queue_->deviceRegistryId()) return bad("colour target of another device");
    if (color->width() > scene::maxTextureSide || color->height() > scene::maxTextureSide)
        return unexpected(RenderError{RenderError::Kind::overLimit, "target side above 8192"});
    if (const auto& d = target.depth) {
        if (d->pixelFormat() != gpu::PixelFormat::depth32Float || d->width() != color->width() ||
            d->height() != color->height() || !d->allows(gpu::usageRenderTarget) ||
            d->deviceRegistryId() != queue_->deviceRegistryId())
            return bad("depth target must be a depth32Float render target of the colour's size");
    }
    if (options.sampleCount != 1 && options.sampleCount != 4) return bad("sample count must be 1 or 4");
    if (options.shadowMapSize < 16 || options.shadowMapSize > scene::maxTextureSide)
        return bad("shadow map size outside 16…8192");

    // Shared because both this function and the queued closure refer to it; it lives until the
    // closure is gone.
    auto frame = std::make_shared<detail::Frame>();
    // The scene is walked here, during the call, and execute is handed the resulting plan. The
    // cast comes before the division so that the aspect ratio is not cut to a whole number: 1920 /
    // 1080 gives about 1.78, not 1.
    frame->plan = detail::buildFramePlan(root, camera, static_cast<float>(color->width()) / color->height(),
                                         options.shadowMapSize);
    frame->width = color->width();
    frame->height = color->height();
    frame->samples = options.sampleCount;
    frame->shadowSize = options.shadowMapSize;
    frame->clear = options.clearColor;
    frame->color = color;
    frame->depth = target.depth;

    auto cb = queue_->makeCommandBuffer();
    cb->label = "scene";
    cb->encodeNative([state = state_, frame] { return detail::execute(*state, *frame); });
    // Called after the scene has been encoded and before the commit, so what it adds to this
    // command buffer follows the scene and works on the finished targets.
    if (options.postProcess) options.postProcess(PostProcessContext{*cb, target.color, target.depth});
    cb->commit();
    return cb;
}

} // namespace tarn::render
