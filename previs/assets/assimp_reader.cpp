// OBJ, FBX and COLLADA into the scene layer. assimp itself runs in a program
// of its own (tarn-model-reader), started fresh for each model with a time
// limit; its result comes back as assimp's binary dump and is what the scene
// is built from, so downloaded bytes are read once and never by assimp in
// this process. Files the model names (an OBJ's material library, texture
// images) come only from beneath the model's own folder, and not at all for
// a model read from bytes alone.
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "assets/model_reader.h"
#include "assets/model_reader_program.h"
#include "assets/model_side_files.h"
#include "core/app_paths.h"
#include "core/logger.h"
#include "scene/components.h"
#include "scene/scene_error.h"

// POSIX leaves this declaration to the program; runModelReader passes it on so that the child
// inherits this process's environment.
extern char** environ;

namespace tarn::previs::detail {

namespace {

using namespace tarn::scene;
// The root is depth 0, so node() accepts 65 levels and fails at depth 65. globalOf and joint use
// the same figure: the first ends its walk there, the second refuses the bone.
constexpr int kMaxDepth = 64;

const Logger& assimpLog() {
    static const Logger log("cz.tarn.scene3d", "assets");
    return log;
}

// An oversized image does not fail the model, so this line in the log is the one trace of the
// missing texture.
void logSkippedTexture(int width, int height) {
    assimpLog().notice("Textura modelu vynechána (", width, "×", height, "): větší než ", maxTextureSide, " px");
}

// Null when the image is unreadable, too large or refused by makeRgba8; the material then simply
// goes without that map. The size is tested before the conversion, so an oversized image is not
// copied first.
TextureResourceRef decoded(const QImage& image, TextureSemantic semantic) {
    if (image.isNull()) return nullptr;
    if (image.width() > maxTextureSide || image.height() > maxTextureSide) {
        logSkippedTexture(image.width(), image.height());
        return nullptr;
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rgba.width()) * rgba.height() * 4);
    // QImage rows may be longer than their pixels, while the target has no gaps, hence the copy
    // row by row: row 2 of an image 100 pixels wide starts at byte 2 × 100 × 4 = 800.
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * rgba.width() * 4, rgba.constScanLine(y),
                    static_cast<std::size_t>(rgba.width()) * 4);
    auto t = TextureResource::makeRgba8(rgba.width(), rgba.height(), pixels, semantic, true);
    return t ? *t : nullptr;
}

// Texture images of the materials: embedded in the file, or files beneath the model's folder.
class Textures {
public:
    Textures(const aiScene& s, int folder) : s_(s), folder_(folder) {}

    // Takes the first type, in the order given, that has a non-empty path in slot 0. The choice is
    // final: if that image then fails to load, the later types are not tried.
    TextureResourceRef get(const aiMaterial& m, std::initializer_list<aiTextureType> types, TextureSemantic semantic) {
        aiString path;
        bool found = false;
        for (aiTextureType type : types) {
            if (m.GetTextureCount(type) > 0 && m.GetTexture(type, 0, &path) == AI_SUCCESS && path.length > 0) {
                found = true;
                break;
            }
        }
        if (!found) return nullptr;
        // The semantic belongs to the key because the texture is made for it: one image used both
        // as color and as raw data becomes two textures. Null results are stored as well, so a
        // broken image is tried once per semantic and not again for each material.
        const auto key = std::make_pair(std::string(path.C_Str()), semantic);
        if (auto it = made_.find(key); it != made_.end()) return it->second;
        return made_[key] = load(path.C_Str(), semantic);
    }

private:
    TextureResourceRef load(const char* path, TextureSemantic semantic) {
        // Embedded images come first; a name that matches one is not looked up on disk.
        if (const aiTexture* t = s_.GetEmbeddedTexture(path)) {
            // In this form mWidth is the length in bytes, not a width, so it is not compared with
            // maxTextureSide; decoded() checks the real dimensions.
            if (t->mHeight == 0) { // the image file's bytes
                QImage image;
                image.loadFromData(reinterpret_cast<const uchar*>(t->pcData), static_cast<int>(t->mWidth));
                return decoded(image, semantic);
            }
            // The dimensions are the file's own claim, so they are checked before the pixel buffer
            // is sized from them.
            if (t->mWidth > static_cast<unsigned>(maxTextureSide) ||
                t->mHeight > static_cast<unsigned>(maxTextureSide)) {
                logSkippedTexture(static_cast<int>(t->mWidth), static_cast<int>(t->mHeight));
                return nullptr;
            }
            // Texels as BGRA bytes.
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(t->mWidth) * t->mHeight * 4);
            // Reading the fields by name turns assimp's blue-first texels into the R, G, B, A
            // order that makeRgba8 takes.
            for (std::size_t i = 0; i < static_cast<std::size_t>(t->mWidth) * t->mHeight; ++i) {
                pixels[i * 4 + 0] = t->pcData[i].r;
                pixels[i * 4 + 1] = t->pcData[i].g;
                pixels[i * 4 + 2] = t->pcData[i].b;
                pixels[i * 4 + 3] = t->pcData[i].a;
            }
            auto made = TextureResource::makeRgba8(static_cast<int>(t->mWidth), static_cast<int>(t->mHeight), pixels,
                                                   semantic, true);
            return made ? *made : nullptr;
        }
        // A name starting with an asterisk refers to an embedded texture by number; getting here
        // means there is none, and it must not be taken for a file name. The folder is −1 for a
        // model read from bytes alone and also when its folder could not be opened.
        if (path[0] == '*' || folder_ < 0) return nullptr;
        auto bytes = readModelSideFile(folder_, path);
        if (!bytes) return nullptr;
        QImage image;
        image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()));
        return decoded(image, semantic);
    }

    const aiScene& s_;
    int folder_; // an open folder, or −1
    std::map<std::pair<std::string, TextureSemantic>, TextureResourceRef> made_;
};

