// glTF 2.0 (JSON and binary) into the scene layer through tinygltf. Files
// beside the model are not read (no file-system callbacks); images are
// decoded by Qt. Every index and range from the file is checked here.
#include <fstream>
#include <sstream>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>

#include <QImage>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include <map>
#include <optional>
#include <set>

#include "assets/model_reader.h"
#include "core/logger.h"
#include "scene/components.h"

namespace tarn::previs::detail {

namespace {

using namespace tarn::scene;
// The top nodes are depth 0; node() refuses anything deeper than 64.
constexpr int kMaxDepth = 64;
// Values all accessors of one model may expand to: in proportion to the
// model's buffers, so that a few bytes named by many primitives (or zeros
// that need no bytes at all) cannot multiply into gigabytes.
constexpr std::size_t kMaxAccessorValues = maxMeshVertices * 4;
// A model with 100,000 bytes of buffers may expand to 65,536 + 4 × 100,000 = 465,536 values,
// unless kMaxAccessorValues is lower. Each value takes 8 bytes as a double.
constexpr std::size_t kAccessorValuesPerByte = 4;
// Granted whatever the buffers hold, so that small models and accessors without a buffer view
// still pass.
constexpr std::size_t kFreeAccessorValues = 1 << 16;

const Logger& gltfLog() {
    static const Logger log("cz.tarn.scene3d", "assets");
    return log;
}

// Both the sentence for the user and a marker: decodeImage adds it to tinygltf's error text, and
// gltfFailure finds it there again.
constexpr const char* kGltfImageUnreadable = "Obrázek modelu nejde přečíst";

// tinygltf's words (and those of the JSON parser it brings) go to the log;
// the reader's error is a Czech reason of ours.
std::string gltfFailure(const std::string& said, bool binary) {
    if (!said.empty()) gltfLog().notice("tinygltf: ", said);
    if (said.find(kGltfImageUnreadable) != std::string::npos) return kGltfImageUnreadable;
    // Only what is inside the file is read: its external buffers and images are not fetched.
    if (said.find("FS callback") != std::string::npos)
        return "Model glTF odkazuje na soubory mimo sebe; číst lze jen glTF s daty uvnitř nebo GLB";
    return binary ? "Soubor GLB nejde přečíst" : "Soubor glTF nejde přečíst";
}

// Computed once per model, when Builder is constructed, and then used up by each accessor that is
// read.
std::size_t accessorBudget(const tinygltf::Model& m) {
    std::size_t bytes = 0;
    for (const auto& b : m.buffers) bytes += b.data.size();
    return std::min(kMaxAccessorValues, kFreeAccessorValues + kAccessorValuesPerByte * bytes);
}

// Stands in for tinygltf's own decoder, which is compiled out. Whatever the source format, the
// image is stored as four 8-bit channels, the form that texture() asks for. Returning false
// reports the image as unreadable to tinygltf.
bool decodeImage(tinygltf::Image* image, const int, std::string* err, std::string*, int, int,
                 const unsigned char* bytes, int size, void*) {
    QImage decoded;
    if (size <= 0 || !decoded.loadFromData(bytes, size)) {
        if (err) *err += kGltfImageUnreadable;
        return false;
    }
    decoded = decoded.convertToFormat(QImage::Format_RGBA8888);
    image->width = decoded.width();
    image->height = decoded.height();
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->image.resize(static_cast<std::size_t>(decoded.width()) * decoded.height() * 4);
    // Copied by rows, since a QImage row may be padded while tinygltf's buffer is not.
    for (int y = 0; y < decoded.height(); ++y)
        std::memcpy(image->image.data() + static_cast<std::size_t>(y) * decoded.width() * 4, decoded.constScanLine(y),
                    static_cast<std::size_t>(decoded.width()) * 4);
    return true;
}

// Zero stands for shapes the reader has no use for, such as 2×2 matrices. As callers want at least
// one component, readAccessor then refuses the accessor.
int componentCount(int type) {
    switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
    }
}

// Zero marks component types that are not read, doubles among them; readAccessor refuses those.
int componentSize(int ct) {
    switch (ct) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
    }
}

