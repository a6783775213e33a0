/*
 * Keeps an avatar for each collaborator and eases it towards the newest pose. update adds and
 * removes nodes and records new targets, but leaves existing avatars where they are; step advances
 * the shared clock, moves each node's smoothed pose and has applyPose write it to the entities.
 * Position and bob go to the outer entity and rotation to the head alone, so the halo beside the
 * head is not turned with it. Meshes and materials are built on first use and shared by the
 * avatars.
 */
#include "people/peer_layer.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/utf.h"
#include "entities/parametric_mesh.h"
#include "scene/components.h"

namespace tarn::previs {
namespace {

constexpr float kPiPeer = 3.1415925f;
constexpr int kRing = 128;

glm::vec3 vec(const Vec3f& v) { return {v[0], v[1], v[2]}; }

scene::UnlitMaterial translucent(float grey, float opacity) {
    scene::UnlitMaterial m;
    m.color = glm::vec4(grey, grey, grey, 1.0f);
    m.blending = scene::Blending{true, opacity};
    return m;
}

scene::MeshResourceRef sharedMesh(const char* name, const MeshAccumulator& m) {
    auto mesh = ParametricMesh::makeMesh(name, m);
    // A failed mesh becomes a null reference, for which addPart adds nothing.
    return mesh ? *mesh : nullptr;
}

const scene::MeshResourceRef& headMesh() {
    static const scene::MeshResourceRef mesh = [] {
        MeshAccumulator m;
        ParametricMesh::appendSphere(m, 24, 16, {0, 0, 0}, 0.15f);
        return sharedMesh("peer-head", m);
    }();
    return mesh;
}

const scene::MeshResourceRef& eyeMesh() {
    static const scene::MeshResourceRef mesh = [] {
        MeshAccumulator m;
        ParametricMesh::appendSphere(m, 12, 8, {0, 0, 0}, 0.022f);
        return sharedMesh("peer-eye", m);
    }();
    return mesh;
}

const scene::MeshResourceRef& haloMesh() {
    static const scene::MeshResourceRef mesh = [] {
        MeshAccumulator m;
        // Tied to the head radius: 0.15 / 0.183 ≈ 0.8197 is r0 in ringPixels, so the ring's bright
        // rim falls on the outline of the head. Change the three together.
        const float s = 0.183f;
        const glm::vec3 n(0, 0, 1);
        m.addVertex({-s, -s, 0}, n, {0, 1});
        m.addVertex({s, -s, 0}, n, {1, 1});
        m.addVertex({s, s, 0}, n, {1, 0});
        m.addVertex({-s, s, 0}, n, {0, 0});
        m.addTriangle(0, 1, 2);
        m.addTriangle(0, 2, 3);
        return sharedMesh("peer-halo", m);
    }();
    return mesh;
}

// One unlit model that casts no shadow.
void addPart(const scene::MeshResourceRef& mesh, const scene::UnlitMaterial& material, scene::Entity& parent,
             const std::string& name) {
    if (!mesh) return;
    auto e = scene::Entity::make(name);
    e->set(scene::ModelComponent{mesh, {material}});
    e->set(scene::DynamicLightShadowComponent{false});
    parent.addChild(e);
}

} // namespace

glm::vec3 normalizedOrForward(const glm::vec3& v) {
    const float len = glm::length(v);
    // The finite test turns away NaN and infinite lengths, the lower bound a zero vector that
    // would divide by zero.
    if (std::isfinite(len) && len > 1e-6f) return v / len;
    return {0, 0, -1};
}

bool hasFinitePose(const NativePeer& p) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(p.position[i]) || !std::isfinite(p.direction[i])) return false;
    return true;
}

// Compares place by place, so the same people in another order count as a difference. A missing
// role or avatar equals an empty one, and poses are left out.
bool overlayFieldsDiffer(const std::vector<NativePeer>& a, const std::vector<NativePeer>& b) {
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].role.value_or("") != b[i].role.value_or("") ||
            a[i].avatarUrl.value_or("") != b[i].avatarUrl.value_or(""))
            return true;
    }
    return false;
}

PeerLayer::PeerLayer(scene::EntityRef root) : root_(std::move(root)) {}

float PeerLayer::phase(std::string_view id) {
    std::uint32_t h = 0;
    // Hashes UTF-16 units, not bytes, and wraps at 32 bits. For "ab": 97 · 31 + 98 = 3105, of
    // which the last three digits give 0.105.
    for (char16_t u : utf8ToUtf16(id)) h = h * 31u + static_cast<std::uint32_t>(u);
    return static_cast<float>(h % 1000u) / 1000.0f;
}

std::vector<std::uint8_t> PeerLayer::ringPixels() {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(kRing) * kRing * 4);
    const double r0 = 0.8196721;
    for (int i = 0; i < kRing; ++i) {
        for (int j = 0; j < kRing; ++j) {
            const double x = 2 * (i + 0.5) / kRing - 1, y = 2 * (j + 0.5) / kRing - 1;
            const double r = std::sqrt(x * x + y * y);
            double c;
            // Inside the rim the value climbs from 0 at the centre to 1 at r0, slowly at first:
            // halfway out it is only about 0.012. The strict test also keeps the inner square
            // root's argument above zero.
            if (r < r0) {
                c = std::pow(1 - std::sqrt(1 - (r / r0) * (r / r0)), 2.2);
            } else {
                // The divisor is 1 − r0, so t runs from 0 at the rim to 1 at the middle of the
                // quad's sides. There 0.55 · e^−9 rounds down to byte 0, and the glow ends without
                // a visible square edge.
                const double t = (r - r0) / 0.18032789;
                c = 0.55 * std::exp(-9 * t * t);
            }
            const auto byte = static_cast<std::uint8_t>(std::floor(255 * std::clamp(c, 0.0, 1.0)));
            // White scaled by its own alpha: the same byte serves as red, green, blue and alpha.
            std::fill_n(px.begin() + (static_cast<std::ptrdiff_t>(i) * kRing + j) * 4, 4, byte);
        }
    }
    return px;
}