// Each property is optional: where the file gives none, the default of PhysicallyBasedMaterial
// stays, and a null material yields nothing but defaults.
Material materialOf(const aiMaterial* m, Textures& textures) {
    PhysicallyBasedMaterial pbr;
    if (!m) return pbr;
    pbr.baseColorTexture = textures.get(*m, {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE}, TextureSemantic::color);
    pbr.normalTexture = textures.get(*m, {aiTextureType_NORMAL_CAMERA, aiTextureType_NORMALS}, TextureSemantic::normal);
    pbr.roughnessTexture = textures.get(*m, {aiTextureType_DIFFUSE_ROUGHNESS}, TextureSemantic::raw);
    pbr.metallicTexture = textures.get(*m, {aiTextureType_METALNESS}, TextureSemantic::raw);
    pbr.emissiveTexture =
        textures.get(*m, {aiTextureType_EMISSION_COLOR, aiTextureType_EMISSIVE}, TextureSemantic::color);
    aiColor4D c;
    // The diffuse color is asked for only when there is no base color. The alpha of either is
    // ignored, since opacity has its own key below.
    if (m->Get(AI_MATKEY_BASE_COLOR, c) == AI_SUCCESS || m->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS)
        pbr.baseColorTint = {c.r, c.g, c.b, 1.0f};
    float f = 0;
    // Blending is turned on only for actual transparency: opacity 0.4 gives a tint alpha of 0.4
    // with blending, while 1.0 or a missing key leaves the material opaque.
    if (m->Get(AI_MATKEY_OPACITY, f) == AI_SUCCESS && f < 1.0f) {
        pbr.baseColorTint.a = std::clamp(f, 0.0f, 1.0f);
        pbr.blending = Blending{true, 1.0f};
    }
    if (m->Get(AI_MATKEY_ROUGHNESS_FACTOR, f) == AI_SUCCESS) pbr.roughness = std::clamp(f, 0.0f, 1.0f);
    if (m->Get(AI_MATKEY_METALLIC_FACTOR, f) == AI_SUCCESS) pbr.metallic = std::clamp(f, 0.0f, 1.0f);
    aiColor3D e;
    if (m->Get(AI_MATKEY_COLOR_EMISSIVE, e) == AI_SUCCESS) pbr.emissiveColor = {e.r, e.g, e.b};
    return pbr;
}

// assimp stores matrices row by row and glm column by column, so make_mat4 reads them transposed
// and the transpose puts them right. Without it a translation would end up in the bottom row.
glm::mat4 matrixOf(const aiMatrix4x4& m) { return glm::transpose(glm::make_mat4(&m.a1)); }

