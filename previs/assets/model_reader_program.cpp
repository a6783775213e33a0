// tarn-model-reader: reads one OBJ, FBX or COLLADA file with assimp in a
// process of its own, started fresh for each model, and hands the scene back
// as assimp's binary dump, so that the application never runs assimp on
// downloaded bytes itself.
//
// The model's bytes arrive on standard input, its format (the file
// extension) as the only argument, and the folder its side files may come
// from as descriptor 3 when there is one. Exit status 0: the dump on standard
// output; 3: assimp's reason on standard output; anything else: no model.
#include <assimp/Exporter.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "assets/model_side_files.h"

namespace {

// The application's own cap on a model file.
constexpr std::size_t kMaxModelBytes = std::size_t{1} << 30;
// What assimp may take here: a few bytes must not claim more.
constexpr rlim_t kAddressSpace = rlim_t{4} << 30;
// A backstop only: the application ends a read that takes longer than it allows.
constexpr rlim_t kCpuSeconds = 120;
constexpr unsigned kFlags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenNormals |
                            aiProcess_ValidateDataStructure | aiProcess_SortByPType;
constexpr int kFolderFd = 3;

// assimp's file access: beneath the model's folder, or nothing.
class ConfinedIOSystem final : public Assimp::IOSystem {
public:
    explicit ConfinedIOSystem(int folder) : folder_(folder) {}
    bool Exists(const char* file) const override {
        return folder_ >= 0 && tarn::previs::readModelSideFile(folder_, file).has_value();
    }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (folder_ < 0 || !mode || std::strchr(mode, 'w') || std::strchr(mode, 'a')) return nullptr;
        auto bytes = tarn::previs::readModelSideFile(folder_, file);
        if (!bytes) return nullptr;
        auto* copy = new std::uint8_t[bytes->size()];
        std::copy(bytes->begin(), bytes->end(), copy);
        return new Assimp::MemoryIOStream(copy, bytes->size(), true);
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

private:
    int folder_;
};

bool writeAll(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readInput(std::string& bytes) {
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxModelBytes) return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const rlimit space{kAddressSpace, kAddressSpace}, cpu{kCpuSeconds, kCpuSeconds}, core{0, 0};
    ::setrlimit(RLIMIT_AS, &space);
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setrlimit(RLIMIT_CORE, &core);
    std::string bytes;
    if (!readInput(bytes) || bytes.empty()) return 2;
    struct stat st {};
    const int folder = ::fstat(kFolderFd, &st) == 0 && S_ISDIR(st.st_mode) ? kFolderFd : -1;

    Assimp::Importer importer;
    importer.SetIOHandler(new ConfinedIOSystem(folder));
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), kFlags, argv[1]);
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        const char* why = importer.GetErrorString();
        writeAll(why, std::strlen(why));
        return 3;
    }
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(scene, "assbin");
    if (!blob || blob->next) return 4;
    return writeAll(blob->data, blob->size) ? 0 : 5;
}
