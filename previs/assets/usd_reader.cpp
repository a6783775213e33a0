// USDZ packages and USD layers into the scene layer, through our own reader
// (platform/usd): its nodes become entities, its mesh groups parts, its
// UsdPreviewSurface materials physically based ones, its skeletons skins.
// Textures are decoded by Qt once their size is known to fit.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstring>
#include <map>

#include "assets/model_reader.h"
#include "core/logger.h"
#include "scene/components.h"
#include "usd/usd_scene.h"

namespace tarn::previs::detail {

namespace {

using namespace tarn::scene;

// Turns one read scene into an entity tree. The scene is held by reference and must outlive the
// builder. node() and mesh() report failure only as an empty or false result and leave the reason
// in error_, which build() hands to the caller.
class UsdEntityBuilder {
public:
    // Takes the scene's arrays where a mesh has one part.
    explicit UsdEntityBuilder(usd::Scene& s) : s_(s) {}

    // The first child that fails ends the build, and the part of the tree made so far is dropped
    // with root.
    ModelResult build() {
        auto root = Entity::make();
        root->setTransform(Transform::fromMatrix(s_.root.transform));
        for (const auto& child : s_.root.children) {
            auto e = node(child);
            if (!e) return unexpected(error_);
            root->addChild(*e);
        }
        // Notes are logged only once the whole tree stands; a failed build returns before this and
        // reports just its error.
        for (const auto& note : s_.notes) Logger("cz.tarn.scene3d", "assets").notice("USD: ", note);
        return root;
    }

private:
    // Depth first: a node is complete with its mesh and all its descendants before its parent
    // takes it. A failure anywhere below comes up as nullopt.
    std::optional<EntityRef> node(const usd::Node& n) {
        auto e = Entity::make(n.name);
        e->setTransform(Transform::fromMatrix(n.transform));
        // A negative mesh index means a node without geometry, which still becomes an entity so
        // that its transform reaches its children.
        if (n.mesh >= 0 && !mesh(s_.meshes[static_cast<std::size_t>(n.mesh)], *e)) return std::nullopt;
        for (const auto& c : n.children) {
            auto child = node(c);
            if (!child) return std::nullopt;
            e->addChild(*child);
        }
        return e;
    }

    TextureResourceRef texture(const std::optional<usd::TextureFile>& file, TextureSemantic semantic) {
        if (!file) return nullptr;
        // The channel and the semantic belong to the key because the same file gives different
        // pixels or a different resource for each of them.
        const auto key = std::make_tuple(file->path, file->channel, semantic);
        if (auto it = textures_.find(key); it != textures_.end()) return it->second;
        TextureResourceRef made;
        // fromRawData wraps the file's bytes without copying them, so they must stay in place
        // until the reader below has finished.
        const QByteArray bytes =
            QByteArray::fromRawData(file->bytes.data(), static_cast<qsizetype>(file->bytes.size()));
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        QImage image;
        // The sides are checked from the header, before any pixel is decoded.
        if (size.isValid() && size.width() <= maxTextureSide && size.height() <= maxTextureSide &&
            reader.read(&image) && image.width() <= maxTextureSide && image.height() <= maxTextureSide) {
            // A fixed byte order of red, green, blue, alpha, which the channel numbers 0 to 3
            // below rely on.
            image = image.convertToFormat(QImage::Format_RGBA8888);
            // The width is widened first, so the product is computed in std::size_t and not in
            // int.
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(image.width()) * image.height() * 4);
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(pixels.data() + static_cast<std::size_t>(y) * image.width() * 4, image.constScanLine(y),
                            static_cast<std::size_t>(image.width()) * 4);
            // One channel read: spread it over all, so the renderer finds it where it looks.
            const int channel = file->channel == "r"   ? 0
                                : file->channel == "g" ? 1
                                : file->channel == "b" ? 2
                                : file->channel == "a" ? 3
                                                       : -1;
            // For channel "g" a pixel (10, 200, 30, 90) becomes (200, 200, 200, 255). Any other
            // channel text gives -1 and leaves the pixels as decoded.
            if (channel >= 0)
                for (std::size_t p = 0; p < pixels.size(); p += 4) {
                    const std::uint8_t v = pixels[p + static_cast<std::size_t>(channel)];
                    pixels[p] = pixels[p + 1] = pixels[p + 2] = v;
                    pixels[p + 3] = 255;
                }
            if (auto t = TextureResource::makeRgba8(image.width(), image.height(), std::move(pixels), semantic, true))
                made = *t;
        } else {
            Logger("cz.tarn.scene3d", "assets")
                .notice("Textura modelu vynechána: ", file->path, " (", size.width(), "×", size.height(), ")");
        }
        // A null result is stored too, so a picture that was left out is neither decoded nor
        // logged again for the next material naming it.
        textures_[key] = made;
        return made;
    }

