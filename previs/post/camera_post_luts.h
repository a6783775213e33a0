#pragma once
// The process-wide cache of 3-D LUTs: each key's half-float data once, shared
// by every owner (scene store) that registered it, with one texture per device
// built on first use; data and textures go when the last owner lets go.
//
// Locking: one mutex, taken once by each public entry point and never held
// while calling out (no callbacks, no GPU work, no other lock), so no call
// path can take it twice or wait on a thread that needs it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/device.h"

namespace tarn {

class CameraPostLuts {
public:
    CameraPostLuts() = default;
    static CameraPostLuts& shared();

    std::uint64_t makeOwner();

    // Without data the owner lets go of the key (always true). With data:
    // false when refused (size not 17, 33 or 65, fewer than 4 * size^3 words,
    // empty key). Data under a key that is already cached replace the old data
    // and size for every owner; textures are rebuilt on the next request.
    bool registerLut(std::uint64_t owner, const std::string& key, int size,
                     std::optional<std::span<const std::uint16_t>> data);

    struct Found {
        gpu::TextureRef texture; // none when the key is unknown or the texture cannot be made
        int size = 0;
    };
    Found texture(const std::string& key, gpu::Device& device);

    void release(std::uint64_t owner);

    // An RGBA half-float 3-D texture of edge n; none when the words are too few.
    static gpu::TextureRef makeTexture(gpu::Device& device, int n, std::span<const std::uint16_t> words);

    // Infinity and NaN words become 0; only the first 4 * size^3 words are kept.
    static std::vector<std::uint16_t> sanitise(std::span<const std::uint16_t> words, int size);

    // For tests: the keys an owner holds, oldest first, and whether a key is cached.
    std::vector<std::string> keysOf(std::uint64_t owner) const;
    bool contains(const std::string& key) const;

private:
    struct Entry {
        int size = 0;
        std::shared_ptr<const std::vector<std::uint16_t>> half;
        std::set<std::uint64_t> owners;
        std::unordered_map<std::uint64_t, gpu::TextureRef> textures; // by device registry id
        std::uint64_t generation = 0;                                // bumped when the data are replaced
    };

    void dropOwnerLocked(std::uint64_t owner, const std::string& key);

    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::map<std::uint64_t, std::vector<std::string>> owned_;
    std::uint64_t nextOwner_ = 1;
    std::uint64_t nextGeneration_ = 1;
};

} // namespace tarn
