// OBJ, FBX and COLLADA into the scene layer through assimp, read from memory.
// Files the model names (an OBJ's material library, texture images) come
// only from beneath the model's own folder, and not at all for a model read
// from bytes alone.
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "assets/model_reader.h"
#include "core/app_paths.h"
#include "core/logger.h"
#include "scene/components.h"
#include "scene/scene_error.h"

namespace tarn::previs::detail {

namespace {

using namespace tarn::scene;
constexpr int kMaxDepth = 64;
// Larger side files (material libraries, images) are not read.
constexpr off_t kMaxSideFileBytes = 256 << 20;

// A file the model names, read from beneath `folder`: a relative name
// without "..", and no symbolic link on the way.
std::optional<std::string> readBeneath(const std::filesystem::path& folder, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/'); // names written on Windows
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= name.size();) {
        const std::size_t to = std::min(name.find('/', from), name.size());
        std::string part = name.substr(from, to - from);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        from = to + 1;
    }
    if (parts.empty()) return std::nullopt;
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; dir && i + 1 < parts.size(); ++i)
        dir = FileDescriptor(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::nullopt;
    FileDescriptor file(::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSideFileBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

// assimp's file access: beneath the model's folder, or nothing.
class ConfinedIOSystem final : public Assimp::IOSystem {
public:
    explicit ConfinedIOSystem(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
    bool Exists(const char* file) const override { return folder_ && readBeneath(*folder_, file).has_value(); }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (!folder_ || !mode || std::strchr(mode, 'w') || std::strchr(mode, 'a')) return nullptr;
        auto bytes = readBeneath(*folder_, file);
        if (!bytes) return nullptr;
        auto* copy = new std::uint8_t[bytes->size()];
        std::copy(bytes->begin(), bytes->end(), copy);
        return new Assimp::MemoryIOStream(copy, bytes->size(), true);
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

private:
    std::optional<std::filesystem::path> folder_;
};

void logSkippedTexture(int width, int height) {
    Logger("cz.tarn.scene3d", "assets")
        .notice("Textura modelu vynechána (", width, "×", height, "): větší než ", maxTextureSide, " px");
}

TextureResourceRef decoded(const QImage& image, TextureSemantic semantic) {
    if (image.isNull()) return nullptr;
    if (image.width() > maxTextureSide || image.height() > maxTextureSide) {
        logSkippedTexture(image.width(), image.height());
        return nullptr;
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rgba.width()) * rgba.height() * 4);
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * rgba.width() * 4, rgba.constScanLine(y),
                    static_cast<std::size_t>(rgba.width()) * 4);
    auto t = TextureResource::makeRgba8(rgba.width(), rgba.height(), pixels, semantic, true);
    return t ? *t : nullptr;
}

// Texture images of the materials: embedded in the file, or files beneath the model's folder.
class Textures {
public:
    Textures(const aiScene& s, std::optional<std::filesystem::path> folder) : s_(s), folder_(std::move(folder)) {}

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
        const auto key = std::make_pair(std::string(path.C_Str()), semantic);
        if (auto it = made_.find(key); it != made_.end()) return it->second;
        return made_[key] = load(path.C_Str(), semantic);
    }

private:
    TextureResourceRef load(const char* path, TextureSemantic semantic) {
        if (const aiTexture* t = s_.GetEmbeddedTexture(path)) {
            if (t->mHeight == 0) { // the image file's bytes
                QImage image;
                image.loadFromData(reinterpret_cast<const uchar*>(t->pcData), static_cast<int>(t->mWidth));
                return decoded(image, semantic);
            }
            if (t->mWidth > static_cast<unsigned>(maxTextureSide) ||
                t->mHeight > static_cast<unsigned>(maxTextureSide)) {
                logSkippedTexture(static_cast<int>(t->mWidth), static_cast<int>(t->mHeight));
                return nullptr;
            }
            // Texels as BGRA bytes.
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(t->mWidth) * t->mHeight * 4);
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
        if (path[0] == '*' || !folder_) return nullptr;
        auto bytes = readBeneath(*folder_, path);
        if (!bytes) return nullptr;
        QImage image;
        image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()));
        return decoded(image, semantic);
    }

    const aiScene& s_;
    std::optional<std::filesystem::path> folder_;
    std::map<std::pair<std::string, TextureSemantic>, TextureResourceRef> made_;
};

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
    if (m->Get(AI_MATKEY_BASE_COLOR, c) == AI_SUCCESS || m->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS)
        pbr.baseColorTint = {c.r, c.g, c.b, 1.0f};
    float f = 0;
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

glm::mat4 matrixOf(const aiMatrix4x4& m) { return glm::transpose(glm::make_mat4(&m.a1)); }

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

glm::mat4 globalOf(const aiNode* n) {
    glm::mat4 m(1.0f);
    for (int depth = 0; n && depth <= kMaxDepth; n = n->mParent, ++depth) m = matrixOf(n->mTransformation) * m;
    return m;
}

