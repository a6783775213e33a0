// From a composed stage to what the scene layer shows: nodes with their
// local transforms (xformOpOrder), meshes triangulated by fans with their
// primvars expanded, GeomSubset materials, UsdPreviewSurface and UsdSkel.
#include "usd/usd_scene.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "usd/usd_stage.h"
#include "usd/usdz_package.h"

namespace tarn::usd {

namespace {

// USD's rotate ops give degrees and glm::rotate takes radians: 90 becomes about 1.5708.
constexpr float kDegrees = 3.14159265358979f / 180.0f;

// Reads the i-th matrix of an array, so i = 2 takes numbers 32 to 47. The size is not checked
// here; callers compare it with 16 per matrix first.
glm::mat4 matrixAt(const Value& v, std::size_t i) {
    glm::mat4 m(1.0f);
    // Row-major with the translation in the last row: read straight into
    // glm's column-major storage, it is the column-vector matrix.
    for (int k = 0; k < 16; ++k)
        glm::value_ptr(m)[k] = static_cast<float>(v.numbers[16 * i + static_cast<std::size_t>(k)]);
    return m;
}

// The axis is 0, 1 or 2 for X, Y or Z and is used directly as an index, so a letter taken from an
// op name has to be checked before it gets here.
glm::mat4 rotationAbout(int axis, float degrees) {
    glm::vec3 a(0.0f);
    a[axis] = 1.0f;
    return glm::rotate(glm::mat4(1.0f), degrees * kDegrees, a);
}

// Walks the prims once and fills scene_, where nodes, groups and meshes refer to meshes, materials
// and skeletons by index. Problems a viewer can live with become notes; the others go to fail, and
// false travels up to build. The stage and the package are borrowed and must outlive the builder,
// which serves for one build.
class SceneBuilder {
public:
    SceneBuilder(const Stage& stage, const UsdzPackage* package, const SceneLimits& limits)
        : stage_(stage), package_(package), limits_(limits) {}

    UsdResult<Scene> build() {
        scene_.root.name = "usd";
        const float mpu = static_cast<float>(stage_.metersPerUnit);
        // A unit that is zero, negative or not finite would collapse or mirror the model, so it
        // counts as 1. With 0.01 a length of 100 becomes 1.
        glm::mat4 root = glm::scale(glm::mat4(1.0f), glm::vec3(std::isfinite(mpu) && mpu > 0 ? mpu : 1.0f));
        // Turning -90° about X takes the Z axis (0, 0, 1) to (0, 1, 0), so what was up stays up.
        if (stage_.upAxis == "Z") root = rotationAbout(0, -90.0f) * root;
        scene_.root.transform = root;
        for (const auto& prim : stage_.roots) {
            // The walk starts with the identity and not with the root's matrix. Units and axis are
            // left out of worldMatrix too, and mesh relies on both being in the same space when it
            // places a skinned mesh.
            if (!node(prim, glm::mat4(1.0f), {}, {}, scene_.root, 0)) return unexpected(UsdError{error_});
        }
        for (auto& n : stage_.notes) scene_.notes.push_back(n);
        // A member is not moved on return by itself; without std::move the whole scene would be
        // copied. The builder is left without its scene.
        return std::move(scene_);
    }

private:
    // Keeps the first message, since later ones tend to follow from it. The result is false so
    // that bool methods can return the call directly; those with an int result add -1 after a
    // comma.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = what;
        return false;
    }