    Material material(int index) {
        PhysicallyBasedMaterial pbr;
        // A group without a material gets the default one.
        if (index < 0) return pbr;
        const auto& m = s_.materials[static_cast<std::size_t>(index)];
        pbr.baseColorTint = glm::vec4(m.diffuseColor, 1.0f);
        pbr.baseColorTexture = texture(m.diffuseTexture, TextureSemantic::color);
        // The texture replaces the diffuse colour instead of being tinted by it. The colour stays
        // in use when there is no texture or it could not be made.
        if (pbr.baseColorTexture) pbr.baseColorTint = glm::vec4(1.0f);
        pbr.roughness = m.roughness;
        pbr.metallic = m.metallic;
        pbr.roughnessTexture = texture(m.roughnessTexture, TextureSemantic::raw);
        pbr.metallicTexture = texture(m.metallicTexture, TextureSemantic::raw);
        pbr.normalTexture = texture(m.normalTexture, TextureSemantic::normal);
        pbr.emissiveColor = m.emissiveColor;
        pbr.emissiveTexture = texture(m.emissiveTexture, TextureSemantic::color);
        // A texture paired with a black emissive colour gets white in its place; a colour other
        // than black is kept beside the texture.
        if (pbr.emissiveTexture && m.emissiveColor == glm::vec3(0.0f)) pbr.emissiveColor = glm::vec3(1.0f);
        // A threshold takes precedence: with one set, the opacity is not read and no blending is
        // switched on.
        if (m.opacityThreshold) {
            pbr.opacityThreshold = *m.opacityThreshold;
        } else if (m.opacity < 1.0f) {
            pbr.blending = Blending{true, std::clamp(m.opacity, 0.0f, 1.0f)};
        }
        return pbr;
    }

    // Makes one part per group and one material slot per distinct material, then sets the model
    // and, for a skinned mesh, its joints on the entity.
    bool mesh(usd::MeshData& m, Entity& e) {
        std::vector<MeshPart> parts;
        std::vector<Material> materials;
        // From the scene's material index to this entity's slot: groups with materials 4, 4 and 7
        // get slots 0, 0 and 1.
        std::map<int, int> materialSlots;
        // Worked out before the loop, because the joints may be moved out of the mesh there.
        const bool skinned = m.skeleton >= 0 && !m.joints.empty();
        for (auto& group : m.groups) {
            MeshPart part;
            part.name = group.name;
            // Each part keeps only the vertices its triangles use.
            std::vector<std::uint32_t> local(m.groups.size() == 1 ? 0 : m.positions.size(), UINT32_MAX);
            auto take = [&](std::uint32_t v) {
                part.positions.push_back(m.positions[v]);
                if (!m.normals.empty()) part.normals.push_back(m.normals[v]);
                if (!m.uvs.empty()) part.uvs.push_back(m.uvs[v]);
                if (skinned) {
                    part.jointIndices.push_back(m.joints[v]);
                    part.jointWeights.push_back(m.weights[v]);
                }
            };
            // A single group takes the arrays whole, so its indices stay valid as they are and no
            // vertex is copied.
            if (m.groups.size() == 1) {
                part.positions = std::move(m.positions);
                part.normals = std::move(m.normals);
                part.uvs = std::move(m.uvs);
                if (skinned) {
                    part.jointIndices = std::move(m.joints);
                    part.jointWeights = std::move(m.weights);
                }
                part.indices = std::move(group.indices);
            } else {
                part.indices.reserve(group.indices.size());
                // Vertices are numbered in the order of their first use: indices 7, 9, 7 copy
                // vertices 7 and 9 and become 0, 1, 0.
                for (std::uint32_t v : group.indices) {
                    if (local[v] == UINT32_MAX) {
                        local[v] = static_cast<std::uint32_t>(part.positions.size());
                        take(v);
                    }
                    part.indices.push_back(local[v]);
                }
            }
            auto slot = materialSlots.find(group.material);
            if (slot == materialSlots.end()) {
                slot = materialSlots.emplace(group.material, static_cast<int>(materials.size())).first;
                materials.push_back(material(group.material));
            }
            part.materialIndex = slot->second;
            parts.push_back(std::move(part));
        }
        auto resource = MeshResource::generate(m.name, std::move(parts));
        if (!resource) {
            error_ = resource.error().message;
            return false;
        }
        e.set(ModelComponent{*resource, std::move(materials)});
        if (skinned) {
            const auto& s = s_.skeletons[static_cast<std::size_t>(m.skeleton)];
            SkinnedJointsComponent c;
            c.jointNames = s.joints;
            c.parents = s.parents;
            c.inverseBindMatrices = s.inverseBindMatrices;
            // The rest transforms become the joints' starting pose.
            for (const auto& rest : s.restTransforms) c.jointTransforms.push_back(Transform::fromMatrix(rest));
            e.set(std::move(c));
        }
        return true;
    }

    usd::Scene& s_;
    std::map<std::tuple<std::string, std::string, TextureSemantic>, TextureResourceRef> textures_;
    std::string error_;
};

} // namespace

// The view only aliases the caller's bytes. The scene is a local that lives until build() returns,
// as the builder's reference needs.
ModelResult readUsd(std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancelled) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    usd::SceneLimits limits;
    limits.maxVertices = maxMeshVertices;
    limits.cancelled = cancelled;
    auto scene = usd::readScene(view, limits);
    if (!scene) return unexpected(scene.error().message);
    return UsdEntityBuilder(*scene).build();
}

} // namespace tarn::previs::detail
