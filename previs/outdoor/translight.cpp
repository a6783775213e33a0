/*
 * Builds backdrop planes and fills them with downloaded pictures. update() records the wanted key
 * and gain on the face, applies a cached texture at once, or puts the face on a waiting list and
 * calls start(). The transfer's completion reads the bytes, a worker decodes them, and finish()
 * returns to the main queue to cache the result and paint the waiting faces. The maps and sets are
 * touched on the main thread only, so they need no lock. Work that comes back later checks the
 * alive_ flag before it uses the instance.
 */
#include "outdoor/translight.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <glm/gtc/quaternion.hpp>

#include "assets/asset_failure.h"
#include "assets/asset_key.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "entities/parametric_mesh.h"
#include "scene/components.h"

namespace tarn::previs {

namespace {

// The quad is centred on its own origin in the z = 0 plane and faces +z, with v = 0 along the
// bottom edge. If the mesh cannot be made, the entity still comes back, without a ModelComponent,
// so callers must check for one as update() does.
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

// One counter for all instances. finish() raises it once per picture that reached at least one
// face, however many faces that was.
std::uint64_t gPicturesShown = 0; // main thread

// Pictures are decoded off the main thread; kept for the life of the process.
ThreadPool& translightDecoders() {
    static ThreadPool* pool = new ThreadPool("previs-translight", 1);
    return *pool;
}

// The byte limit and both timeouts replace whatever the caller put in options.downloads; its other
// fields pass through.
AssetDownloader::Options translightDownloads(const Translights::Options& options) {
    AssetDownloader::Options o = options.downloads;
    o.maxBytes = Translights::kMaxBytes;
    o.requestTimeoutSeconds = options.requestTimeoutSeconds;
    o.resourceTimeoutSeconds = options.resourceTimeoutSeconds;
    return o;
}

} // namespace

// Never deleted, so nothing is torn down at process exit. The process id in the folder name keeps
// two running processes from deleting each other's files.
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

// A decode may still be running or queued after the downloader is gone. It uses the instance only
// in its main-queue step, which looks at the flag first, so the flag must be cleared here on the
// same thread.
Translights::~Translights() {
    *alive_ = false;
    downloader_.reset(); // waits for running transfers; their completions find us gone
}

// The root sits at the middle of the bottom edge: both planes are raised by h / 2. Sizes are
// clamped to 1 cm, so make(0, -1, 1) gives a 0.01 × 0.01 panel with its centre at y = 0.005.
scene::EntityRef Translights::make(float width, float height, float gain) {
    const float w = std::max(width, 0.01f), h = std::max(height, 0.01f);
    auto root = scene::Entity::make("translight");
    auto face = translightPlane("translight:face", w, h, material(nullptr, gain));
    // Half a turn about y makes the picture face -z, while the back keeps facing +z.
    face->setOrientation(glm::angleAxis(3.1415925f, glm::vec3(0, 1, 0)));
    face->setPosition({0, h / 2, 0});
    face->set(TranslightComponent{std::nullopt, gain});
    root->addChild(face);
    scene::PhysicallyBasedMaterial dark;
    dark.baseColorTint = {0.08f, 0.08f, 0.08f, 1};
    dark.roughness = 1;
    dark.metallic = 0;
    auto back = translightPlane("translight:back", w, h, dark);
    // The small gap keeps the two planes from lying at the same depth and flickering.
    back->setPosition({0, h / 2, 0.002f});
    root->addChild(back);
    return root;
}

Expected<scene::TextureResourceRef, std::string> Translights::decode(const std::string& bytes) {
    // fromRawData does not copy, so bytes must stay alive and unchanged until the reader is done.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Decoders that cannot scale as they read (interlaced PNG, GIF) decode at
    // full size first: those are held to this.
    reader.setAllocationLimit(kDecodeLimitMiB);
    const QSize size = reader.size(); // from the header, before any pixel
    if (!size.isValid() || size.isEmpty()) return unexpected(std::string("Translight: obrázek nejde přečíst"));
    // Decoded straight to at most kMaxPixels on the longer side (JPEG scales
    // as it decodes, PNG row by row), so a large picture never reaches full
    // size in memory. The scaled size is in the stored orientation.
    if (std::max(size.width(), size.height()) > kMaxPixels)
        reader.setScaledSize(size.scaled(kMaxPixels, kMaxPixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return unexpected(std::string("Translight: obrázek nejde přečíst"));
    image = image.convertToFormat(QImage::Format_RGBA8888);
    // Taken from the decoded image, not from the header size: a quarter turn from the file's
    // orientation swaps width and height.
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4,
                    image.constScanLine(y), static_cast<std::size_t>(w) * 4);
    // Releases Qt's copy first, so the picture is not held twice while the texture is built.
    image = QImage();
    auto tex = scene::TextureResource::makeRgba8(w, h, std::move(pixels), scene::TextureSemantic::color, true);
    if (!tex) return unexpected("Translight: textura nejde vytvořit: " + tex.error().message);
    return *tex;
}

// The returned function captures this, so the instance must outlive whoever holds it. make() gives
// the placeholder, then update() sets the key and starts or joins the download.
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

// Without a texture the plane is a dim grey, 0.18 of the gain: 0.5 gives 0.09. Negative, infinite
// and NaN gains become 0, which is black.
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

// Eviction follows the order of storing, not of use, since texture() leaves order_ alone. Storing
// a key again moves it to the back, and removing the old entry first keeps each key in order_
// once.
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

// Changes nothing when the record, the entity or the face's model is missing. An absent or invalid
// address leaves the face with no key and the grey placeholder.
void Translights::update(const std::optional<NativeTranslight>& record, const scene::EntityRef& entity) {
    if (!record || !entity) return;
    auto face = entity->findEntity("translight:face");
    if (!face || !face->has<scene::ModelComponent>()) return;
    const auto url = record->url ? validatedUrl(*record->url) : std::nullopt;
    const std::optional<std::string> key = url ? std::optional(assetKey(*url)) : std::nullopt;
    // Set before any download starts, because finish() compares this key with its own to skip
    // faces that have since moved to another address.
    face->set(TranslightComponent{key, record->gain});
    const auto found = key ? texture(*key) : nullptr;
    if (auto* model = face->get<scene::ModelComponent>()) model->materials = {material(found, record->gain)};
    if (!url || found) return;
    auto& list = waiting_[*key];
    // Drops dead faces and this face's earlier entry, so repeated updates do not queue it twice.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::weak_ptr<scene::Entity>& w) {
                                  auto f = w.lock();
                                  return !f || f == face;
                              }),
               list.end());
    list.push_back(face);
    if (inFlight_.count(*key)) return;
    // Only the exact same address is held back. A new query string has the same key but a
    // different url, so it is tried. The face stays on the list either way, so a later retry can
    // still reach it.
    if (auto it = failedUrls_.find(*key); it != failedUrls_.end() && it->second == *url) return;
    start(*key, *url);
}

