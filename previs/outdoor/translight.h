#pragma once
// Translight backdrops: a self-lit picture plane with a dark back, its
// picture downloaded over http(s), decoded to at most 2048 pixels and shared
// by every face that shows the same address (its query and fragment aside).
// Eight textures are kept; a failed address is not fetched again, except
// after a transient failure, which the asset retry hub retries. Main thread
// only; the transfer and the decoding run elsewhere.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_downloader.h"
#include "assets/asset_retry_hub.h"
#include "core/expected.h"
#include "core/logger.h"
#include "core/weak_ptr.h"
#include "scene/entity.h"
#include "scene/material.h"
#include "wire/scene_object.h"

namespace tarn::previs {

struct TranslightComponent {
    std::optional<std::string> key; // of the face's address; none without a valid one
    float gain = 0;
};

class Translights final : public AssetRetryListener {
public:
    static constexpr std::size_t kMaxTextures = 8;
    static constexpr std::uint64_t kMaxBytes = 26'214'400; // 25 MiB
    static constexpr int kMaxPixels = 2048;
    // What a decoder that cannot scale as it reads may hold at full size.
    static constexpr int kDecodeLimitMiB = 128;

    struct Options {
        AssetDownloader::Options downloads; // its byte limit is kMaxBytes
        long requestTimeoutSeconds = 60;    // without received data
        long resourceTimeoutSeconds = 180;  // the whole transfer
        AssetRetryHub* hub = nullptr;       // none: transient failures wait for a new address
    };
    static Translights& shared();
    explicit Translights(Options options);
    ~Translights() override;

    static scene::EntityRef make(float width, float height, float gain);
    void update(const std::optional<NativeTranslight>& record, const scene::EntityRef& entity);
    static std::optional<std::string> validatedUrl(const std::string& address);
    // What the entity factory calls for a prop with a translight: builds it under the content.
    std::function<void(const NativeTranslight&, scene::Entity& content)> contentBuilder();
    static scene::UnlitMaterial material(const scene::TextureResourceRef& texture, float gain);
    // A downloaded body as a texture with mipmaps: at most kMaxPixels on its
    // longer side, the file's orientation applied; the error is the log line.
    // Any thread.
    static Expected<scene::TextureResourceRef, std::string> decode(const std::string& bytes);
    void storeTexture(const std::string& key, scene::TextureResourceRef texture);
    scene::TextureResourceRef texture(const std::string& key) const;

    // Fetches again the addresses whose last load failed for a transient reason.
    void retryAssets(bool force) override;

    std::size_t inFlightCount() const { return inFlight_.size(); }
    const std::map<std::string, std::string>& failedUrls() const { return failedUrls_; }
    std::size_t waitingCount(const std::string& key) const;
    // How many times a picture has reached its faces, by any instance: a view
    // that sees it change draws again. Main thread.
    static std::uint64_t picturesShown();

private:
    void start(const std::string& key, const std::string& url);
    void finish(const std::string& key, const std::string& url, scene::TextureResourceRef texture, bool transient);

    Logger log_{"cz.tarn.scene3d", "translight"};
    std::unique_ptr<AssetDownloader> downloader_;
    AssetRetryHub* hub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::string, scene::TextureResourceRef> textures_;
    std::deque<std::string> order_;
    std::set<std::string> inFlight_;
    std::map<std::string, std::string> failedUrls_;
    std::map<std::string, std::string> transientUrls_; // key -> address to try again
    std::map<std::string, std::vector<std::weak_ptr<scene::Entity>>> waiting_;
    WeakPtrFactory<AssetRetryListener> weakFactory_{this};
};

} // namespace tarn::previs
