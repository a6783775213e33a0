// OBJ, FBX and COLLADA into the scene layer through assimp, read from memory.
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "assets/model_reader.h"
#include "scene/components.h"

namespace tarn::previs::detail {

namespace {

using namespace tarn::scene;
constexpr int kMaxDepth = 64;

Material materialOf(const aiMaterial* m) {
    PhysicallyBasedMaterial pbr;
    if (!m) return pbr;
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

class Builder {
public:
    explicit Builder(const aiScene& s) : s_(s) {}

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
        glm::mat4 m = glm::transpose(glm::make_mat4(&n.mTransformation.a1));
        Transform t;
        glm::vec3 skew;
        glm::vec4 persp;
        glm::quat q;
        if (glm::decompose(m, t.scale, q, t.translation, skew, persp)) t.rotation = q;
        e->setTransform(t);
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
            part.materialIndex = static_cast<int>(materials.size());
            materials.push_back(
                materialOf(mesh.mMaterialIndex < s_.mNumMaterials ? s_.mMaterials[mesh.mMaterialIndex] : nullptr));
            parts.push_back(std::move(part));
        }
        if (!parts.empty()) {
            auto resource = MeshResource::generate(n.mName.C_Str(), std::move(parts));
            if (!resource) {
                error_ = resource.error().message;
                return std::nullopt;
            }
            e->set(ModelComponent{*resource, std::move(materials)});
        }
        for (unsigned c = 0; c < n.mNumChildren; ++c) {
            if (!n.mChildren[c]) continue;
            auto child = node(*n.mChildren[c], depth + 1);
            if (!child) return std::nullopt;
            e->addChild(*child);
        }
        return e;
    }

    const aiScene& s_;
    std::string error_;
};

} // namespace

ModelResult readWithAssimp(std::span<const std::uint8_t> bytes, const std::string& extension) {
    if (bytes.empty()) return unexpected(std::string("Prázdný soubor modelu"));
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFileFromMemory(bytes.data(), bytes.size(),
                                    aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenNormals |
                                        aiProcess_ValidateDataStructure | aiProcess_SortByPType,
                                    extension.c_str());
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        const char* why = importer.GetErrorString();
        return unexpected(std::string(why && *why ? why : "Model nejde přečíst"));
    }
    return Builder(*scene).build();
}

} // namespace tarn::previs::detail