// Skew and perspective are computed by glm but dropped. A matrix that cannot be decomposed gives a
// fresh default Transform, which also discards whatever glm had already written into t.
Transform transformOf(const glm::mat4& m) {
    Transform t;
    glm::vec3 skew;
    glm::vec4 persp;
    glm::quat q;
    if (glm::decompose(m, t.scale, q, t.translation, skew, persp))
        t.rotation = q;
    else
        t = Transform{};
    return t;
}

// Climbs from the node to the root and multiplies each parent in from the left: for a root R with
// child A and grandchild B the result for B is R·A·B, from B's space to that of the scene.
glm::mat4 globalOf(const aiNode* n) {
    glm::mat4 m(1.0f);
    for (int depth = 0; n && depth <= kMaxDepth; n = n->mParent, ++depth) m = matrixOf(n->mTransformation) * m;
    return m;
}

// Builds one entity tree by recursion. A failing step writes its reason to error_ and returns
// nothing; the callers pass that up unchanged until build() turns error_ into the result.
class Builder {
public:
    Builder(const aiScene& s, int folder) : s_(s), textures_(s, folder) {}

    ModelResult build() {
        if (!s_.mRootNode) return unexpected(std::string("Model nemá žádný uzel"));
        auto root = node(*s_.mRootNode, 0);
        if (!root) return unexpected(error_);
        return *root;
    }

private:
    std::optional<EntityRef> node(const aiNode& n, int depth) {
        if (depth > kMaxDepth) {
            error_ = "Příliš hluboká hierarchie";
            return std::nullopt;
        }
        auto e = Entity::make(n.mName.C_Str());
        e->setTransform(transformOf(matrixOf(n.mTransformation)));
        std::vector<MeshPart> parts;
        std::vector<Material> materials;
        for (unsigned i = 0; i < n.mNumMeshes; ++i) {
            const unsigned mi = n.mMeshes[i];
            // A bad mesh reference costs only that mesh, not the model.
            if (mi >= s_.mNumMeshes || !s_.mMeshes[mi]) continue;
            const aiMesh& mesh = *s_.mMeshes[mi];
            MeshPart part;
            // Numbered by the mesh's place in the node, so skipped meshes leave gaps: the mesh at
            // i = 2 is part3 even if it is the first one kept.
            part.name = mesh.mName.length ? mesh.mName.C_Str() : "part" + std::to_string(i + 1);
            for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
                const auto& p = mesh.mVertices[v];
                part.positions.emplace_back(p.x, p.y, p.z);
                if (mesh.mNormals)
                    part.normals.emplace_back(mesh.mNormals[v].x, mesh.mNormals[v].y, mesh.mNormals[v].z);
                if (mesh.mTextureCoords[0])
                    part.uvs.emplace_back(mesh.mTextureCoords[0][v].x, mesh.mTextureCoords[0][v].y);
            }
            for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
                const aiFace& face = mesh.mFaces[f];
                // Points and lines are left out. A mesh made only of these ends up with no indices
                // and is dropped below, before it can add joints or a material.
                if (face.mNumIndices != 3) continue;
                part.indices.insert(part.indices.end(), face.mIndices, face.mIndices + 3);
            }
            if (part.indices.empty()) continue;
            if (mesh.mNumBones > 0 && !skinPart(n, mesh, part)) return std::nullopt;
            // Read before the push below, so it points at the material about to be added.
            // Materials are per part: two meshes sharing one get two copies, whose textures still
            // come from the same cache.
            part.materialIndex = static_cast<int>(materials.size());
            materials.push_back(materialOf(
                mesh.mMaterialIndex < s_.mNumMaterials ? s_.mMaterials[mesh.mMaterialIndex] : nullptr, textures_));
            parts.push_back(std::move(part));
        }
        if (!parts.empty()) {
            auto resource = MeshResource::generate(n.mName.C_Str(), std::move(parts));
            if (!resource) {
                error_ = resource.error().message;
                return std::nullopt;
            }
            e->set(ModelComponent{*resource, std::move(materials)});
            if (!skin_.jointNames.empty()) e->set(std::move(skin_));
        }
        // Must happen before the children are built: skin_ and jointSlots_ are shared by the whole
        // recursion, and a skinned child would otherwise go on adding to its parent's joints or
        // reuse slots that belong to another skin.
        skin_ = SkinnedJointsComponent{};
        jointSlots_.clear();
        for (unsigned c = 0; c < n.mNumChildren; ++c) {
            if (!n.mChildren[c]) continue;
            auto child = node(*n.mChildren[c], depth + 1);
            if (!child) return std::nullopt;
            e->addChild(*child);
        }
        return e;
    }

    // Looks only through the meshes of this one node, because a skin belongs to a node: a bone
    // that only other nodes' meshes use does not count as a joint here.
    const aiBone* boneNamed(const aiNode& meshNode, const aiString& name) const {
        for (unsigned i = 0; i < meshNode.mNumMeshes; ++i) {
            const aiMesh* m = meshNode.mMeshes[i] < s_.mNumMeshes ? s_.mMeshes[meshNode.mMeshes[i]] : nullptr;
            for (unsigned k = 0; m && k < m->mNumBones; ++k)
                if (m->mBones[k] && m->mBones[k]->mName == name) return m->mBones[k];
        }
        return nullptr;
    }

    // The joint of a bone, added to the node's skin when new, after its parent joints: the
    // nearest ancestor node that is a bone of the same meshes.
    std::optional<int> joint(const aiNode& meshNode, const aiBone& bone, int depth = 0) {
        const std::string name = bone.mName.C_Str();
        if (auto it = jointSlots_.find(name); it != jointSlots_.end()) return it->second;
        // Bones and nodes are tied by name alone. A bone without a node gets no slot, which
        // skinPart reports as an invalid skeleton and which fails the whole model.
        const aiNode* node = s_.mRootNode->FindNode(bone.mName);
        if (!node || depth > kMaxDepth || jointSlots_.size() >= 0xffff) return std::nullopt;
        int parent = -1;
        // Nodes that are not bones are passed over. The recursion gives the ancestor its slot
        // first, or finds the one it already has.
        for (const aiNode* up = node->mParent; up; up = up->mParent) {
            if (const aiBone* b = boneNamed(meshNode, up->mName)) {
                const auto slot = joint(meshNode, *b, depth + 1);
                if (!slot) return std::nullopt;
                parent = *slot;
                break;
            }
        }
        // Taken only after the recursion, which may have appended ancestors. Asking first for a
        // hand under an arm under a shoulder gives shoulder 0, arm 1, hand 2 with parents −1, 0,
        // 1. The slot indexes all the vectors of skin_, so they have to grow together.
        const int slot = static_cast<int>(skin_.jointNames.size());
        jointSlots_[name] = slot;
        skin_.jointNames.push_back(name);
        skin_.parents.push_back(parent);
        // assimp's offset matrix leads from mesh space to the bone's space in the bind pose, which
        // is exactly an inverse bind matrix.
        skin_.inverseBindMatrices.push_back(matrixOf(bone.mOffsetMatrix));
        // A root joint is placed relative to the skinned node, the others to their parent.
        skin_.jointTransforms.push_back(parent < 0 ? transformOf(glm::inverse(globalOf(&meshNode)) * globalOf(node))
                                                   : transformOf(matrixOf(node->mTransformation)));
        return slot;
    }

    // Four strongest joints per vertex, weights summing to one.
    bool skinPart(const aiNode& meshNode, const aiMesh& mesh, MeshPart& part) {
        // Collected per vertex first, because assimp lists weights per bone while the mesh part
        // needs them per vertex.
        std::vector<std::vector<std::pair<float, int>>> influences(part.positions.size());
        for (unsigned b = 0; b < mesh.mNumBones; ++b) {
            const aiBone* bone = mesh.mBones[b];
            if (!bone) continue;
            const auto slot = joint(meshNode, *bone);
            if (!slot) {
                error_ = "Neplatná kostra";
                return false;
            }
            for (unsigned w = 0; w < bone->mNumWeights; ++w) {
                const aiVertexWeight& vw = bone->mWeights[w];
                // Vertex numbers outside the mesh and weights that are not positive are dropped
                // here; the sum test below relies on the latter.
                if (vw.mVertexId < influences.size() && vw.mWeight > 0.0f)
                    influences[vw.mVertexId].push_back({vw.mWeight, *slot});
            }
        }
        part.jointIndices.assign(part.positions.size(), {0, 0, 0, 0});
        part.jointWeights.assign(part.positions.size(), glm::vec4(0.0f));
        for (std::size_t v = 0; v < influences.size(); ++v) {
            auto& list = influences[v];
            // Weights 0.5, 0.3, 0.2, 0.1, 0.1 keep the first four, whose sum is 1.1, and become
            // about 0.45, 0.27, 0.18 and 0.09. Which of two equal weights is kept is not defined.
            std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            float sum = 0.0f;
            for (std::size_t k = 0; k < std::min<std::size_t>(4, list.size()); ++k) sum += list[k].first;
            // With only positive weights in the list, a zero sum means an empty one. The joint
            // index is still 0 from the assign above.
            if (sum <= 0.0f) {
                part.jointWeights[v].x = 1.0f; // unweighted: follows the first joint
                continue;
            }
            for (std::size_t k = 0; k < std::min<std::size_t>(4, list.size()); ++k) {
                part.jointIndices[v][k] = static_cast<std::uint16_t>(list[k].second);
                part.jointWeights[v][static_cast<int>(k)] = list[k].first / sum;
            }
        }
        return true;
    }

    const aiScene& s_;
    Textures textures_;
    SkinnedJointsComponent skin_; // of the node being built
    std::map<std::string, int> jointSlots_;
    std::string error_;
};

