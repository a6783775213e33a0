/*
 * Holds the camera look a view asked for and passes on the part that applies now. A setter stores
 * the request, refresh() works out chain and log source from the current role and view mode, and
 * handOver() sends them with the scope key to the host's post resources. chain_ is the request,
 * while applied_ and appliedLogSource_ are what refresh() last settled on, and comparing against
 * them stops repeated hand-overs. The view mode is read when needed and not watched, so a change
 * of it takes effect at the next refresh().
 */
#include "post/camera_post_state.h"

#include "post/bloom_post_effect.h"
#include "post/camera_post_luts.h"
#include "post/post_chain_rules.h"
#include "post/scope_hub.h"

namespace tarn {

namespace {

bool sameChain(const std::optional<NativePostChain>& a, const std::optional<NativePostChain>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

bool sameSource(const std::optional<CameraPost::LogSource>& a, const std::optional<CameraPost::LogSource>& b) {
    if (!a || !b) return !a && !b;
    return a->headroomStops == b->headroomStops && a->displayP3 == b->displayP3;
}

} // namespace

CameraPostState::CameraPostState(CameraPostHost host)
    : host_(std::move(host)), owner_(CameraPostLuts::shared().makeOwner()) {}

CameraPostState::~CameraPostState() {
    CameraPostLuts::shared().release(owner_);
    subscribeObserver_.reset();
    // The hub is shared and outlives this state, so the key's last frame would stay behind without
    // this.
    if (scopeKey_) ScopeHub::shared().clear(*scopeKey_);
}

std::optional<NativePostChain> CameraPostState::chainForRole() const {
    if (!chain_) return std::nullopt;
    switch (role()) {
    case CameraPostRole::preview: return chain_;
    case CameraPostRole::export_: return std::nullopt;
    case CameraPostRole::main: break;
    }
    if (host_.viewMode && host_.viewMode() == "camera") return chain_;
    return std::nullopt;
}

bool CameraPostState::needsLinearToneMapping(const std::optional<NativePostChain>& chain) {
    return chain && tarn::needsLinearToneMapping(*chain);
}

void CameraPostState::setPostChain(std::optional<NativePostChain> c) {
    // An inert chain is stored as none, so going from none to an inert chain bumps nothing.
    if (c && isInert(*c)) c.reset();
    if (sameChain(c, chain_)) return;
    // Must run before chain_ is replaced: the old chain tells whether a waveform is going away.
    if (chain_ && chain_->waveform && (!c || !c->waveform) && scopeKey_) ScopeHub::shared().clear(*scopeKey_);
    chain_ = std::move(c);
    refresh();
    if (host_.bumpRenderRevision) host_.bumpRenderRevision();
}

void CameraPostState::refresh() {
    if (role() != CameraPostRole::main) return;
    const auto c = chainForRole();
    std::optional<CameraPost::LogSource> s;
    if (c && usesLogSignal(*c) && !BloomPostEffect::nonFloatSourceRaised()) s = kLogSource;
    if (sameChain(c, applied_) && sameSource(s, appliedLogSource_)) return;
    // Both flags are taken before applied_ is overwritten, for the env bump at the end.
    const bool noneNow = !c.has_value();
    const bool noneBefore = !applied_.has_value();
    applied_ = c;
    appliedLogSource_ = s;
    const bool wantLinear = s.has_value();
    // The host's answer is kept, not the wish. If it answers false, the next changed look that
    // wants linear asks again.
    if (wantLinear != linearToneMapping_ && host_.applyToneMapping)
        linearToneMapping_ = host_.applyToneMapping(wantLinear);
    handOver(applied_, appliedLogSource_);
    if (noneNow != noneBefore && host_.bumpEnvRevision) host_.bumpEnvRevision();
}

void CameraPostState::handOver(const std::optional<NativePostChain>& applied,
                               const std::optional<CameraPost::LogSource>& source) {
    if (!host_.post) return;
    std::optional<NativePostChain> chain = applied;
    if (chain && isInert(*chain)) chain.reset();
    host_.post->setCameraLook(chain, scopeKey_, chain ? source : std::nullopt);
}

void CameraPostState::setLut(const std::string& key, int size, std::optional<std::vector<std::uint16_t>> data) {
    std::optional<std::span<const std::uint16_t>> words;
    // The span points into data, which lives until this function returns.
    if (data) words = std::span<const std::uint16_t>(*data);
    const bool ok = CameraPostLuts::shared().registerLut(owner_, key, size, words);
    if (ok && data && host_.warmLut) host_.warmLut(key);
    if (!ok && host_.onError) host_.onError("LUT se nepodařilo načíst");
    if (chain_ && chain_->lut && chain_->lut->key == key && host_.bumpRenderRevision) host_.bumpRenderRevision();
}

void CameraPostState::setScopeKey(std::optional<std::string> k) {
    std::optional<std::string> n;
    if (k && !k->empty()) n = std::move(k);
    if (n) {
        if (scopeKey_ == n) return;
        if (scopeKey_) ScopeHub::shared().clear(*scopeKey_);
    } else {
        if (!scopeKey_) return;
        ScopeHub::shared().clear(*scopeKey_);
    }
    scopeKey_ = n;
    subscribeObserver_.reset();
    if (n) {
        // The callback is delivered through the main queue and may run after this state is gone.
        // The expired weak pointer then stops it before it touches any member.
        std::weak_ptr<int> alive = alive_;
        subscribeObserver_ = NotificationCenter::defaultCenter().addObserver(
            ScopeHub::didSubscribeNotification, Delivery::MainQueue,
            [this, alive, observed = *n](const Notification& note) {
                if (!alive.lock()) return;
                const auto* key =
                    note.userInfo->is_object() && note.userInfo->contains("key") && (*note.userInfo)["key"].is_string()
                        ? (*note.userInfo)["key"].get_ptr<const std::string*>()
                        : nullptr;
                if (key && *key == observed && chain_ && chain_->waveform && host_.bumpRenderRevision)
                    host_.bumpRenderRevision();
            });
    }
    if (role() != CameraPostRole::main) return;
    // Hands over directly, because refresh() would return early with chain and source unchanged.
    handOver(applied_, appliedLogSource_);
}

} // namespace tarn