    // ---- transforms
    glm::mat4 localMatrix(const Prim& prim) {
        glm::mat4 m(1.0f);
        const Value* order = prim.value("xformOpOrder");
        // The order list decides what applies: ops without it have no effect, and the prim keeps
        // the identity.
        if (!order) return m;
        // Taken by value because the "!invert!" prefix is cut off the string below.
        for (std::string op : order->texts) {
            if (op == "!resetXformStack!") continue;
            const bool invert = op.starts_with("!invert!");
            // The prefix has 8 characters. The value is stored under the plain op name, so it must
            // go before the lookup.
            if (invert) op.erase(0, 8);
            const Value* v = prim.value(op);
            if (!v || !op.starts_with("xformOp:")) continue;
            // Takes the part between "xformOp:" and an optional suffix: "xformOp:translate:pivot"
            // gives "translate". Without a suffix the length comes out huge, and substr stops at
            // the end of the string.
            const std::string kind = op.substr(8, op.find(':', 8) - 8);
            const auto& n = v->numbers;
            glm::mat4 t(1.0f);
            if (kind == "translate" && n.size() == 3) {
                t = glm::translate(t, glm::vec3(n[0], n[1], n[2]));
            } else if (kind == "scale" && (n.size() == 3 || n.size() == 1)) {
                // A single number scales the three axes alike.
                t = glm::scale(t, n.size() == 3 ? glm::vec3(n[0], n[1], n[2]) : glm::vec3(static_cast<float>(n[0])));
            } else if ((kind == "rotateX" || kind == "rotateY" || kind == "rotateZ") && n.size() == 1) {
                // The seventh character is the axis letter: for "rotateY" it is 'Y' - 'X' = 1.
                t = rotationAbout(kind[6] - 'X', static_cast<float>(n[0]));
            } else if (kind.size() == 9 && kind.starts_with("rotate") && n.size() == 3) {
                // rotateXYZ turns about X first: the matrix is Rz · Ry · Rx.
                for (int i = 0; i < 3; ++i) {
                    const int axis = kind[6 + static_cast<std::size_t>(i)] - 'X';
                    if (axis < 0 || axis > 2) return m;
                    // The angle is picked by axis and not by position in the name: rotateZYX
                    // starts with Z but still takes the third number for it. Multiplying on the
                    // left makes later letters act after earlier ones.
                    t = rotationAbout(axis, static_cast<float>(n[static_cast<std::size_t>(axis)])) * t;
                }
            } else if (kind == "orient" && n.size() == 4) {
                // The first number is taken as the real part, followed by x, y and z.
                glm::quat q(static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]),
                            static_cast<float>(n[3]));
                // A quaternion of zero length has no direction to normalise and leaves the
                // identity.
                if (glm::length(q) > 0) t = glm::mat4_cast(glm::normalize(q));
            } else if (kind == "transform" && n.size() == 16) {
                t = matrixAt(*v, 0);
            } else {
                // An op of another kind, or one with the wrong count of numbers, is passed over
                // and the remaining ops still apply.
                continue;
            }
            if (invert) t = glm::inverse(t);
            // The first op listed ends up outermost: translate, rotateX, scale gives T · R · S, so
            // a point is scaled first and moved last.
            m = m * t;
        }
        return m;
    }

    // Multiplies the local matrices along a path, for prims the walk may not have reached yet.
    // "/A/B" takes the prefixes "/A" and "/A/B" in turn; a prefix without a prim adds nothing, and
    // the scene's units and axis are not included.
    glm::mat4 worldMatrix(const std::string& path) {
        glm::mat4 m(1.0f);
        // Starts behind the leading slash, which would otherwise give an empty first prefix.
        std::size_t at = 1;
        while (at <= path.size()) {
            const std::size_t slash = path.find('/', at);
            const std::string prefix = path.substr(0, slash);
            if (const Prim* p = stage_.find(prefix)) m = m * localMatrix(*p);
            if (slash == std::string::npos) break;
            at = slash + 1;
        }
        return m;
    }

    // ---- materials
    std::optional<TextureFile> textureFrom(const Prim& shader) {
        const ComposedProperty* file = shader.property("inputs:file");
        if (!file || !file->value || file->value->texts.empty()) return std::nullopt;
        const std::string& asset = file->value->texts[0];
        // The asset path is relative to the layer that wrote it, so a texture named in a
        // referenced file is looked up from that file's folder.
        const std::string path = resolvePackagePath(file->layerPath, asset);
        // A bare layer has no package, so its textures end up in the note below like missing ones.
        const PackageEntry* entry = package_ && !path.empty() ? package_->find(path) : nullptr;
        if (!entry) {
            scene_.notes.push_back("Textura chybí v balíčku: " + asset);
            return std::nullopt;
        }
        // The bytes are those of the package entry, so the input given to readScene has to live as
        // long as the textures are used. The channel is a default that input replaces when the
        // connection names a port.
        return TextureFile{entry->name, entry->data, "rgb"};
    }

    // An input's constant value, or the texture feeding it (following
    // connections through node graphs and the material's interface).
    const Value* input(const Prim& shader, const std::string& name, std::optional<TextureFile>& texture, int hops = 0) {
        // The result is a constant that belongs to the stage, or null when there is none or when a
        // texture was found. Callers leave their default in place on null.
        const ComposedProperty* p = shader.property("inputs:" + name);
        if (!p) return nullptr;
        // A connection goes before the input's own value. The hop limit ends chains that run in a
        // circle; at the limit the value on that last input is used.
        if (!p->property.targets.empty() && hops < 8) {
            const std::string& target = p->property.targets[0];
            // Splits "/Mat/Tex.outputs:rgb" into the prim "/Mat/Tex" and the port "outputs:rgb". A
            // target without a dot names no port and is not followed.
            const std::size_t dot = target.rfind('.');
            const Prim* source = stage_.find(target.substr(0, dot));
            if (source && dot != std::string::npos) {
                const std::string port = target.substr(dot + 1);
                const Value* id = source->value("info:id");
                if (id && !id->texts.empty() && id->texts[0] == "UsdUVTexture") {
                    texture = textureFrom(*source);
                    // "outputs:r" selects the channel "r", which lets several scalar inputs share
                    // one packed image.
                    if (texture && port.starts_with("outputs:")) texture->channel = port.substr(8);
                    // Null is returned even if the file was missing, so the material then keeps
                    // its default and not a constant written beside the connection.
                    return nullptr;
                }
                // An input of another prim is typically a material's interface, and its value may
                // be connected further, hence the recursion.
                if (port.starts_with("inputs:")) return input(*source, port.substr(7), texture, hops + 1);
                if (port.starts_with("outputs:")) {
                    if (const Value* v = source->value(port)) return v;
                }
            }
        }
        // Reached without a connection or when one leads nowhere; the value may itself be null.
        return p->value;
    }

    // Gives the index into scene_.materials, or -1 when the path has no usable surface. Results
    // are kept by path, -1 included, so meshes that share a material share the entry and its note
    // is written once.
    int material(const std::string& path) {
        if (auto it = materialIndex_.find(path); it != materialIndex_.end()) return it->second;
        int index = -1;
        const Prim* mat = stage_.find(path);
        const ComposedProperty* out = mat ? mat->property("outputs:surface") : nullptr;
        const Prim* shader = nullptr;
        if (out && !out->property.targets.empty()) {
            const std::string& target = out->property.targets[0];
            // Cuts the port off the target: "/Mat/Surface.outputs:surface" leaves the shader's
            // path.
            shader = stage_.find(target.substr(0, target.rfind('.')));
        }
        const Value* id = shader ? shader->value("info:id") : nullptr;
        if (shader && id && !id->texts.empty() && id->texts[0] == "UsdPreviewSurface") {
            SurfaceMaterial m;
            m.name = mat->name;
            // A value with another count of numbers is ignored and the field keeps its default.
            // The texture is filled in by the same call, through the reference.
            auto color = [&](const char* name, glm::vec3& into, std::optional<TextureFile>& tex) {
                if (const Value* v = input(*shader, name, tex); v && v->numbers.size() == 3)
                    into = {v->numbers[0], v->numbers[1], v->numbers[2]};
            };
            auto scalar = [&](const char* name, float& into, std::optional<TextureFile>& tex) {
                if (const Value* v = input(*shader, name, tex); v && v->numbers.size() == 1)
                    into = static_cast<float>(v->numbers[0]);
            };
            color("diffuseColor", m.diffuseColor, m.diffuseTexture);
            color("emissiveColor", m.emissiveColor, m.emissiveTexture);
            scalar("roughness", m.roughness, m.roughnessTexture);
            scalar("metallic", m.metallic, m.metallicTexture);
            // SurfaceMaterial gets opacity as a number; a texture connected to it or to the
            // threshold lands here and is dropped.
            std::optional<TextureFile> ignored;
            scalar("opacity", m.opacity, ignored);
            float threshold = 0.0f;
            scalar("opacityThreshold", threshold, ignored);
            // Zero means no cut-off, so the field is set just for positive values and capped at 1.
            if (threshold > 0.0f) m.opacityThreshold = std::min(threshold, 1.0f);
            // A normal input only counts as a texture.
            input(*shader, "normal", m.normalTexture);
            // Taken before the push, when the size is the index the new material is about to get.
            index = static_cast<int>(scene_.materials.size());
            scene_.materials.push_back(std::move(m));
        } else if (mat) {
            scene_.notes.push_back("Materiál bez UsdPreviewSurface: " + path);
        }
        materialIndex_[path] = index;
        return index;
    }

    // An empty string stands for no binding. Callers use that to inherit the parent's or to fall
    // back to the display colour.
    static std::string bindingOf(const Prim& prim) {
        const ComposedProperty* b = prim.property("material:binding");
        return b && !b->property.targets.empty() ? b->property.targets[0] : std::string();
    }

    // ---- skeletons
    int skeleton(const std::string& path) {
        if (auto it = skeletonIndex_.find(path); it != skeletonIndex_.end()) return it->second;
        // Entered as -1 first, so the early returns below leave a remembered failure and a missing
        // skeleton is noted once, however many meshes name it.
        skeletonIndex_[path] = -1;
        const Prim* prim = stage_.find(path);
        const Value* joints = prim ? prim->value("joints") : nullptr;
        if (!prim || prim->typeName != "Skeleton" || !joints || joints->texts.empty()) {
            // A note and not a failure: the mesh is still shown, just without skinning. Callers
            // look at error_ to tell this -1 from the ones that end the read.
            scene_.notes.push_back("Kostra chybí: " + path);
            return -1;
        }
        const std::size_t n = joints->texts.size();
        // Joint numbers are stored per vertex in 16 bits, so the count has to fit them.
        if (n > 0xFFFF) return fail("Kostra má příliš mnoho kloubů"), -1;
        const Value* bind = prim->value("bindTransforms");
        const Value* rest = prim->value("restTransforms");
        // Checked here because matrixAt reads 16 numbers per joint without looking at the size.
        if ((bind && bind->numbers.size() != n * 16) || (rest && rest->numbers.size() != n * 16))
            return fail("Kostra " + path + " má nesouhlasný počet matic"), -1;
        SkeletonData s;
        s.joints = joints->texts;
        // Finds parents by name: "Hips/LeftArm" looks up "Hips", and a name without a slash is a
        // root with parent -1.
        std::map<std::string, int> byName;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& name = s.joints[i];
            const std::size_t slash = name.rfind('/');
            int parent = -1;
            if (slash != std::string::npos) {
                auto it = byName.find(name.substr(0, slash));
                // Parents must come before their children. The loop below counts on it when it
                // reads world[p] for a joint further on.
                if (it == byName.end()) return fail("Kloub " + name + " je uvedený před svým rodičem"), -1;
                parent = it->second;
            }
            byName.emplace(name, static_cast<int>(i));
            s.parents.push_back(parent);
        }
        std::vector<glm::mat4> world(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int p = s.parents[i];
            if (rest) {
                s.restTransforms.push_back(matrixAt(*rest, i));
            } else if (bind) {
                // Bind matrices are in skeleton space while rest transforms are relative to the
                // parent, so the parent's is divided out. A parent at x = 1 and a child at x = 3
                // give a rest offset of 2.
                s.restTransforms.push_back(p < 0 ? matrixAt(*bind, i)
                                                 : glm::inverse(matrixAt(*bind, static_cast<std::size_t>(p))) *
                                                       matrixAt(*bind, i));
            } else {
                s.restTransforms.emplace_back(1.0f);
            }
            world[i] = p < 0 ? s.restTransforms[i] : world[static_cast<std::size_t>(p)] * s.restTransforms[i];
            // Without bind matrices the rest pose is taken as the pose the mesh was bound in.
            s.inverseBindMatrices.push_back(glm::inverse(bind ? matrixAt(*bind, i) : world[i]));
        }
        const int index = static_cast<int>(scene_.skeletons.size());
        scene_.skeletons.push_back(std::move(s));
        // Replaces the -1 entered at the start, now that the skeleton has a place in the scene.
        skeletonIndex_[path] = index;
        return index;
    }

    // ---- meshes
    // A primvar's per-corner source index, or nothing when its size does not fit its interpolation.
    struct Primvar {
        // Both pointers lead into the stage. A null value stands for a primvar that is missing or
        // was rejected.
        const Value* value = nullptr;
        const Value* indices = nullptr;
        std::string interpolation;
        // Must hold before at is called, since at uses the element number without checking it
        // against the array. A box with 6 faces, 8 points and 24 corners needs 6 elements for
        // uniform, 8 for vertex and 24 for faceVarying. With indices it is their count that has to
        // fit.
        bool usable(std::size_t faces, std::size_t points, std::size_t corners) const {
            if (!value || !value->texts.empty() || (indices && !indices->texts.empty())) return false;
            const std::size_t n = indices ? indices->numbers.size() : value->size();
            if (interpolation == "constant") return n >= 1;
            if (interpolation == "uniform") return n == faces;
            if (interpolation == "faceVarying") return n == corners;
            return n == points; // vertex, varying
        }
        // Uniform counts as well: a point shared by two faces would need two values, so it has to
        // be split.
        bool perCorner() const { return interpolation == "faceVarying" || interpolation == "uniform"; }
        // The element for face f, corner k, point p; −1 when an index is out of range.
        long long at(std::size_t f, std::size_t k, std::size_t p) const {
            std::size_t i = interpolation == "constant"      ? 0
                            : interpolation == "uniform"     ? f
                            : interpolation == "faceVarying" ? k
                                                             : p;
            // With indices the element found so far is a place in the index list, which then names
            // the real element. That number comes from the file and is compared with the element
            // count.
            if (indices) {
                const double d = indices->numbers[i];
                if (d < 0 || d >= static_cast<double>(value->size())) return -1;
                i = static_cast<std::size_t>(d);
            }
            return static_cast<long long>(i);
        }
    };

    // A missing property gives an empty Primvar, which usable rejects. The fallback interpolation
    // applies when the layer states none.
    Primvar primvar(const Prim& prim, const std::string& name, const char* fallbackInterpolation) {
        Primvar pv;
        const ComposedProperty* p = prim.property(name);
        if (!p || !p->value) return pv;
        pv.value = p->value;
        pv.indices = prim.value(name + ":indices");
        pv.interpolation = p->property.interpolation.empty() ? fallbackInterpolation : p->property.interpolation;
        return pv;
    }

    // Turns the stage's doubles into 32-bit indices below bound, which is itself excluded. Returns
    // false for a missing list or at the first bad number, and out is then partly filled.
    static bool indexList(const Value* v, std::size_t bound, std::vector<std::uint32_t>& out) {
        if (!v) return false;
        out.resize(v->numbers.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double d = v->numbers[i];
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is refused too.
            if (!(d >= 0 && d < static_cast<double>(bound))) return false;
            out[i] = static_cast<std::uint32_t>(d);
        }
        return true;
    }

    // Fills in the node's mesh index, and for a skinned mesh its transform. False means the read
    // must stop; true also covers a prim that yields no mesh, whose node is kept. Sizes are
    // checked and counted first, then come vertices, groups and skinning.
    bool mesh(const Prim& prim, Node& into, const std::string& inheritedBinding, const std::string& inheritedSkeleton,
              const glm::mat4& parentWorld) {
        const Value* points = prim.value("points");
        const Value* counts = prim.value("faceVertexCounts");
        const Value* indices = prim.value("faceVertexIndices");
        if (!points || !counts || !indices || points->tuple != 3 || !points->texts.empty()) {
            scene_.notes.push_back("Síť bez bodů nebo stěn: " + prim.path);
            return true;
        }
        const std::size_t pointCount = points->size();
        const std::size_t corners = indices->numbers.size();
        const std::size_t faces = counts->numbers.size();
        // A first bound on the raw sizes, before the index lists are copied.
        if (pointCount > limits_.maxVertices || corners > limits_.maxTriangles * 3)
            return fail("Síť " + prim.path + " je příliš velká");
        std::vector<std::uint32_t> cornerPoint;
        if (!indexList(indices, pointCount, cornerPoint)) return fail("Síť " + prim.path + " má index mimo body");
        std::vector<std::uint32_t> faceSize;
        // The bound is one more than the corner count, so a face may use all of them: with 3
        // corners, sizes 0 to 3 pass.
        if (!indexList(counts, corners + 1, faceSize)) return fail("Síť " + prim.path + " má neplatné počty vrcholů");
        std::size_t total = 0, meshTriangles = 0;
        for (auto c : faceSize) {
            total += c;
            // A face with n corners gives n - 2 triangles. Smaller ones give none, and subtracting
            // from them would wrap around in unsigned arithmetic.
            meshTriangles += c > 2 ? c - 2 : 0;
        }
        // The loops below step through the corners by face size, so the sum has to match the list
        // or they would run past its end.
        if (total != corners) return fail("Síť " + prim.path + " má počty vrcholů, které nesouhlasí s indexy");
        // Counted before anything of the mesh is built: a mesh shown through many references counts each time.
        if (meshTriangles > limits_.maxTriangles - triangles_)
            return fail("Model má příliš mnoho trojúhelníků (nejvýš " + std::to_string(limits_.maxTriangles) + ")");
        // The running total stays within the limit, which is why the check above can subtract it
        // without wrapping; adding first might overflow.
        triangles_ += meshTriangles;

        Primvar normals = primvar(prim, "primvars:normals", "vertex");
        // The primvar goes first and the plain attribute serves when it is absent.
        if (!normals.value) normals = primvar(prim, "normals", "vertex");
        // Texture coordinates under another name are accepted too: without "st" the first primvar
        // with a two-float type is taken, index lists aside.
        Primvar st = primvar(prim, "primvars:st", "vertex");
        if (!st.value)
            for (const auto& p : prim.properties)
                if (p.property.name.starts_with("primvars:") && !p.property.name.ends_with(":indices") && p.value &&
                    (p.value->type.starts_with("texCoord2f") || p.value->type.starts_with("float2"))) {
                    st = primvar(prim, p.property.name, "vertex");
                    break;
                }
        // A primvar that does not fit is dropped and the mesh is shown without it. Because usable
        // is false for a missing value, the tuple is not read through a null pointer.
        if (!normals.usable(faces, pointCount, corners) || normals.value->tuple != 3) normals = {};
        if (!st.usable(faces, pointCount, corners) || st.value->tuple != 2) st = {};
        // One attribute that differs per corner splits the vertices for the whole mesh, since an
        // index selects position, normal and uv together. A cube with faceVarying uvs goes from 8
        // vertices to 24.
        const bool perCorner = normals.perCorner() || st.perCorner();
        const std::size_t vertexCount = perCorner ? corners : pointCount;
        // Checked again because the corners can outnumber the points that passed the first test.
        if (vertexCount > limits_.maxVertices) return fail("Síť " + prim.path + " má příliš mnoho vrcholů");
        if (vertexCount > limits_.maxModelVertices - vertices_)
            return fail("Model má příliš mnoho vrcholů (nejvýš " + std::to_string(limits_.maxModelVertices) + ")");
        vertices_ += vertexCount;

        MeshData m;
        m.name = prim.name;
        // Moves the points from the mesh's own space to the one the skeleton was bound in.
        const Value* bindValue = prim.value("primvars:skel:geomBindTransform");
        const glm::mat4 geomBind =
            bindValue && bindValue->numbers.size() == 16 ? matrixAt(*bindValue, 0) : glm::mat4(1.0f);
        // Normals need the inverse transpose to stay perpendicular when the matrix scales the axes
        // differently.
        const glm::mat3 normalBind = glm::transpose(glm::inverse(glm::mat3(geomBind)));
        m.positions.resize(vertexCount);
        if (normals.value) m.normals.resize(vertexCount);
        if (st.value) m.uvs.resize(vertexCount);
        // Remembers which point a vertex came from. Skin weights are stored per point, and after a
        // split the vertex number no longer tells.
        std::vector<std::uint32_t> vertexPoint(vertexCount);
        // Without a real bind matrix the positions are taken over exactly, with no multiplication.
        const bool bound = geomBind != glm::mat4(1.0f);
        const auto& pn = points->numbers;
        // One vertex: v from face f's corner k on point p.
        auto emit = [&](std::size_t v, std::size_t f, std::size_t k, std::uint32_t p) {
            vertexPoint[v] = p;
            const glm::vec3 position(pn[3 * p], pn[3 * p + 1], pn[3 * p + 2]);
            m.positions[v] = bound ? glm::vec3(geomBind * glm::vec4(position, 1.0f)) : position;
            if (normals.value) {
                const long long i = normals.at(f, k, p);
                if (i < 0) return fail("Síť " + prim.path + " má index normály mimo rozsah");
                const auto& nn = normals.value->numbers;
                const auto at = static_cast<std::size_t>(i) * 3;
                glm::vec3 n(nn[at], nn[at + 1], nn[at + 2]);
                if (bound) n = normalBind * n;
                const float len = glm::length(n);
                // A normal of zero length cannot be normalised and is replaced by one pointing up,
                // so no NaN reaches the vertex data.
                m.normals[v] = len > 0 ? n / len : glm::vec3(0, 1, 0);
            }
            if (st.value) {
                const long long i = st.at(f, k, p);
                if (i < 0) return fail("Síť " + prim.path + " má index st mimo rozsah");
                const auto at = static_cast<std::size_t>(i) * 2;
                m.uvs[v] = {st.value->numbers[at], st.value->numbers[at + 1]};
            }
            return true;
        };
        // Counts corners across the faces: with quads, face 2 starts at corner 8.
        std::size_t k = 0;
        // The shared branch passes face 0 and corner 0, which is harmless because the primvars
        // left there are constant or per point and do not look at them.
        if (perCorner) {
            for (std::size_t f = 0; f < faces; ++f)
                for (std::uint32_t c = 0; c < faceSize[f]; ++c, ++k)
                    if (!emit(k, f, k, cornerPoint[k])) return false;
        } else {
            // Shared vertices: one per point, whatever faces use it.
            for (std::uint32_t p = 0; p < pointCount; ++p)
                if (!emit(p, 0, 0, p)) return false;
        }

        // Faces by material: GeomSubsets first, the rest with the mesh's binding.
        std::vector<int> faceGroup(faces, -1);
        // A place in this list is the group number that faceGroup stores; -1 there marks a face no
        // subset has claimed.
        std::vector<std::pair<std::string, std::string>> groups; // name, material path
        for (const auto& child : prim.children) {
            if (child.typeName != "GeomSubset") continue;
            const Value* type = child.value("elementType");
            if (type && !type->texts.empty() && type->texts[0] != "face") continue;
            std::vector<std::uint32_t> subsetFaces;
            if (!indexList(child.value("indices"), faces, subsetFaces))
                return fail("Podmnožina " + child.path + " má stěnu mimo síť");
            // Where subsets overlap, the first one keeps the face, so a face is not drawn twice.
            const int g = static_cast<int>(groups.size());
            groups.emplace_back(child.name, bindingOf(child));
            for (auto f : subsetFaces)
                if (faceGroup[f] < 0) faceGroup[f] = g;
        }
        const int rest = static_cast<int>(groups.size());
        // Comes last and collects the unclaimed faces. The binding passed in is already the mesh's
        // own if it has one, since node puts that in place of the inherited one.
        groups.emplace_back(prim.name, inheritedBinding);
        std::vector<std::vector<std::uint32_t>> groupIndices(groups.size());
        const Value* orientation = prim.value("orientation");
        const bool leftHanded = orientation && !orientation->texts.empty() && orientation->texts[0] == "leftHanded";
        k = 0;
        for (std::size_t f = 0; f < faces; ++f) {
            auto& out = groupIndices[static_cast<std::size_t>(faceGroup[f] < 0 ? rest : faceGroup[f])];
            const std::size_t n = faceSize[f];
            // With split vertices the vertex number is the corner number; with shared ones it is
            // the point the corner refers to.
            auto vertex = [&](std::size_t c) {
                return perCorner ? static_cast<std::uint32_t>(k + c) : cornerPoint[k + c];
            };
            // A fan around the first corner: five corners give (0,1,2), (0,2,3), (0,3,4).
            // Left-handed faces swap the last two, so the triangles still run counter-clockwise.
            // The condition i + 1 < n also holds for faces with 0 corners.
            for (std::size_t i = 1; i + 1 < n; ++i) {
                out.push_back(vertex(0));
                out.push_back(vertex(leftHanded ? i + 1 : i));
                out.push_back(vertex(leftHanded ? i : i + 1));
            }
            // Moves on for faces without triangles too; otherwise the following faces would read
            // the wrong corners.
            k += n;
        }
        for (std::size_t g = 0; g < groups.size(); ++g) {
            // Empty groups are left out before their material is looked up, so unused ones are not
            // added on their account.
            if (groupIndices[g].empty()) continue;
            MeshGroup group;
            group.name = groups[g].first;
            group.indices = std::move(groupIndices[g]);
            group.material = groups[g].second.empty() ? displayColorMaterial(prim) : material(groups[g].second);
            m.groups.push_back(std::move(group));
        }
        // No face gave a triangle, so the node stays without a mesh.
        if (m.groups.empty()) return true;

        // Skinning.
        const ComposedProperty* skelRel = prim.property("skel:skeleton");
        const std::string skelPath =
            skelRel && !skelRel->property.targets.empty() ? skelRel->property.targets[0] : inheritedSkeleton;
        Primvar jointIndices = primvar(prim, "primvars:skel:jointIndices", "vertex");
        Primvar jointWeights = primvar(prim, "primvars:skel:jointWeights", "vertex");
        // Skinning needs the path and both primvars; without one of them the mesh is an ordinary
        // rigid one.
        if (!skelPath.empty() && jointIndices.value && jointWeights.value) {
            const int s = skeleton(skelPath);
            // A missing skeleton gives -1 with a note and the mesh goes on; an invalid one has set
            // error_ and ends the read.
            if (!error_.empty()) return false;
            const ComposedProperty* ji = prim.property("primvars:skel:jointIndices");
            // The number of influences stored for a point. Eight points with a width of 4 need 32
            // numbers in each array, while a constant primvar has one set for the whole mesh.
            const std::size_t width = static_cast<std::size_t>(ji->property.elementSize);
            const bool constant = jointIndices.interpolation == "constant";
            const std::size_t expected = (constant ? 1 : pointCount) * width;
            if (s >= 0 && jointIndices.value->numbers.size() == expected &&
                jointWeights.value->numbers.size() == expected) {
                // A reference into the vector, good as long as no skeleton is added while it is in
                // use.
                const auto& skel = scene_.skeletons[static_cast<std::size_t>(s)];
                // The mesh may name its own joint order.
                std::vector<int> toSkeleton;
                // Maps the mesh's joint numbers to the skeleton's. If the mesh lists just
                // "Hips/LeftArm" and the skeleton has it at 1, number 0 becomes 1. A name the
                // skeleton lacks becomes -1 and its weights are dropped below.
                if (const Value* own = prim.value("skel:joints")) {
                    for (const auto& name : own->texts) {
                        auto it = std::find(skel.joints.begin(), skel.joints.end(), name);
                        toSkeleton.push_back(it == skel.joints.end() ? -1 : static_cast<int>(it - skel.joints.begin()));
                    }
                } else {
                    for (std::size_t i = 0; i < skel.joints.size(); ++i) toSkeleton.push_back(static_cast<int>(i));
                }
                m.joints.resize(vertexCount);
                m.weights.resize(vertexCount);
                std::vector<std::pair<float, int>> influences(width);
                for (std::size_t v = 0; v < vertexCount; ++v) {
                    // A vertex on point 5 with 4 influences reads from number 20 on.
                    const std::size_t base = (constant ? 0 : vertexPoint[v]) * width;
                    for (std::size_t i = 0; i < width; ++i) {
                        const double j = jointIndices.value->numbers[base + i];
                        const double w = jointWeights.value->numbers[base + i];
                        // An influence with a number out of range, an unknown joint or a weight
                        // that is not positive becomes weight 0 on joint 0, which is a valid index
                        // but moves nothing.
                        const bool ok = j >= 0 && j < static_cast<double>(toSkeleton.size()) &&
                                        toSkeleton[static_cast<std::size_t>(j)] >= 0 && w > 0;
                        influences[i] = {ok ? static_cast<float>(w) : 0.0f,
                                         ok ? toSkeleton[static_cast<std::size_t>(j)] : 0};
                    }
                    // A vertex holds four influences, so the heaviest four are brought to the
                    // front and the rest are dropped.
                    std::partial_sort(influences.begin(),
                                      influences.begin() + static_cast<long>(std::min<std::size_t>(4, width)),
                                      influences.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
                    // The kept weights are scaled back to a sum of 1: 0.4, 0.3, 0.2 and 0.05 add
                    // up to 0.95, so the first becomes about 0.42. If nothing is left the weights
                    // stay 0 and there is no division.
                    float sum = 0;
                    for (std::size_t i = 0; i < std::min<std::size_t>(4, width); ++i) sum += influences[i].first;
                    for (std::size_t i = 0; i < std::min<std::size_t>(4, width); ++i) {
                        m.joints[v][i] = static_cast<std::uint16_t>(influences[i].second);
                        m.weights[v][static_cast<int>(i)] = sum > 0 ? influences[i].first / sum : 0.0f;
                    }
                }
                // The node will be multiplied by its parent again, so the parent's matrix is
                // undone first; what remains is the skeleton's place in the stage.
                m.skeleton = s;
                // Skinned points live in the skeleton's space, whatever the mesh's own transform.
                into.transform = glm::inverse(parentWorld) * worldMatrix(skelPath);
            } else if (s >= 0) {
                // The counts do not fit, so the mesh is kept without skinning and its own
                // transform stands.
                scene_.notes.push_back("Váhy kostry nesouhlasí s body: " + prim.path);
            }
        }
        into.mesh = static_cast<int>(scene_.meshes.size());
        scene_.meshes.push_back(std::move(m));
        return true;
    }

    // Makes a plain material from a single display colour for faces without a binding. Several
    // colours cannot be one material and give -1. Nothing is remembered by path here, so each call
    // that succeeds adds an entry.
    int displayColorMaterial(const Prim& prim) {
        const Value* c = prim.value("primvars:displayColor");
        if (!c || c->numbers.size() != 3) return -1;
        SurfaceMaterial m;
        m.name = prim.name;
        m.diffuseColor = {c->numbers[0], c->numbers[1], c->numbers[2]};
        scene_.materials.push_back(m);
        return static_cast<int>(scene_.materials.size()) - 1;
    }

    // Binding and skeleton path are taken by value: a prim may replace them for itself and its
    // subtree without changing what its siblings inherit.
    bool node(const Prim& prim, const glm::mat4& parentWorld, std::string binding, std::string skeletonPath,
              Node& parent, int depth) {
        // The recursion uses the stack, so its depth is bounded.
        if (depth > kMaxNesting) return fail("Prvky modelu jsou vnořené příliš hluboko");
        // Asked once per prim. Relaxed order is enough because the flag stands alone and no other
        // data are read on the strength of it.
        if (limits_.cancelled && limits_.cancelled->load(std::memory_order_relaxed)) return fail(kReadCancelled);
        const std::string& type = prim.typeName;
        // These are not drawn as nodes, and their children are skipped with them. Materials and
        // subsets are reached from the meshes that use them.
        if (type == "Material" || type == "Shader" || type == "NodeGraph" || type == "GeomSubset" ||
            type == "SkelAnimation" || type == "BlendShape")
            return true;
        Node n;
        n.name = prim.name;
        n.transform = localMatrix(prim);
        const glm::mat4 world = parentWorld * n.transform;
        // The prim's own binding wins over the inherited one.
        if (std::string own = bindingOf(prim); !own.empty()) binding = std::move(own);
        if (const auto* s = prim.property("skel:skeleton"); s && !s->property.targets.empty())
            skeletonPath = s->property.targets[0];
        if (type == "Mesh" && !mesh(prim, n, binding, skeletonPath, parentWorld)) return false;
        // Read even when no mesh refers to it, so the scene has the skeleton anyway. The index is
        // not needed here; a failure shows in error_ on the next line.
        if (type == "Skeleton") skeleton(prim.path);
        if (!error_.empty()) return false;
        // Such a shape leaves a note, while its node and children stay, so transforms below it
        // still apply.
        if (type == "Cube" || type == "Sphere" || type == "Cylinder" || type == "Cone" || type == "Capsule")
            scene_.notes.push_back("Tvar " + type + " se nekreslí: " + prim.path);
        for (const auto& child : prim.children)
            if (!node(child, world, binding, skeletonPath, n, depth + 1)) return false;
        // Attached after the children are complete, so the node can be moved with its whole
        // subtree.
        parent.children.push_back(std::move(n));
        return true;
    }

    const Stage& stage_;
    const UsdzPackage* package_;
    SceneLimits limits_;
    Scene scene_;
    // Totals over the meshes built so far. A mesh shown through several references adds to them
    // each time, and neither goes above its limit.
    std::size_t triangles_ = 0;
    std::size_t vertices_ = 0;
    // Index by prim path, with -1 for paths already found unusable.
    std::map<std::string, int> materialIndex_;
    std::map<std::string, int> skeletonIndex_;
    // Empty as long as nothing has failed; several methods use that as their test.
    std::string error_;
};

} // namespace