// A descriptor above the standard three and the folder's 3, so the child's dup2 always clears its close-on-exec.
FileDescriptor aboveChildSlots(FileDescriptor fd) {
    if (!fd || fd.get() > 3) return fd;
    // The copy gets the lowest free number from 4 up and is itself close-on-exec, so it does not
    // leak into other programs this process starts.
    return FileDescriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 4));
}

// The outcome starts as failed, so each early return in runModelReader reports a failure without
// setting anything.
struct ChildRead {
    enum class Outcome { dump, refused, tooSlow, tooLarge, cancelled, failed } outcome = Outcome::failed;
    std::string output; // the dump, or assimp's reason
};

// Runs the reader program on the bytes; its output, bounded in time and size.
ChildRead runModelReader(const std::filesystem::path& program, std::span<const std::uint8_t> bytes,
                         const std::string& extension, int folder, const AssimpLimits& limits) {
    ChildRead read;
    FileDescriptor input = aboveChildSlots(FileDescriptor(::memfd_create("tarn-model", MFD_CLOEXEC)));
    if (!input) return read;
    // A write may take fewer bytes than offered, so the loop goes on from where it stopped. Zero
    // counts as failure, or the loop might never end.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(input.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return read;
        done += static_cast<std::size_t>(n);
    }
    // The child's standard input shares this file offset; without the rewind it would start at the
    // end and read nothing.
    if (::lseek(input.get(), 0, SEEK_SET) != 0) return read;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return read;
    FileDescriptor out = aboveChildSlots(FileDescriptor(pipeFds[0]));
    FileDescriptor childOut = aboveChildSlots(FileDescriptor(pipeFds[1]));
    FileDescriptor childFolder;
    // A copy of its own, so that the reset after the spawn leaves the caller's descriptor open:
    // the textures are read through it later.
    if (folder >= 0) childFolder = aboveChildSlots(FileDescriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 4)));
    if (!out || !childOut || (folder >= 0 && !childFolder)) return read;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child sees the model as standard input, writes its result to standard output, and finds
    // the model's folder at descriptor 3 if there is one. The descriptors opened here are
    // close-on-exec, so their original numbers vanish in the child.
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (childFolder) posix_spawn_file_actions_adddup2(&actions, childFolder.get(), 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive an exec. Both are reset so that the reader dies of a
    // crash or a closed pipe as usual, whatever this process has set for itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int sig : {SIGPIPE, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGXCPU, SIGTERM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // argv needs writable characters, so both strings are named copies that live until the spawn
    // has returned.
    std::string programPath = program.string(), format = extension;
    char* argv[] = {programPath.data(), format.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, programPath.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The pipe reports its end only when no write end is left open. If this one stayed, the loop
    // below would wait until the deadline even after the child had exited.
    childOut.reset();
    childFolder.reset();
    input.reset();
    if (spawned != 0) return read;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limits.seconds);
    char chunk[1 << 16];
    for (;;) {
        if (limits.cancelled && limits.cancelled->load()) {
            read.outcome = ChildRead::Outcome::cancelled;
            break;
        }
        // Rounded down to whole milliseconds, so less than one left counts as expired. With 30 ms
        // left the poll waits 30, with 4000 left it waits 100 and the loop checks again.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            read.outcome = ChildRead::Outcome::tooSlow;
            break;
        }
        pollfd p{out.get(), POLLIN, 0};
        // Short waits, so that a cancel ends the program within a tenth of a second.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        // A real poll error leaves the outcome at failed, and the child is then killed like one
        // that took too long.
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(out.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            read.outcome = ChildRead::Outcome::dump; // decided by the exit status below
            break;
        }
        // Tested before appending, so the output never grows past maxResultBytes; a result of
        // exactly that size is accepted.
        if (read.output.size() + static_cast<std::size_t>(n) > limits.maxResultBytes) {
            read.outcome = ChildRead::Outcome::tooLarge;
            break;
        }
        read.output.append(chunk, static_cast<std::size_t>(n));
    }
    // Once the reading is given up the child may still be running or stuck on a full pipe; killing
    // it lets the wait below return. The wait is needed in either case, or the child would remain
    // as a zombie.
    if (read.outcome != ChildRead::Outcome::dump) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (read.outcome != ChildRead::Outcome::dump) return read;
    // Exit status 0 makes the output a dump and 3 makes it assimp's reason. Other codes, and death
    // by a signal, count as failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return read;
    read.outcome =
        WIFEXITED(status) && WEXITSTATUS(status) == 3 ? ChildRead::Outcome::refused : ChildRead::Outcome::failed;
    return read;
}