void Translights::start(const std::string& key, const std::string& url) {
    inFlight_.insert(key);
    // This attempt replaces any pending retry for the key; finish() enters it again if it too
    // fails transiently.
    transientUrls_.erase(key);
    std::weak_ptr<bool> alive = alive_;
    downloader_->fetch(url, [this, alive, key, url](FetchResult result) {
        // The file is read and dropped where the transfer ends (a cache hit
        // ends on the main thread); the picture is decoded on a worker.
        auto bytes = std::make_shared<std::string>();
        std::optional<AssetError> error;
        if (result) {
            std::ifstream in(result->file, std::ios::binary);
            bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            in.close();
            std::error_code ec;
            std::filesystem::remove(result->file, ec);
        } else {
            error = result.error();
        }
        // An empty body comes without an AssetError, so it counts as a lasting failure and the hub
        // does not retry it.
        if (error || bytes->empty()) {
            onMain([this, alive, key, url, error] {
                if (auto self = alive.lock(); !self || !*self) return;
                const std::string why = error ? error->description() : std::string("prázdná odpověď");
                log_.error("Translight se nepodařilo stáhnout: ", why);
                const bool transient = error && AssetFailure::classify(*error).kind == AssetFailure::Kind::Transient;
                finish(key, url, nullptr, transient);
            });
            return;
        }
        translightDecoders().post([this, alive, key, url, bytes] {
            auto picture = decode(*bytes);
            onMain([this, alive, key, url, picture = std::move(picture)] {
                if (auto self = alive.lock(); !self || !*self) return;
                if (!picture) log_.error(picture.error());
                // A body that cannot be decoded is not transient: the same address would bring the
                // same bytes.
                finish(key, url, picture ? *picture : nullptr, false);
            });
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
    // The list is taken out and its key erased before the loop, because the loop may add faces to
    // waiting_[key] again.
    auto list = std::move(waiting_[key]);
    waiting_.erase(key);
    bool shown = false;
    for (const auto& w : list) {
        auto face = w.lock();
        const auto* c = face ? face->get<TranslightComponent>() : nullptr;
        // The face is gone or now wants another picture.
        if (!c || c->key != key) continue;
        if (auto* model = face->get<scene::ModelComponent>()) {
            model->materials = {material(texture, c->gain)};
            shown = shown || texture;
        }
        // A face still waiting after a transient failure waits for the retry.
        if (!texture && transient) waiting_[key].push_back(face);
    }
    if (shown) ++gPicturesShown;
}

std::uint64_t Translights::picturesShown() { return gPicturesShown; }

// The map is emptied first because start() edits transientUrls_, which must not change while it is
// being walked. Dropping the failedUrls_ entry marks the address as no longer failed while it is
// tried again.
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
