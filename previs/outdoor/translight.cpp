#include "outdoor/translight.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <glm/gtc/quaternion.hpp>

#include "assets/asset_failure.h"
#include "assets/asset_key.h"
#include "core/scheduler.h"
#include "entities/parametric_mesh.h"
#include "scene/components.h"

namespace tarn::previs {

namespace {

scene::EntityRef translightPlane(const std::string& name, float w, float h, scene::Material material) {
    const float x = w / 2, y = h / 2;
    auto mesh = ParametricMesh::makeMesh(name, {{-x, -y, 0}, {x, -y, 0}, {x, y, 0}, {-x, y, 0}},
                                         {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                                         {0, 1, 2, 0, 2, 3});
    auto e = scene::Entity::make(name);
    if (mesh) e->set(scene::ModelComponent{*mesh, {std::move(material)}});
    e->set(scene::DynamicLightShadowComponent{false});
    return e;
}

// Straight RGBA8, at most kMaxPixels on the longer side (an area average).
std::optional<std::vector<std::uint8_t>> translightDecode(const std::string& bytes, int& w, int& h) {
    int n = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                        &w, &h, &n, 4);
    if (!px) return std::nullopt;
    std::vector<std::uint8_t> full(px, px + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(px);
    const int longer = std::max(w, h);
    if (longer <= Translights::kMaxPixels) return full;
    const double scale = double(Translights::kMaxPixels) / longer;
    const int tw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int th = std::max(1, static_cast<int>(std::lround(h * scale)));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 4);
    for (int y = 0; y < th; ++y) {
        const int y0 = y * h / th, y1 = std::max(y0 + 1, (y + 1) * h / th);
        for (int x = 0; x < tw; ++x) {
            const int x0 = x * w / tw, x1 = std::max(x0 + 1, (x + 1) * w / tw);
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += full[(static_cast<std::size_t>(sy) * w + sx) * 4 + c];
            const auto count = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 4; ++c)
                out[(static_cast<std::size_t>(y) * tw + x) * 4 + c] = static_cast<std::uint8_t>(sum[c] / count);
        }
    }
    w = tw;
    h = th;
    return out;
}

AssetDownloader::Options translightDownloads(const Translights::Options& options) {
    AssetDownloader::Options o = options.downloads;
    o.maxBytes = Translights::kMaxBytes;
    o.requestTimeoutSeconds = options.requestTimeoutSeconds;
    o.resourceTimeoutSeconds = options.resourceTimeoutSeconds;
    return o;
}

} // namespace

Translights& Translights::shared() {
    static Translights* instance = [] {
        Options o;
        // Pictures pass through a private folder and are deleted once read: nothing stays on disk.
        o.downloads.cacheDirectory =
            std::filesystem::temp_directory_path() / ("tarn-translight-" + std::to_string(::getpid()));
        o.hub = &AssetRetryHub::shared();
        return new Translights(o);
    }();
    return *instance;
}

Translights::Translights(Options options)
    : downloader_(std::make_unique<AssetDownloader>(translightDownloads(options))), hub_(options.hub) {
    if (hub_) hub_->registerListener(weakFactory_.getWeakPtr());
}

Translights::~Translights() {
    *alive_ = false;
    downloader_.reset(); // waits for running transfers; their completions find us gone
}

scene::EntityRef Translights::make(float width, float height, float gain) {
    const float w = std::max(width, 0.01f), h = std::max(height, 0.01f);
    auto root = scene::Entity::make("translight");
    auto face = translightPlane("translight:face", w, h, material(nullptr, gain));
    face->setOrientation(glm::angleAxis(3.1415925f, glm::vec3(0, 1, 0)));
    face->setPosition({0, h / 2, 0});
    face->set(TranslightComponent{std::nullopt, gain});
    root->addChild(face);
    scene::PhysicallyBasedMaterial dark;
    dark.baseColorTint = {0.08f, 0.08f, 0.08f, 1};
    dark.roughness = 1;
    dark.metallic = 0;
    auto back = translightPlane("translight:back", w, h, dark);
    back->setPosition({0, h / 2, 0.002f});
    root->addChild(back);
    return root;
}

std::function<void(const NativeTranslight&, scene::Entity&)> Translights::contentBuilder() {
    return [this](const NativeTranslight& t, scene::Entity& content) {
        auto root = make(t.width, t.height, t.gain);
        content.addChild(root);
        update(t, root);
    };
}