// The dump is read from memory only: it names no other file.
class NoFilesIOSystem final : public Assimp::IOSystem {
public:
    bool Exists(const char*) const override { return false; }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char*, const char*) override { return nullptr; }
    void Close(Assimp::IOStream* stream) override { delete stream; }
};

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char may hold, hence the unsigned
    // parameter.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

} // namespace

// The child parses the model, its dump is loaded here again, and Builder turns that into entities.
// Technical reasons go to the log, while the caller gets a Czech sentence.
ModelResult readWithAssimp(std::span<const std::uint8_t> bytes, const std::string& extension,
                           const std::optional<std::filesystem::path>& folder, const AssimpLimits& limits) {
    if (bytes.empty()) return unexpected(std::string("Prázdný soubor modelu"));
    const std::string unreadable = "Soubor " + upper(extension) + " nejde přečíst";
    const auto program = modelReaderProgram();
    if (!program) {
        assimpLog().error("Program tarn-model-reader chybí, modely OBJ, FBX a DAE nejdou číst");
        return unexpected(unreadable + ": chybí čtecí program");
    }
    FileDescriptor folderFd;
    // A folder that cannot be opened is no error: the model is read without its side files. The
    // child and the later texture reads share this one descriptor, so both see the same directory
    // even if its path changes meanwhile.
    if (folder) folderFd = FileDescriptor(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ChildRead read = runModelReader(*program, bytes, extension, folderFd.get(), limits);
    switch (read.outcome) {
    case ChildRead::Outcome::dump: break;
    case ChildRead::Outcome::refused: assimpLog().notice("assimp: ", read.output); return unexpected(unreadable);
    case ChildRead::Outcome::tooSlow: return unexpected("Čtení modelu " + upper(extension) + " trvá příliš dlouho");
    case ChildRead::Outcome::tooLarge: return unexpected(std::string("Model je příliš velký"));
    case ChildRead::Outcome::cancelled: return unexpected(std::string(kModelReadCancelled));
    case ChildRead::Outcome::failed: return unexpected(unreadable + ": čtení souboru selhalo");
    }
    Assimp::Importer importer;
    // The importer takes ownership of the handler and deletes it.
    importer.SetIOHandler(new NoFilesIOSystem);
    // The hint picks assimp's reader for its own binary format. Validation checks the structure
    // before Builder follows its pointers and indices.
    const aiScene* scene =
        importer.ReadFileFromMemory(read.output.data(), read.output.size(), aiProcess_ValidateDataStructure, "assbin");
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        assimpLog().error("assimp: výsledek čtecího programu nejde přečíst: ", importer.GetErrorString());
        return unexpected(unreadable);
    }
    // Builder only refers to the scene, which the importer owns, so the tree has to be finished
    // before importer and folderFd go out of scope.
    return Builder(*scene, folderFd.get()).build();
}

} // namespace tarn::previs::detail