const scene::UnlitMaterial& PeerLayer::headMaterial() {
    static const scene::UnlitMaterial m = translucent(1.0f, 0.16f);
    return m;
}

const scene::UnlitMaterial& PeerLayer::eyeMaterial() {
    static const scene::UnlitMaterial m = translucent(0.04f, 0.85f);
    return m;
}

const std::optional<scene::UnlitMaterial>& PeerLayer::haloMaterial() {
    static const std::optional<scene::UnlitMaterial> m = []() -> std::optional<scene::UnlitMaterial> {
        auto texture =
            scene::TextureResource::makeRgba8(kRing, kRing, ringPixels(), scene::TextureSemantic::color, true);
        // The static keeps a failure too: avatars then go without a halo, and the texture is not
        // tried again.
        if (!texture) return std::nullopt;
        scene::UnlitMaterial u = translucent(1.0f, 1.0f);
        u.texture = *texture;
        return u;
    }();
    return m;
}

PeerLayer::Node PeerLayer::makeNode(const NativePeer& p) const {
    Node n;
    n.entity = scene::Entity::make("peer:" + p.id);
    n.head = scene::Entity::make("head");
    addPart(headMesh(), headMaterial(), *n.head, "peer-head");
    for (float side : {-0.05f, 0.05f}) {
        addPart(eyeMesh(), eyeMaterial(), *n.head, "peer-eye");
        const auto& eye = n.head->children().back();
        // The eye centres lie about 0.143 from the head's centre, just under the 0.15 surface, on
        // the −z side that applyPose turns to the view direction.
        eye->setPosition({side, 0.025f, -0.1314941f});
        eye->setScale({1.0f, 1.45f, 0.6f});
    }
    n.entity->addChild(n.head);
    if (const auto& halo = haloMaterial()) {
        addPart(haloMesh(), *halo, *n.entity, "peer-halo");
        n.entity->children().back()->set(scene::BillboardComponent{});
    }
    // Starting at the reported pose makes a new avatar appear in place instead of gliding in from
    // the origin.
    n.pos = vec(p.position);
    n.dir = normalizedOrForward(vec(p.direction));
    n.target = p;
    n.phase = phase(p.id);
    return n;
}

void PeerLayer::applyPose(Node& n) const {
    // One bob takes 3.2 s and reaches 1.5 cm either way; the phase shifts people against each
    // other on the common clock.
    const float bob = 0.015f * std::sin(2 * kPiPeer * (clock_ / 3.2f + n.phase));
    n.entity->setPosition(n.pos + glm::vec3(0, bob, 0));
    const glm::vec3& d = n.dir;
    // Straight up or down has no heading, so yaw falls back to 0. For direction (1, 0, 0) yaw is
    // −90°, which turns −z to +x.
    const float yaw = std::sqrt(d.x * d.x + d.z * d.z) > 1e-6f ? std::atan2(-d.x, -d.z) : 0.0f;
    // Rounding may leave a unit vector's y slightly beyond 1, where asin would give NaN.
    const float pitch = std::asin(std::clamp(d.y, -1.0f, 1.0f));
    n.head->setOrientation(glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0)));
}

void PeerLayer::update(const std::vector<NativePeer>& list) {
    std::set<std::string> ids;
    for (const auto& p : list) ids.insert(p.id);
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (ids.count(it->first)) {
            ++it;
            continue;
        }
        it->second.entity->removeFromParent();
        it = nodes_.erase(it);
    }
    for (const auto& p : list) {
        if (auto it = nodes_.find(p.id); it != nodes_.end()) {
            // Only the target changes here; step does the moving. A repeated id also lands here,
            // so its avatar starts at the first record and glides to the last.
            it->second.target = p;
            continue;
        }
        Node n = makeNode(p);
        root_->addChild(n.entity);
        // Places the avatar at once; otherwise it would sit at the origin until the next step.
        applyPose(n);
        nodes_.emplace(p.id, std::move(n));
    }
    peers_ = list;
}

void PeerLayer::step(double deltaTime) {
    if (nodes_.empty()) return;
    // A NaN time advances nothing, like a negative one.
    const float dt = deltaTime > 0 ? static_cast<float>(std::min(deltaTime, 0.25)) : 0.0f;
    clock_ += dt;
    // The share of the remaining way covered in this step. The exponential makes it independent of
    // frame rate: two half steps leave the same rest as one full step. 1/60 s gives about 0.181,
    // the capped 0.25 s about 0.950.
    const float k = 1 - std::exp(-12 * dt);
    for (auto& [id, n] : nodes_) {
        const glm::vec3 goalDir = normalizedOrForward(vec(n.target.direction));
        const glm::vec3 goalPos = vec(n.target.position);
        const float away = glm::length(n.pos - goalPos);
        // Farther than 25 m the avatar jumps, direction included, instead of sweeping across the
        // scene.
        if (away > 25.0f) {
            n.pos = goalPos;
            n.dir = goalDir;
        } else if (away >= 1e-4f || glm::length(n.dir - goalDir) >= 1e-4f) {
            n.pos += (goalPos - n.pos) * k;
            // A blend of two unit vectors is shorter than 1, so it is brought back to unit length
            // for the asin in applyPose.
            n.dir = normalizedOrForward(n.dir + (goalDir - n.dir) * k);
        }
        // Runs for settled avatars as well, since the bob goes on.
        applyPose(n);
    }
}

} // namespace tarn::previs