class Builder {
public:
    Builder(const aiScene& s, std::optional<std::filesystem::path> folder) : s_(s), textures_(s, std::move(folder)) {}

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
            if (mi >= s_.mNumMeshes || !s_.mMeshes[mi]) continue;
            const aiMesh& mesh = *s_.mMeshes[mi];
            MeshPart part;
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
                if (face.mNumIndices != 3) continue;
                part.indices.insert(part.indices.end(), face.mIndices, face.mIndices + 3);
            }
            if (part.indices.empty()) continue;
            if (mesh.mNumBones > 0 && !skinPart(n, mesh, part)) return std::nullopt;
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
        const aiNode* node = s_.mRootNode->FindNode(bone.mName);
        if (!node || depth > kMaxDepth || jointSlots_.size() >= 0xffff) return std::nullopt;
        int parent = -1;
        for (const aiNode* up = node->mParent; up; up = up->mParent) {
            if (const aiBone* b = boneNamed(meshNode, up->mName)) {
                const auto slot = joint(meshNode, *b, depth + 1);
                if (!slot) return std::nullopt;
                parent = *slot;
                break;
            }
        }
        const int slot = static_cast<int>(skin_.jointNames.size());
        jointSlots_[name] = slot;
        skin_.jointNames.push_back(name);
        skin_.parents.push_back(parent);
        skin_.inverseBindMatrices.push_back(matrixOf(bone.mOffsetMatrix));
        // A root joint is placed relative to the skinned node, the others to their parent.
        skin_.jointTransforms.push_back(parent < 0 ? transformOf(glm::inverse(globalOf(&meshNode)) * globalOf(node))
                                                   : transformOf(matrixOf(node->mTransformation)));
        return slot;
    }

    // Four strongest joints per vertex, weights summing to one.
    bool skinPart(const aiNode& meshNode, const aiMesh& mesh, MeshPart& part) {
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
                if (vw.mVertexId < influences.size() && vw.mWeight > 0.0f)
                    influences[vw.mVertexId].push_back({vw.mWeight, *slot});
            }
        }
        part.jointIndices.assign(part.positions.size(), {0, 0, 0, 0});
        part.jointWeights.assign(part.positions.size(), glm::vec4(0.0f));
        for (std::size_t v = 0; v < influences.size(); ++v) {
            auto& list = influences[v];
            std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            float sum = 0.0f;
            for (std::size_t k = 0; k < std::min<std::size_t>(4, list.size()); ++k) sum += list[k].first;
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

constexpr unsigned kAssimpFlags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenNormals |
                                  aiProcess_ValidateDataStructure | aiProcess_SortByPType;
// How long, and in a plain build how much address space, the trial read may take.
constexpr unsigned kTrialSeconds = 60;
constexpr rlim_t kTrialAddressSpace = rlim_t{8} << 30;
// Sanitizers reserve terabytes of address space up front: no limit can be put on it there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const aiScene* importWithAssimp(Assimp::Importer& importer, std::span<const std::uint8_t> bytes,
                                const std::string& extension, const std::optional<std::filesystem::path>& folder) {
    importer.SetIOHandler(new ConfinedIOSystem(folder));
    return importer.ReadFileFromMemory(bytes.data(), bytes.size(), kAssimpFlags, extension.c_str());
}

// Debian's assimp 5.2 dereferences null on some malformed files (a COLLADA
// <float_array> without its count), and downloaded bytes come from anyone.
// assimp reads deterministically, so a read that ends in a child process
// will end here too; the child's result itself is not carried back.
bool survivesTrialRead(std::span<const std::uint8_t> bytes, const std::string& extension,
                       const std::optional<std::filesystem::path>& folder) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child: quiet, bounded in time (and, without sanitizers' huge mappings, in memory).
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // A crash ends the child quietly: no crash handler (a sanitizer's, a fuzzer's) reports it as ours.
        for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM}) ::signal(sig, SIG_DFL);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        ::sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
        ::alarm(kTrialSeconds);
        if (!kSanitized) {
            const rlimit limit{kTrialAddressSpace, kTrialAddressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        {
            Assimp::Importer importer;
            importWithAssimp(importer, bytes, extension, folder);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

ModelResult readWithAssimp(std::span<const std::uint8_t> bytes, const std::string& extension,
                           const std::optional<std::filesystem::path>& folder) {
    if (bytes.empty()) return unexpected(std::string("Prázdný soubor modelu"));
    if (!survivesTrialRead(bytes, extension, folder))
        return unexpected(std::string("Model nejde přečíst: čtení souboru selhalo"));
    Assimp::Importer importer;
    const aiScene* scene = importWithAssimp(importer, bytes, extension, folder);
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        const char* why = importer.GetErrorString();
        return unexpected(std::string(why && *why ? why : "Model nejde přečíst"));
    }
    return Builder(*scene, folder).build();
}

} // namespace tarn::previs::detail