// The accessor's values as doubles, `want` components per element; nothing
// when it is missing, of another shape, or reaches outside its buffer. Every
// count, offset and stride is checked against the bytes before anything is
// allocated, and `budget` (values still allowed for the model) is charged.
std::optional<std::vector<double>> readAccessor(const tinygltf::Model& m, int index, int want, std::size_t& budget) {
    if (index < 0 || static_cast<std::size_t>(index) >= m.accessors.size()) return std::nullopt;
    const auto& a = m.accessors[static_cast<std::size_t>(index)];
    const int comps = componentCount(a.type);
    const int csize = componentSize(a.componentType);
    if (comps != want || csize == 0) return std::nullopt;
    // Bounds the count before it is multiplied by up to 16 components, so the product below stays
    // small enough not to wrap.
    if (a.count > maxMeshVertices * 3) return std::nullopt;
    const std::size_t values = a.count * static_cast<std::size_t>(comps);
    // Without a buffer view the values are zeros, which costs memory but no bytes: only the budget holds it.
    if (a.bufferView < 0) {
        if (values > budget) return std::nullopt;
        budget -= values;
        return std::vector<double>(values, 0.0);
    }
    if (static_cast<std::size_t>(a.bufferView) >= m.bufferViews.size()) return std::nullopt;
    const auto& view = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= m.buffers.size()) return std::nullopt;
    const auto& data = m.buffers[static_cast<std::size_t>(view.buffer)].data;
    const std::size_t elementSize = static_cast<std::size_t>(comps) * static_cast<std::size_t>(csize);
    // A stride of zero means tightly packed elements. A stride smaller than one element would make
    // them overlap and is refused.
    const std::size_t stride = view.byteStride ? view.byteStride : elementSize;
    if (stride < elementSize) return std::nullopt;
    // Written as a subtraction after the offset has been checked: offset plus length could wrap
    // around and pass for a small number.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) return std::nullopt;
    if (a.byteOffset > view.byteLength) return std::nullopt;
    // An empty accessor skips this, since count − 1 would wrap.
    if (a.count > 0) {
        // The last element needs only its own size, not a full stride. Three floats (12 bytes) at
        // stride 16 in 44 bytes of room: (44 − 12) / 16 = 2 further elements, so a count of 3 fits
        // and 4 does not.
        const std::size_t room = view.byteLength - a.byteOffset;
        if (room < elementSize || (a.count - 1) > (room - elementSize) / stride) return std::nullopt;
    }
    // Charged only once all checks have passed and before the allocation, so a refused accessor
    // costs nothing and an oversized one is never allocated.
    if (values > budget) return std::nullopt;
    budget -= values;
    std::vector<double> out(values, 0.0);
    const unsigned char* base = data.data() + view.byteOffset + a.byteOffset;
    for (std::size_t i = 0; i < a.count; ++i) {
        const unsigned char* e = base + i * stride;
        for (int c = 0; c < comps; ++c) {
            // Elements may lie at odd addresses, so the wider types are copied out with memcpy
            // instead of being read through a cast pointer.
            const unsigned char* p = e + static_cast<std::size_t>(c) * csize;
            double v = 0;
            switch (a.componentType) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float f;
                std::memcpy(&f, p, 4);
                v = f;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                std::uint32_t u;
                std::memcpy(&u, p, 4);
                v = u;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t u;
                std::memcpy(&u, p, 2);
                // Normalized integers are scaled to fractions: 65535 becomes 1.0. Otherwise the
                // number itself is kept, as joint numbers and indices need.
                v = a.normalized ? u / 65535.0 : u;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_SHORT: {
                std::int16_t s;
                std::memcpy(&s, p, 2);
                // The signed range has one more negative value: −32768 / 32767 falls just below −1
                // and is raised to it.
                v = a.normalized ? std::max(s / 32767.0, -1.0) : s;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: v = a.normalized ? *p / 255.0 : *p; break;
            case TINYGLTF_COMPONENT_TYPE_BYTE: {
                const auto s = static_cast<std::int8_t>(*p);
                v = a.normalized ? std::max(s / 127.0, -1.0) : s;
                break;
            }
            default: break;
            }
            // NaN and infinity become 0, so the clamps and integer conversions done by the callers
            // always get a finite number.
            if (!std::isfinite(v)) v = 0;
            out[i * static_cast<std::size_t>(comps) + static_cast<std::size_t>(c)] = v;
        }
    }
    return out;
}