// Detects a package or a bare layer from the bytes, reads the root layer, composes it and builds
// the scene. The first step that fails gives its error back. Texture bytes in the result point
// into the input, so the caller has to keep it while they are used.
UsdResult<Scene> readScene(std::string_view bytes, const SceneLimits& limits) {
    // Declared out here because the composed stage and the builder get a pointer to it; it has to
    // last until build returns.
    std::optional<UsdzPackage> package;
    std::string_view rootBytes = bytes;
    if (looksLikeZip(bytes)) {
        auto opened = UsdzPackage::open(bytes);
        if (!opened) return unexpected(opened.error());
        package = std::move(*opened);
        rootBytes = package->root().data;
        // The format is told from the content, so a wrong file extension does not matter, and an
        // image in first place is named in the error.
        if (layerFormatOf(rootBytes).empty())
            return unexpected(UsdError{"První soubor balíčku USDZ není vrstva USD: " + package->root().name});
    }
    // The same limits go to reading and to composing: a layer can pass the first and still grow
    // beyond them once its references are expanded.
    auto layer = readLayer(rootBytes, LayerLimits{limits.maxPrims, limits.maxComposedBytes, limits.cancelled});
    if (!layer) return unexpected(layer.error());
    auto stage = compose(*layer, package ? &*package : nullptr,
                         ComposeLimits{limits.maxPrims, limits.maxComposedBytes, limits.cancelled});
    if (!stage) return unexpected(stage.error());
    return SceneBuilder(**stage, package ? &*package : nullptr, limits).build();
}

} // namespace tarn::usd