std::optional<std::string> Translights::validatedUrl(const std::string& address) {
    const auto colon = address.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string scheme = address.substr(0, colon);
    if (scheme != "https" && scheme != "http") return std::nullopt;
    if (address.compare(colon, 3, "://") != 0 || address.size() <= colon + 3) return std::nullopt;
    if (address.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    return address;
}

scene::UnlitMaterial Translights::material(const scene::TextureResourceRef& texture, float gain) {
    const float g = std::isfinite(gain) ? std::max(gain, 0.0f) : 0.0f;
    const float t = texture ? g : 0.18f * g;
    scene::UnlitMaterial m;
    m.color = {t, t, t, 1};
    m.texture = texture;
    return m;
}

scene::TextureResourceRef Translights::texture(const std::string& key) const {
    auto it = textures_.find(key);
    return it == textures_.end() ? nullptr : it->second;
}

void Translights::storeTexture(const std::string& key, scene::TextureResourceRef texture) {
    textures_[key] = std::move(texture);
    order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
    order_.push_back(key);
    while (order_.size() > kMaxTextures) {
        textures_.erase(order_.front());
        order_.pop_front();
    }
}

std::size_t Translights::waitingCount(const std::string& key) const {
    auto it = waiting_.find(key);
    return it == waiting_.end() ? 0 : it->second.size();
}

void Translights::update(const std::optional<NativeTranslight>& record, const scene::EntityRef& entity) {
    if (!record || !entity) return;
    auto face = entity->findEntity("translight:face");
    if (!face || !face->has<scene::ModelComponent>()) return;
    const auto url = record->url ? validatedUrl(*record->url) : std::nullopt;
    const std::optional<std::string> key = url ? std::optional(assetKey(*url)) : std::nullopt;
    face->set(TranslightComponent{key, record->gain});
    const auto found = key ? texture(*key) : nullptr;
    if (auto* model = face->get<scene::ModelComponent>()) model->materials = {material(found, record->gain)};
    if (!url || found) return;
    auto& list = waiting_[*key];
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::weak_ptr<scene::Entity>& w) {
                                  auto f = w.lock();
                                  return !f || f == face;
                              }),
               list.end());
    list.push_back(face);
    if (inFlight_.count(*key)) return;
    if (auto it = failedUrls_.find(*key); it != failedUrls_.end() && it->second == *url) return;
    start(*key, *url);
}

void Translights::start(const std::string& key, const std::string& url) {
    inFlight_.insert(key);
    transientUrls_.erase(key);
    std::weak_ptr<bool> alive = alive_;
    // The downloader outlives every callback it runs (its destructor waits for them).
    AssetDownloader* downloads = downloader_.get();
    downloads->fetch(url, [this, downloads, alive, key, url](FetchResult result) {
        // Read and drop the file on the transfer's thread; decode on the main thread.
        auto bytes = std::make_shared<std::string>();
        std::optional<AssetError> error;
        if (result) {
            std::ifstream in(result->file, std::ios::binary);
            bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            downloads->discardCachedFile(url);
        } else {
            error = result.error();
        }
        onMain([this, alive, key, url, bytes, error] {
            if (auto self = alive.lock(); !self || !*self) return;
            if (error || bytes->empty()) {
                const std::string why = error ? error->description() : std::string("prázdná odpověď");
                log_.error("Translight se nepodařilo stáhnout: ", why);
                const bool transient = error && AssetFailure::classify(*error).kind == AssetFailure::Kind::Transient;
                finish(key, url, nullptr, transient);
                return;
            }
            int w = 0, h = 0;
            const auto pixels = translightDecode(*bytes, w, h);
            if (!pixels) {
                log_.error("Translight: obrázek nejde přečíst");
                finish(key, url, nullptr, false);
                return;
            }
            auto tex = scene::TextureResource::makeRgba8(w, h, *pixels, scene::TextureSemantic::color, true);
            if (!tex) {
                log_.error("Translight: textura nejde vytvořit: ", tex.error().message);
                finish(key, url, nullptr, false);
                return;
            }
            finish(key, url, *tex, false);
        });
    });
}

void Translights::finish(const std::string& key, const std::string& url, scene::TextureResourceRef texture,
                         bool transient) {
    inFlight_.erase(key);
    if (texture) {
        storeTexture(key, texture);
        failedUrls_.erase(key);
    } else {
        failedUrls_[key] = url;
        if (transient) transientUrls_[key] = url;
    }
    auto list = std::move(waiting_[key]);
    waiting_.erase(key);
    for (const auto& w : list) {
        auto face = w.lock();
        const auto* c = face ? face->get<TranslightComponent>() : nullptr;
        if (!c || c->key != key) continue;
        if (auto* model = face->get<scene::ModelComponent>()) model->materials = {material(texture, c->gain)};
        // A face still waiting after a transient failure waits for the retry.
        if (!texture && transient) waiting_[key].push_back(face);
    }
}

void Translights::retryAssets(bool) {
    auto due = std::move(transientUrls_);
    transientUrls_.clear();
    for (const auto& [key, url] : due) {
        if (inFlight_.count(key) || textures_.count(key)) continue;
        failedUrls_.erase(key);
        start(key, url);
    }
}

} // namespace tarn::previs