// Turns the parsed model into one entity tree. Failing steps write their reason to error_ and
// return nothing or false, and build() hands that reason out. The values budget, the visited nodes
// and the texture cache are shared by the whole build, so an instance serves for a single one.
class Builder {
public:
    explicit Builder(const tinygltf::Model& m) : m_(m), budget_(accessorBudget(m)) {}

    // Values as readAccessor gives them, within the model's budget.
    std::optional<std::vector<double>> values(int accessor, int components) {
        // Results are not cached: an accessor named by ten primitives is read and charged ten
        // times, which is what keeps such repetition within the budget.
        return readAccessor(m_, accessor, components, budget_);
    }

    ModelResult build() {
        // An unnamed entity above the file's own top nodes, since a scene may have several of
        // them.
        auto root = Entity::make();
        std::vector<int> roots;
        if (!m_.scenes.empty()) {
            // A default scene that is missing or out of range falls back to the first one.
            const std::size_t s = m_.defaultScene >= 0 && static_cast<std::size_t>(m_.defaultScene) < m_.scenes.size()
                                      ? static_cast<std::size_t>(m_.defaultScene)
                                      : 0;
            roots = m_.scenes[s].nodes;
        } else {
            // Without scenes, the top nodes are those that no other node lists as a child.
            std::set<int> children;
            for (const auto& n : m_.nodes) children.insert(n.children.begin(), n.children.end());
            for (int i = 0; i < static_cast<int>(m_.nodes.size()); ++i)
                if (!children.count(i)) roots.push_back(i);
        }
        for (int r : roots) {
            auto child = node(r, 0);
            if (!child) return unexpected(error_);
            root->addChild(*child);
        }
        if (!error_.empty()) return unexpected(error_);
        return root;
    }

private:
    // Entries are never taken out of visiting_, so a node may occur once in the whole tree. That
    // stops cycles (0 → 1 → 0 fails on the second 0) and also a node with two parents, which could
    // multiply the tree. The index is checked first, so only valid ones are recorded.
    std::optional<EntityRef> node(int index, int depth) {
        if (index < 0 || static_cast<std::size_t>(index) >= m_.nodes.size() || depth > kMaxDepth ||
            !visiting_.insert(index).second) {
            error_ = "Neplatná hierarchie uzlů";
            return std::nullopt;
        }
        const auto& n = m_.nodes[static_cast<std::size_t>(index)];
        auto e = Entity::make(n.name);
        e->setTransform(localTransform(n));
        // A negative index means the node has no mesh; mesh() and skin() test only the upper bound
        // and rely on these checks.
        if (n.mesh >= 0) {
            if (!mesh(n.mesh, *e)) return std::nullopt;
        }
        if (n.skin >= 0 && !skin(n.skin, *e)) return std::nullopt;
        for (int c : n.children) {
            auto child = node(c, depth + 1);
            if (!child) return std::nullopt;
            e->addChild(*child);
        }
        return e;
    }

