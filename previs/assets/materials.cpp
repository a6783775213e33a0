/*
 * Turns material descriptions into renderer materials: a plain one at once, and a textured one
 * later through a callback. material() starts a load that fetches and decodes up to three images
 * one after another, and ends in finish(), or in failed(), which schedules another attempt or
 * gives up. One key per texture set links loaded_, inflight_, pending_ and waits_. These maps have
 * no lock, so background results come back through onMain before touching them. The remaining
 * functions build fabric, highlight, unlit and weathered looks without loading files.
 */
#include "assets/materials.h"

#include <QImage>

#include <cmath>
#include <cstring>

#include "assets/asset_failure.h"
#include "assets/asset_key.h"
#include "assets/puddle_mask.h"
#include "core/scheduler.h"

namespace tarn::previs {

using scene::PhysicallyBasedMaterial;
using scene::TextureResourceRef;
using scene::TextureSemantic;

// The paths are relative and get joined to textureBase in material(). A preset name has to match
// exactly, case included.
const std::array<Materials::Preset, 3> Materials::kPresets = {{
    {"parquet", "WoodFloor051/WoodFloor051_1K-JPG_Color.jpg", "WoodFloor051/WoodFloor051_1K-JPG_NormalGL.jpg",
     "WoodFloor051/WoodFloor051_1K-JPG_Roughness.jpg"},
    {"plaster", "Plaster001/Plaster001_1K-JPG_Color.jpg", "Plaster001/Plaster001_1K-JPG_NormalGL.jpg",
     "Plaster001/Plaster001_1K-JPG_Roughness.jpg"},
    {"fabric", "Fabric030/Fabric030_1K-JPG_Color.jpg", "Fabric030/Fabric030_1K-JPG_NormalGL.jpg",
     "Fabric030/Fabric030_1K-JPG_Roughness.jpg"},
}};

namespace {

// kStalled loads are restarted by any retryPending() call, kFailed ones only when it is told to
// include them.
enum Outcome { kLoaded, kStalled, kFailed };

// Linear to sRGB, for example 0.5 to about 0.735. NaN is replaced first because clamp would let it
// through.
float srgbEncode(float v) {
    if (std::isnan(v)) v = 0;
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// The inverse of srgbEncode: 0.5 becomes about 0.214.
float srgbDecode(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// Gives a short name for log lines. Without a slash find_last_of returns npos, and npos + 1 wraps
// to 0, so the whole string is kept.
std::string lastPathComponent(const std::string& url) {
    const std::string path = redactedURL(url);
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

// State of one load, kept alive across its attempts by the callbacks that share it. Textures are
// indexed 0 colour, 1 normal, 2 roughness. A restart from retryPending() makes a new Run, so its
// attempt count begins at 0 again.
struct Materials::Run {
    Urls urls;     // as requested
    Urls resolved; // this attempt's
    float tiling = 1;
    std::optional<float> roughness;
    std::string key;
    int attempts = 0;
    bool retriedUnreadable = false;
    std::array<TextureResourceRef, 3> textures;
};

Materials& Materials::shared() {
    static Materials materials;
    return materials;
}

// The jitter spreads retry waits by up to 20 % either way, so loads that failed together don't all
// return together. The hub gets a weak pointer, so its callback does nothing once this object is
// gone.
Materials::Materials(AssetDownloader& downloader, AssetRetryHub& hub) : downloader_(downloader), hub_(hub) {
    jitter_ = [this] { return std::uniform_real_distribution<double>(0.8, 1.2)(random_); };
    hub_.setPendingMaterialsRetry([weak = weakFactory_.getWeakPtr()](bool includeFailed) {
        if (auto* self = weak.get()) self->retryPending(includeFailed);
    });
}

Materials::~Materials() {
    decodersGuard_.close();
    decoders_.shutdown();
}

// Tiling and roughness are part of the key because finish() bakes both into the cached material,
// so the same image at another tiling needs its own entry.
std::string Materials::textureSetKey(const std::string& colorURL, float tiling, std::optional<float> roughness) {
    return assetKey(colorURL) + "@" + shortestFloatText(tiling) + "@" + shortestFloatText(roughness.value_or(1.0f));
}

// Returns without waiting for images. If the textured material is already loaded it is the return
// value and onLoaded is not called; otherwise the caller gets the plain material, and onLoaded
// runs if a load succeeds. Explicit textures win over a preset, but only with a parsable colour
// URL.
PhysicallyBasedMaterial Materials::material(const std::optional<NativeMaterial>& m,
                                            const std::optional<std::string>& textureBase, float tiling,
                                            OnLoaded onLoaded) {
    PhysicallyBasedMaterial base = baseMaterial(m);
    if (!m) return base;
    Urls urls;
    if (m->textures && m->textures->color && parsesAsURL(*m->textures->color)) {
        urls.color = *m->textures->color;
        if (m->textures->normal && parsesAsURL(*m->textures->normal)) urls.normal = *m->textures->normal;
        if (m->textures->roughness && parsesAsURL(*m->textures->roughness)) urls.roughness = *m->textures->roughness;
    } else if (m->preset) {
        auto preset =
            std::find_if(kPresets.begin(), kPresets.end(), [&](const Preset& p) { return *m->preset == p.name; });
        if (preset == kPresets.end() || !textureBase || !parsesAsURL(*textureBase)) return base;
        std::string root = *textureBase;
        // A base with or without a trailing slash yields the same URLs.
        if (root.empty() || root.back() != '/') root += '/';
        urls.color = root + preset->color;
        urls.normal = root + preset->normal;
        urls.roughness = root + preset->roughness;
    } else {
        return base;
    }
    // Registered before the lookups below, so a newer URL for the same asset key also reaches a
    // load that is already under way, at its next attempt.
    registerURL(urls.color);
    if (urls.normal) registerURL(*urls.normal);
    if (urls.roughness) registerURL(*urls.roughness);
    // Keyed by all three images: materials sharing only the colour image stay apart.
    std::string key = textureSetKey(urls.color, tiling, m->roughness);
    if (urls.normal) key += "|" + assetKey(*urls.normal);
    if (urls.roughness) key += "|" + assetKey(*urls.roughness);
    if (auto it = loaded_.find(key); it != loaded_.end()) return it->second;
    // A load for this key is running or parked in pending_; join its callbacks instead of starting
    // a second one.
    if (auto it = inflight_.find(key); it != inflight_.end()) {
        it->second.push_back(std::move(onLoaded));
        return base;
    }
    inflight_[key].push_back(std::move(onLoaded));
    auto weak = weakFactory_.getWeakPtr();
    onMain([weak, urls, tiling, r = m->roughness, key] {
        if (auto* self = weak.get()) self->runLoad(urls, tiling, r, key);
    });
    return base;
}

void Materials::registerURL(const std::string& url) { textureURLs_[assetKey(url)] = url; }

std::string Materials::resolvedURL(const std::string& url) const {
    auto it = textureURLs_.find(assetKey(url));
    return it == textureURLs_.end() ? url : it->second;
}

// Refreshes the known URLs without starting a load; attempt() picks them up on its next try.
void Materials::registerTextureURLs(const std::optional<NativeMaterial>& m) {
    if (!m || !m->textures) return;
    for (const auto* t : {&m->textures->color, &m->textures->normal, &m->textures->roughness})
        if (*t && parsesAsURL(**t)) registerURL(**t);
}

// Entries leave pending_ before their loads are posted, so a second call can't start the same load
// twice. Their callbacks are still waiting in inflight_.
void Materials::retryPending(bool includeFailed) {
    std::vector<std::pair<std::string, Pending>> restart;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (includeFailed || !it->second.failed) {
            restart.emplace_back(it->first, it->second);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    auto weak = weakFactory_.getWeakPtr();
    for (auto& entry : restart)
        onMain([weak, key = entry.first, p = entry.second] {
            if (auto* self = weak.get()) self->runLoad(p.urls, p.tiling, p.roughness, key);
        });
}

void Materials::runLoad(const Urls& urls, float tiling, std::optional<float> roughness, const std::string& key) {
    auto run = std::make_shared<Run>();
    run->urls = urls;
    run->tiling = tiling;
    run->roughness = roughness;
    run->key = key;
    attempt(run);
}

// URLs are looked up afresh for each attempt, so a replacement registered since the last failure
// is used. Images from an earlier attempt are dropped and all of them are requested again.
void Materials::attempt(const std::shared_ptr<Run>& run) {
    run->resolved.color = resolvedURL(run->urls.color);
    run->resolved.normal = run->urls.normal ? std::optional(resolvedURL(*run->urls.normal)) : std::nullopt;
    run->resolved.roughness = run->urls.roughness ? std::optional(resolvedURL(*run->urls.roughness)) : std::nullopt;
    run->textures = {};
    loadNext(run, 0);
}

// Handles one image, then calls itself for the next once that one is back on the main thread.
// Absent maps are skipped: without a normal map, index 1 moves on to 2. Index 3 means the set is
// complete.
void Materials::loadNext(const std::shared_ptr<Run>& run, std::size_t index) {
    const std::optional<std::string> urls[3] = {run->resolved.color, run->resolved.normal, run->resolved.roughness};
    while (index < 3 && !urls[index]) ++index;
    if (index == 3) {
        finish(run, kLoaded);
        return;
    }
    static constexpr TextureSemantic kSemantics[3] = {TextureSemantic::color, TextureSemantic::normal,
                                                      TextureSemantic::raw};
    const std::string url = *urls[index];
    auto weak = weakFactory_.getWeakPtr();
    // The fetch and decode steps use copies and this raw pointer, not the Materials object, which
    // may be gone by then. The downloader must therefore outlive the decode jobs.
    AssetDownloader* downloader = &downloader_;
    auto decoders = decodersGuard_.poster();
    auto back = [weak, run, index](Expected<TextureResourceRef, AssetError> r) {
        onMain([weak, run, index, r = std::move(r)] {
            auto* self = weak.get();
            if (!self) return;
            if (!r) {
                self->failed(run, r.error());
                return;
            }
            run->textures[index] = *r;
            self->loadNext(run, index + 1);
        });
    };
    downloader_.fetch(url, [=](FetchResult fetched) {
        if (!fetched) {
            back(unexpected(std::move(fetched).error()));
            return;
        }
        decoders([=, fetched = std::move(*fetched)] {
            QImage image;
            std::string why = "Obrázek nejde dekódovat";
            TextureResourceRef texture;
            if (image.load(QString::fromStdString(fetched.file.string()))) {
                image = image.convertToFormat(QImage::Format_RGBA8888);
                // The texture takes tightly packed rows: in an image 1024 pixels wide, row 2
                // starts at byte 8192. The cast makes the size product a size_t rather than an
                // int.
                std::vector<std::uint8_t> pixels(static_cast<std::size_t>(image.width()) * image.height() * 4);
                for (int y = 0; y < image.height(); ++y)
                    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * image.width() * 4, image.constScanLine(y),
                                static_cast<std::size_t>(image.width()) * 4);
                auto made = scene::TextureResource::makeRgba8(image.width(), image.height(), std::move(pixels),
                                                              kSemantics[index], true);
                if (made)
                    texture = *made;
                else
                    why = made.error().message;
            }
            if (!texture) {
                // Drop the file so that the next attempt doesn't read the same bad data. Whether
                // it came from the cache decides in failed() if there is a next attempt.
                downloader->discardCachedFile(url);
                back(unexpected(AssetError::unreadable(fetched.fromCache, why)));
                return;
            }
            back(texture);
        });
    });
}

void Materials::failed(const std::shared_ptr<Run>& run, const AssetError& error) {
    const std::string name = lastPathComponent(run->urls.color);
    AssetFailure failure = AssetFailure::classify(error);
    auto weak = weakFactory_.getWeakPtr();
    auto again = [weak, run] {
        if (auto* self = weak.get()) self->attempt(run);
    };
    // An unreadable cached file earns one extra try after half a second, not counted in attempts.
    // A file that was just downloaded, or a second bad one, is treated as permanent.
    if (failure.kind == AssetFailure::Kind::Unreadable) {
        if (failure.fromCache && !run->retriedUnreadable) {
            run->retriedUnreadable = true;
            waits_[run->key] = afterOnMain(0.5, again);
            return;
        }
        failure = AssetFailure::permanent();
    }
    switch (failure.kind) {
    case AssetFailure::Kind::Permanent:
        log_.error("Textury ", name, " nejdou načíst: ", error.description());
        finish(run, kFailed);
        return;
    case AssetFailure::Kind::Cancelled: finish(run, kStalled); return;
    // Listeners are told first, which gives them the backoff wait to register a new URL; the retry
    // then goes on as for other temporary errors.
    case AssetFailure::Kind::Expired:
        for (auto* listener : hub_.liveListeners())
            if (listener->onAssetExpired) listener->onAssetExpired(failure.url);
        break;
    default: break;
    }
    run->attempts += 1;
    // The wait doubles from 1 s: 1, 2, 4 and so on. The cap of 60 s applies before the jitter, so
    // a wait can reach about 72 s.
    const double wait = std::min(std::pow(2.0, run->attempts - 1), 60.0) * jitter_();
    if (run->attempts >= kMaxAttempts) {
        log_.error("Textury ", name, ": ", run->attempts, " pokusů nevyšlo, čekám na síť / retryAssets");
        finish(run, kStalled);
        return;
    }
    // The number logged is the attempt to come: after the first failure it reads 2.
    log_.error("Textury ", name, " (pokus ", run->attempts + 1, "): ", error.description(), " → znovu za ", wait, " s");
    waits_[run->key] = afterOnMain(wait, again);
}

// Ends a run. Success caches the material and calls everyone waiting; other outcomes park the
// request in pending_.
void Materials::finish(const std::shared_ptr<Run>& run, int outcome) {
    waits_.erase(run->key);
    if (outcome == kLoaded) {
        PhysicallyBasedMaterial m;
        // A white tint leaves the colour image as it is. The description's rgb and metallic values
        // apply only to the plain material.
        m.baseColorTint = glm::vec4(1.0f);
        m.baseColorTexture = run->textures[0];
        if (run->textures[1]) m.normalTexture = run->textures[1];
        if (run->textures[2]) {
            m.roughness = run->roughness.value_or(1.0f);
            m.roughnessTexture = run->textures[2];
        } else {
            m.roughness = run->roughness.value_or(0.8f);
        }
        m.metallic = 0;
        m.textureCoordinateTransform.scale = {run->tiling, run->tiling};
        // The callbacks are moved out, and the material cached below, before any of them runs. One
        // that calls material() again then finds the finished entry and can't change the list
        // being walked.
        std::vector<OnLoaded> callbacks;
        if (auto it = inflight_.find(run->key); it != inflight_.end()) {
            callbacks = std::move(it->second);
            inflight_.erase(it);
        }
        loaded_[run->key] = m;
        for (auto& cb : callbacks)
            if (cb) cb(m);
        return;
    }
    // The inflight_ entry stays, so its callbacks fire after a later retry, and new requests for
    // the key join it meanwhile.
    pending_[run->key] = Pending{run->urls, run->tiling, run->roughness, outcome == kFailed};
}

PhysicallyBasedMaterial Materials::baseMaterial(const std::optional<NativeMaterial>& m) {
    PhysicallyBasedMaterial p;
    // uiColor encodes to sRGB and the decode below undoes it, which leaves rgb clamped to 0..1
    // with NaN as 0. The fallback grey is a display value: 0.7 ends up as about 0.448 linear.
    const glm::vec4 c = uiColor(m ? m->rgb : std::nullopt, glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
    // The display colour is sRGB; the renderer's tint is linear.
    p.baseColorTint = {srgbDecode(c.r), srgbDecode(c.g), srgbDecode(c.b), 1.0f};
    p.roughness = m && m->roughness ? *m->roughness : 0.8f;
    p.metallic = m && m->metallic ? *m->metallic : 0.0f;
    return p;
}

glm::vec4 Materials::uiColor(const std::optional<std::vector<float>>& linear, glm::vec4 fallback) {
    if (!linear || linear->size() < 3) return fallback;
    return {srgbEncode((*linear)[0]), srgbEncode((*linear)[1]), srgbEncode((*linear)[2]), 1.0f};
}

// Stays linear and isn't clamped at the top: 0.8 at brightness 2 gives 1.6. A negative or NaN
// brightness counts as 0, and one non-finite channel turns the whole colour white.
scene::UnlitMaterial Materials::unlit(const std::optional<std::vector<float>>& linear, float brightness) {
    std::vector<float> rgb = linear && linear->size() > 2 ? *linear : std::vector<float>{1, 1, 1};
    const float k = brightness < 0 || std::isnan(brightness) ? 0.0f : brightness;
    scene::UnlitMaterial u;
    u.color = {rgb[0] * k, rgb[1] * k, rgb[2] * k, 1.0f};
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(u.color[i])) u.color = glm::vec4(1.0f);
    return u;
}

// Greys are display values, decoded for the linear tint. Any unknown kind gets the last,
// near-white look.
PhysicallyBasedMaterial Materials::fabric(const std::string& kind) {
    PhysicallyBasedMaterial p;
    p.faceCulling = scene::FaceCulling::none;
    p.roughness = 0.95f;
    auto grey = [&](float g) { p.baseColorTint = {srgbDecode(g), srgbDecode(g), srgbDecode(g), 1.0f}; };
    if (kind == "black") {
        grey(0.03f);
    } else if (kind == "silk") {
        grey(0.92f);
        p.blending = {true, 0.75f};
    } else if (kind == "net") {
        grey(0.05f);
        p.blending = {true, 0.45f};
    } else {
        grey(0.96f);
        p.blending = {true, 0.82f};
    }
    return p;
}

PhysicallyBasedMaterial Materials::highlightMaterial() {
    // The system blue (0, 122, 255) in linear terms.
    const glm::vec3 blue{0.0f, srgbDecode(122.0f / 255.0f), 1.0f};
    PhysicallyBasedMaterial p;
    p.baseColorTint = glm::vec4(blue, 1.0f);
    p.emissiveColor = blue;
    p.emissiveIntensity = 1.5f;
    // With depth reads off the highlight shows through whatever stands in front of it, and with
    // writes off it hides nothing drawn later.
    p.readsDepth = false;
    p.writesDepth = false;
    p.blending = {true, 0.85f};
    p.faceCulling = scene::FaceCulling::none;
    return p;
}

// Works on its own copy of the material. Snow from 0.5 up replaces colour and roughness and
// ignores wetness and puddles; below 0.5 it has no effect.
PhysicallyBasedMaterial Materials::weathered(PhysicallyBasedMaterial m, float wetness, float puddles, float snow) {
    if (snow >= 0.5f) {
        const float g = srgbDecode(0.85f);
        m.baseColorTint = {g, g, g, 1.0f};
        m.baseColorTexture = nullptr;
        m.roughness = 0.8f;
        m.roughnessTexture = nullptr;
        return m;
    }
    const float c = std::isnan(wetness) ? 0.0f : std::clamp(wetness, 0.0f, 1.0f);
    // Written as a negated comparison so that NaN puddles count as none.
    if (c <= 0.001f && !(puddles > 0.001f)) return m;
    // At full wetness the tint is multiplied by about 0.85 and the roughness by 0.4, so 0.8
    // becomes 0.32.
    const float dark = std::pow(1.0f - 0.3f * c, 1.0f / 2.2f);
    m.baseColorTint.r *= dark;
    m.baseColorTint.g *= dark;
    m.baseColorTint.b *= dark;
    const float scale = m.roughness * (1.0f - 0.6f * c);
    m.roughness = scale;
    if (puddles > 0.001f) {
        // On success the puddle map replaces the material's own roughness map; on null that map
        // stays.
        if (auto texture = puddleTexture(puddles, scale)) m.roughnessTexture = texture;
    }
    return m;
}

// Both inputs are rounded to steps of 1/50 for the key, so 0.5 and 0.505 share a texture, built
// from whichever came first. The static cache has no lock, so calls must stay on one thread.
scene::TextureResourceRef Materials::puddleTexture(float puddles, float roughness) {
    static std::map<std::string, TextureResourceRef> cache;
    const std::string key =
        std::to_string(std::lround(50.0 * puddles)) + "|" + std::to_string(std::lround(50.0 * roughness));
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    constexpr int kSize = 128;
    const auto mask = puddleMask(1488430880u, kSize);
    if (mask.size() < kSize * kSize) return nullptr;
    const float p = std::isnan(puddles) ? 0.0f : std::clamp(puddles, 0.0f, 1.0f);
    // The floor of 0.05 keeps the division below away from zero.
    const float s = std::max(std::isnan(roughness) ? 0.05f : roughness, 0.05f);
    // Chosen so that roughness times the map falls to about 0.05 in the deepest puddle. With p = 1
    // and s = 0.5, l is 0.9; a mask value of 255 gives pixel 25, and 25/255 × 0.5 is about 0.049.
    const float l = p * std::max(1.0f - 0.05f / s, 0.0f);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSize) * kSize * 4);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const float v = std::clamp((1.0f - mask[i] / 255.0f * l) * 255.0f, 0.0f, 255.0f);
        const auto g = static_cast<std::uint8_t>(v);
        pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = g;
        pixels[4 * i + 3] = 255;
    }
    auto made = scene::TextureResource::makeRgba8(kSize, kSize, std::move(pixels), TextureSemantic::raw, true);
    if (!made) return nullptr;
    // A cache of nine entries is emptied before the tenth goes in, which bounds it as the weather
    // values change.
    if (cache.size() > 8) cache.clear();
    cache[key] = *made;
    return *made;
}

} // namespace tarn::previs
