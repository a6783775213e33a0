/*
 * Keeps LUT data under string keys with a set of owners each, and turns the data into GPU textures
 * on demand. Two maps describe the same holdings from both sides: entries_ goes from key to
 * owners, owned_ from owner to keys with the oldest first, so a change to one must be matched in
 * the other under lock_. registerLut copies and filters the words into an entry, and texture looks
 * there first and builds what is missing. The slow work runs unlocked, and the entry's generation
 * number tells afterwards whether its result still belongs in the cache.
 */
#include "post/camera_post_luts.h"

#include <algorithm>
#include <vector>

#include "post/scope_math.h"

namespace tarn {

namespace {

constexpr std::size_t kMaxKeysPerOwner = 4;

bool supportedSize(int size) { return size == 17 || size == 33 || size == 65; }

// Four words per texel; for edge 17 that is 4 * 4913 = 19652. The cast comes first so that the
// product is formed in size_t.
std::size_t wordCount(int n) {
    const auto s = static_cast<std::size_t>(n);
    return 4 * s * s * s;
}

} // namespace

CameraPostLuts& CameraPostLuts::shared() {
    static CameraPostLuts instance;
    return instance;
}

std::uint64_t CameraPostLuts::makeOwner() {
    std::lock_guard guard(lock_);
    return nextOwner_++;
}

// Reads wordCount(size) words unchecked, so the caller must have verified the length, as
// registerLut does.
std::vector<std::uint16_t> CameraPostLuts::sanitise(std::span<const std::uint16_t> words, int size) {
    std::vector<std::uint16_t> out(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(wordCount(size)));
    // An exponent field of all ones marks infinity or NaN in either sign; 0x7BFF, the largest
    // finite half, passes.
    for (auto& w : out)
        if ((w & 0x7C00u) == 0x7C00u) w = 0;
    return out;
}

// The caller holds lock_ and removes the key from owned_ itself. Because only entries_ changes
// here, release can call this while iterating the owner's list.
void CameraPostLuts::dropOwnerLocked(std::uint64_t owner, const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    it->second.owners.erase(owner);
    if (it->second.owners.empty()) entries_.erase(it); // its textures go with it
}

bool CameraPostLuts::registerLut(std::uint64_t owner, const std::string& key, int size,
                                 std::optional<std::span<const std::uint16_t>> data) {
    if (!data) {
        std::lock_guard guard(lock_);
        dropOwnerLocked(owner, key);
        if (auto list = owned_.find(owner); list != owned_.end()) std::erase(list->second, key);
        return true;
    }
    // The size is checked first, so wordCount sees only the three supported edges.
    if (!supportedSize(size) || data->size() < wordCount(size) || key.empty()) return false;

    // Sanitising a 65^3 LUT takes a while; do it outside the lock.
    auto half = std::make_shared<const std::vector<std::uint16_t>>(sanitise(*data, size));

    std::lock_guard guard(lock_);
    // A new key gets an empty entry whose null half sends it through the branch below. Registering
    // identical words again skips that branch and keeps the textures already built.
    Entry& entry = entries_[key];
    if (entry.size != size || !entry.half || *entry.half != *half) {
        entry.size = size;
        entry.half = std::move(half);
        entry.textures.clear();
        // The counter belongs to the cache, not the entry, so a key that is erased and registered
        // again also gets a number that texture has not seen.
        entry.generation = nextGeneration_++;
    }
    entry.owners.insert(owner);

    auto& list = owned_[owner];
    // Erasing before appending makes a repeated key the newest instead of listing it twice.
    std::erase(list, key);
    list.push_back(key);
    while (list.size() > kMaxKeysPerOwner) {
        // Copied because erasing the front element destroys the string that dropOwnerLocked still
        // needs.
        const std::string oldest = list.front();
        list.erase(list.begin());
        dropOwnerLocked(owner, oldest);
    }
    return true;
}

CameraPostLuts::Found CameraPostLuts::texture(const std::string& key, gpu::Device& device) {
    const auto id = device.registryId();
    std::shared_ptr<const std::vector<std::uint16_t>> half;
    std::uint64_t generation = 0;
    int size = 0;
    {
        std::lock_guard guard(lock_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return {};
        if (auto t = it->second.textures.find(id); t != it->second.textures.end()) return {t->second, it->second.size};
        // Sharing the pointer keeps these words alive if the entry is replaced or erased during
        // the upload.
        half = it->second.half;
        generation = it->second.generation;
        size = it->second.size;
    }
    // Built outside the lock: the upload waits for the device's GPU thread.
    auto made = makeTexture(device, size, *half);
    if (!made) return {};
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation) {
        // Let go or replaced meanwhile: this frame still uses what it asked for.
        return {made, size};
    }
    // Another thread may have built one meanwhile; keep the first.
    const auto slot = it->second.textures.emplace(id, made).first;
    return {slot->second, size};
}

void CameraPostLuts::release(std::uint64_t owner) {
    std::lock_guard guard(lock_);
    auto list = owned_.find(owner);
    if (list == owned_.end()) return;
    for (const auto& key : list->second) dropOwnerLocked(owner, key);
    owned_.erase(list);
}

gpu::TextureRef CameraPostLuts::makeTexture(gpu::Device& device, int n, std::span<const std::uint16_t> words) {
    if (n < 1 || words.size() < wordCount(n)) return nullptr;
    // Kept as half floats, sampled as 32-bit ones: the look pass filters eight
    // texels a pixel, and widening halves on every read costs llvmpipe more
    // than the larger texture does.
    auto texture = device.makeTexture(
        gpu::TextureDescriptor::texture3D(gpu::PixelFormat::rgba32Float, n, n, n, gpu::usageShaderRead));
    if (!texture) return nullptr;
    std::vector<float> texels(wordCount(n));
    std::transform(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(texels.size()), texels.begin(),
                   [](std::uint16_t h) { return ScopeMath::halfToFloat(h); });
    // Four floats make 16 bytes a texel, so edge 17 gives rows of 272 bytes and slices of 4624.
    const auto row = static_cast<std::size_t>(n) * 16;
    if (!(*texture)->replaceRegion(gpu::Region::of3D(n, n, n), texels.data(), row, row * static_cast<std::size_t>(n)))
        return nullptr;
    return *texture;
}

std::vector<std::string> CameraPostLuts::keysOf(std::uint64_t owner) const {
    std::lock_guard guard(lock_);
    auto it = owned_.find(owner);
    return it == owned_.end() ? std::vector<std::string>{} : it->second;
}

bool CameraPostLuts::contains(const std::string& key) const {
    std::lock_guard guard(lock_);
    return entries_.count(key) > 0;
}

} // namespace tarn