    // Used both for nodes and for the joints of a skin. A full matrix takes precedence, and the
    // separate translation, rotation and scale are then not looked at.
    Transform localTransform(const tinygltf::Node& n) const {
        Transform t;
        if (n.matrix.size() == 16) {
            glm::mat4 mat;
            // glTF and glm both store matrices by column, so the sixteen numbers are copied in
            // order without a transpose.
            for (int i = 0; i < 16; ++i)
                glm::value_ptr(mat)[i] = static_cast<float>(n.matrix[static_cast<std::size_t>(i)]);
            glm::vec3 skew;
            glm::vec4 persp;
            glm::quat q;
            if (glm::decompose(mat, t.scale, q, t.translation, skew, persp)) t.rotation = q;
            return t;
        }
        if (n.translation.size() == 3) t.translation = {n.translation[0], n.translation[1], n.translation[2]};
        if (n.rotation.size() == 4) {
            // glTF writes a quaternion as x, y, z, w, while this constructor takes w first.
            glm::quat q(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                        static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2]));
            // A zero quaternion cannot be normalized; the default rotation stays instead.
            if (glm::length(q) > 0) t.rotation = glm::normalize(q);
        }
        if (n.scale.size() == 3) t.scale = {n.scale[0], n.scale[1], n.scale[2]};
        return t;
    }

    // Null means no texture, whether the index is −1 for none given, out of range, or the image is
    // unusable; the model still loads.
    TextureResourceRef texture(int textureIndex, TextureSemantic semantic) {
        if (textureIndex < 0 || static_cast<std::size_t>(textureIndex) >= m_.textures.size()) return nullptr;
        const int source = m_.textures[static_cast<std::size_t>(textureIndex)].source;
        if (source < 0 || static_cast<std::size_t>(source) >= m_.images.size()) return nullptr;
        // Keyed by the image and not by the texture, so two textures over one image share a
        // resource. The semantic is included because the resource is made for it.
        auto key = std::make_pair(source, semantic);
        if (auto it = textures_.find(key); it != textures_.end()) return it->second;
        const auto& img = m_.images[static_cast<std::size_t>(source)];
        TextureResourceRef made;
        if (img.component == 4 && img.bits == 8 && img.width > 0 && img.height > 0) {
            auto t = TextureResource::makeRgba8(img.width, img.height, img.image, semantic, true);
            if (t)
                made = *t;
            else
                Logger("cz.tarn.scene3d", "assets")
                    .notice("Textura modelu vynechána (", img.width, "×", img.height, "): ", t.error().message);
        }
        // A failed image is stored as null too, so it is reported once per semantic and not for
        // each material using it.
        textures_[key] = made;
        return made;
    }

    Material material(int index) {
        PhysicallyBasedMaterial pbr;
        // Primitives without a material carry −1 and get the defaults.
        if (index < 0 || static_cast<std::size_t>(index) >= m_.materials.size()) return pbr;
        const auto& mat = m_.materials[static_cast<std::size_t>(index)];
        const auto& p = mat.pbrMetallicRoughness;
        if (p.baseColorFactor.size() == 4)
            pbr.baseColorTint = {p.baseColorFactor[0], p.baseColorFactor[1], p.baseColorFactor[2],
                                 p.baseColorFactor[3]};
        pbr.baseColorTexture = texture(p.baseColorTexture.index, TextureSemantic::color);
        pbr.metallic = static_cast<float>(p.metallicFactor);
        pbr.roughness = static_cast<float>(p.roughnessFactor);
        // glTF keeps roughness in green and metalness in blue, as the renderer reads them.
        auto mr = texture(p.metallicRoughnessTexture.index, TextureSemantic::raw);
        // One file texture serves both maps; it is fetched once and shared.
        pbr.roughnessTexture = mr;
        pbr.metallicTexture = mr;
        pbr.normalTexture = texture(mat.normalTexture.index, TextureSemantic::normal);
        if (mat.emissiveFactor.size() == 3)
            pbr.emissiveColor = {mat.emissiveFactor[0], mat.emissiveFactor[1], mat.emissiveFactor[2]};
        pbr.emissiveTexture = texture(mat.emissiveTexture.index, TextureSemantic::color);
        if (mat.alphaMode == "BLEND") pbr.blending = Blending{true, 1.0f};
        // The cutoff matters only in this mode. A value that is not finite is replaced by 0.5, the
        // default glTF itself sets.
        if (mat.alphaMode == "MASK")
            pbr.opacityThreshold =
                std::isfinite(mat.alphaCutoff) ? std::clamp(static_cast<float>(mat.alphaCutoff), 0.0f, 1.0f) : 0.5f;
        if (mat.doubleSided) pbr.faceCulling = FaceCulling::none;
        return pbr;
    }

    // Positions and indices that cannot be read fail the whole model, since there is no shape
    // without them. Normals, texture coordinates and skin weights that are unreadable or of
    // another length are just left out.
    bool mesh(int index, Entity& e) {
        if (static_cast<std::size_t>(index) >= m_.meshes.size()) {
            error_ = "Neplatná síť";
            return false;
        }
        const auto& mesh = m_.meshes[static_cast<std::size_t>(index)];
        std::vector<MeshPart> parts;
        std::vector<Material> materials;
        std::map<int, int> materialSlot;
        int n = 0;
        for (const auto& prim : mesh.primitives) {
            // Counts skipped primitives as well, so a part's number stays its position in the
            // file: the third primitive is name_3 even if the second was dropped.
            ++n;
            // tinygltf leaves the mode at −1 when the file gives none, and glTF's default is
            // triangles.
            if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) continue;
            auto pos = prim.attributes.find("POSITION");
            if (pos == prim.attributes.end()) continue;
            auto positions = values(pos->second, 3);
            if (!positions || positions->empty()) {
                error_ = "Neplatné pozice vrcholů";
                return false;
            }
            MeshPart part;
            part.name = mesh.name.empty() ? "part" + std::to_string(n) : mesh.name + "_" + std::to_string(n);
            // The number of positions sets the vertex count; the other attributes must match it,
            // as all of them are addressed by the same index.
            const std::size_t count = positions->size() / 3;
            for (std::size_t i = 0; i < count; ++i)
                part.positions.emplace_back((*positions)[3 * i], (*positions)[3 * i + 1], (*positions)[3 * i + 2]);
            if (auto it = prim.attributes.find("NORMAL"); it != prim.attributes.end()) {
                if (auto v = values(it->second, 3); v && v->size() == count * 3)
                    for (std::size_t i = 0; i < count; ++i)
                        part.normals.emplace_back((*v)[3 * i], (*v)[3 * i + 1], (*v)[3 * i + 2]);
            }
            if (auto it = prim.attributes.find("TEXCOORD_0"); it != prim.attributes.end()) {
                if (auto v = values(it->second, 2); v && v->size() == count * 2)
                    // glTF counts v from the image's top; the scene layer from its bottom.
                    for (std::size_t i = 0; i < count; ++i) part.uvs.emplace_back((*v)[2 * i], 1.0 - (*v)[2 * i + 1]);
            }
            auto joints = prim.attributes.find("JOINTS_0");
            auto weights = prim.attributes.find("WEIGHTS_0");
            // Joints and weights are only used as a pair; one without the other is ignored.
            if (joints != prim.attributes.end() && weights != prim.attributes.end()) {
                auto j = values(joints->second, 4);
                auto w = values(weights->second, 4);
                if (j && w && j->size() == count * 4 && w->size() == count * 4) {
                    for (std::size_t i = 0; i < count; ++i) {
                        std::array<std::uint16_t, 4> ji{};
                        for (int c = 0; c < 4; ++c)
                            ji[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(
                                std::clamp((*j)[4 * i + static_cast<std::size_t>(c)], 0.0, 65535.0));
                        part.jointIndices.push_back(ji);
                        part.jointWeights.emplace_back((*w)[4 * i], (*w)[4 * i + 1], (*w)[4 * i + 2], (*w)[4 * i + 3]);
                    }
                }
            }
            if (prim.indices >= 0) {
                // The values pass through doubles, which hold every 32-bit integer exactly, so
                // large indices are not rounded.
                auto idx = values(prim.indices, 1);
                if (!idx) {
                    error_ = "Neplatné indexy";
                    return false;
                }
                for (double v : *idx)
                    part.indices.push_back(static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)));
            } else {
                // Without indices the vertices are used in file order, three to a triangle.
                for (std::size_t i = 0; i < count; ++i) part.indices.push_back(static_cast<std::uint32_t>(i));
            }
            // Drops an incomplete last triangle: 8 indices become 8 / 3 × 3 = 6.
            part.indices.resize(part.indices.size() / 3 * 3);
            // Placed before the material lookup, so an empty primitive adds no unused material.
            if (part.indices.empty()) continue;
            // Maps the file's material number to its place in this mesh's own list, so each is
            // built once: primitives using 4, 2, 4 get slots 0, 1, 0. The number −1 for no
            // material takes a slot in the same way.
            auto slot = materialSlot.find(prim.material);
            if (slot == materialSlot.end()) {
                slot = materialSlot.emplace(prim.material, static_cast<int>(materials.size())).first;
                materials.push_back(material(prim.material));
            }
            part.materialIndex = slot->second;
            parts.push_back(std::move(part));
        }
        // A mesh with nothing to draw is no error; the entity stays without a model but keeps its
        // children.
        if (parts.empty()) return true;
        auto resource = MeshResource::generate(mesh.name, std::move(parts));
        if (!resource) {
            error_ = resource.error().message;
            return false;
        }
        e.set(ModelComponent{*resource, std::move(materials)});
        return true;
    }

    // Slots follow the order of the skin's joint list, because JOINTS_0 values are positions in
    // that list and not node numbers.
    bool skin(int index, Entity& e) {
        if (static_cast<std::size_t>(index) >= m_.skins.size()) {
            error_ = "Neplatná kostra";
            return false;
        }
        const auto& s = m_.skins[static_cast<std::size_t>(index)];
        SkinnedJointsComponent c;
        std::map<int, int> jointSlot;
        for (int j : s.joints) {
            if (j < 0 || static_cast<std::size_t>(j) >= m_.nodes.size()) {
                error_ = "Neplatný kloub";
                return false;
            }
            // The right side is evaluated before the new entry is created, so joints 7, 3 get
            // slots 0 and 1.
            jointSlot[j] = static_cast<int>(jointSlot.size());
        }
        for (int j : s.joints) {
            const auto& n = m_.nodes[static_cast<std::size_t>(j)];
            c.jointNames.push_back(n.name);
            c.jointTransforms.push_back(localTransform(n));
            // glTF records children, not parents, so the parent is found by looking for the joint
            // that lists j as a child. It stays −1 when none does.
            int parent = -1;
            for (const auto& [node, slot] : jointSlot) {
                const auto& kids = m_.nodes[static_cast<std::size_t>(node)].children;
                if (std::find(kids.begin(), kids.end(), j) != kids.end()) parent = slot;
            }
            c.parents.push_back(parent);
        }
        // Joints are kept parents first, as the scene layer expects.
        for (std::size_t i = 0; i < c.parents.size(); ++i)
            if (c.parents[i] >= static_cast<int>(i)) {
                // The list is checked, not sorted: a child listed before its parent has parents[0]
                // = 1, which is not below 0, and the skin is refused. Sorting would also mean
                // renumbering the joint indices of the vertices.
                error_ = "Klouby nejsou seřazené";
                return false;
            }
        if (s.inverseBindMatrices >= 0) {
            auto v = values(s.inverseBindMatrices, 16);
            // There must be exactly one matrix of 16 values for each joint, as the matrices are
            // matched to joints by position.
            if (!v || v->size() != s.joints.size() * 16) {
                error_ = "Neplatné matice kostry";
                return false;
            }
            for (std::size_t i = 0; i < s.joints.size(); ++i) {
                glm::mat4 mat;
                for (int k = 0; k < 16; ++k)
                    glm::value_ptr(mat)[k] = static_cast<float>((*v)[16 * i + static_cast<std::size_t>(k)]);
                c.inverseBindMatrices.push_back(mat);
            }
        } else {
            // glTF lets the matrices be left out, which means identity for each joint.
            c.inverseBindMatrices.assign(s.joints.size(), glm::mat4(1.0f));
        }
        e.set(std::move(c));
        return true;
    }

    // Only a reference, so the model has to outlive the builder.
    const tinygltf::Model& m_;
    // Values that may still be read; it only ever goes down.
    std::size_t budget_;
    std::set<int> visiting_;
    std::map<std::pair<int, TextureSemantic>, TextureResourceRef> textures_;
    std::string error_;
};

} // namespace

// Parses with tinygltf first and then builds the tree from the parsed model. Failures of either
// stage go through gltfFailure, so library texts reach the log and the caller gets a Czech
// sentence.
ModelResult readGltf(std::span<const std::uint8_t> bytes, bool binary) {
    // tinygltf takes the length as an unsigned int, so a larger size would be cut off by the casts
    // below.
    if (bytes.size() > 0xFFFFFFFFu) return unexpected(std::string("Soubor modelu je příliš velký"));
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&decodeImage, nullptr);
    tinygltf::Model model;
    std::string err, warn;
    bool ok = false;
    try {
        if (binary)
            ok =
                loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned>(bytes.size()), "");
        else
            ok = loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<unsigned>(bytes.size()), "");
    } catch (const std::exception& e) {
        // An exception is handled like an ordinary load error, its text taking the place of
        // whatever tinygltf had collected.
        err = e.what();
        ok = false;
    }
    if (!ok) return unexpected(gltfFailure(err, binary));
    // Building allocates in proportion to the file's contents and may throw as well; the exception
    // ends here and becomes an unreadable-file result.
    try {
        return Builder(model).build();
    } catch (const std::exception& e) {
        return unexpected(gltfFailure(e.what(), binary));
    }
}

} // namespace tarn::previs::detail
