/*
 * Decides for each window scene whether it must stay upright or may turn freely, and publishes the
 * fold state and reserved regions. attach registers observers for a scene; geometry, size class
 * and hinge changes then lead to evaluate, which compares the new mask and screen with the stored
 * ones and calls apply on a difference. Trackers collect the regions of a window and send them on
 * when they change. The two stores lock a mutex, but the scene maps and hinge fields are used
 * without one, so the calls that touch them belong on one thread.
 */
#include "shell/tarn_orientation_state.h"

#include <algorithm>
#include <array>

#include "shell/tarn_orientation_module.h"
#include "ui/application.h"
#include "ui/window.h"

namespace tarn::shell {

namespace {
constexpr InterfaceOrientationMask kPortrait = ui::kOrientationMaskPortrait;
constexpr InterfaceOrientationMask kAll = ui::kOrientationMaskAll;
constexpr double kUnfoldedShorterSide = 600;
constexpr std::array<double, 3> kRecheckDelays{0.05, 0.25, 0.7};

double shorterSide(ui::Size s) { return std::min(s.width, s.height); }
} // namespace

const char* rawValue(TarnHingePhase phase) {
    switch (phase) {
    case TarnHingePhase::closed: return "closed";
    case TarnHingePhase::open: return "open";
    case TarnHingePhase::unknown: break;
    }
    return "unknown";
}

// 2 and 3 both count as open, so a move between them is no phase change; any other value, such as
// 0, gives unknown and leaves isUnfolded to judge by size.
TarnHingePhase hingePhaseForStatus(long status) {
    switch (status) {
    case 1: return TarnHingePhase::closed;
    case 2:
    case 3: return TarnHingePhase::open;
    default: return TarnHingePhase::unknown;
    }
}

TarnFoldSnapshot FoldSnapshotStore::get() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

void FoldSnapshotStore::set(TarnFoldSnapshot s) {
    std::lock_guard lock(mutex_);
    snapshot_ = s;
}

Json TarnReservedRegionSnapshot::toDictionary() const {
    return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"kind", kind}, {"active", active}};
}

Json regionDictionaries(const std::vector<TarnReservedRegionSnapshot>& regions) {
    // Starts as an array so that an empty list gives [] and not null.
    Json out = Json::array();
    for (const auto& r : regions) out.push_back(r.toDictionary());
    return out;
}

std::vector<TarnReservedRegionSnapshot> ReservedRegionStore::get() const {
    std::lock_guard lock(mutex_);
    return regions_;
}

bool ReservedRegionStore::replaceIfDifferent(const std::vector<TarnReservedRegionSnapshot>& regions) {
    // Comparing and storing happen under one lock, and the result tells the caller whether to send
    // an event. The comparison minds the order: the same regions listed differently count as a
    // change.
    std::lock_guard lock(mutex_);
    if (regions_ == regions) return false;
    regions_ = regions;
    return true;
}

TarnOrientationState::TarnOrientationState(std::shared_ptr<OrientationEnvironment> environment)
    : env_(std::move(environment)),
      foldSnapshotStore_(TarnFoldSnapshot{foldableModelIdentifiers().count(env_->modelIdentifier()) > 0, false}),
      isDuoModel_(isPhone() && foldableModelIdentifiers().count(env_->modelIdentifier()) > 0) {
    log_.info("Model ", env_->modelIdentifier(), ", Duo: ", isDuoModel_);
}

TarnOrientationState::~TarnOrientationState() = default;

TarnOrientationState& TarnOrientationState::shared() {
    // Never destroyed: its pending recheck must not outlive the main queue at exit.
    static auto* state = new TarnOrientationState(std::make_shared<DesktopOrientationEnvironment>());
    return *state;
}

std::vector<ui::WindowScene*> TarnOrientationState::windowScenes() const {
    std::vector<ui::WindowScene*> out;
    if (ui::Application* app = ui::Application::shared())
        for (ui::Scene* s : app->connectedScenes())
            if (auto* ws = dynamic_cast<ui::WindowScene*>(s)) out.push_back(ws);
    return out;
}

// Portrait is answered only for a locked phone that isn't unfolded and whose root controller, if
// there is one, allows it; every other case gives kAll. A null scene means the primary one.
InterfaceOrientationMask TarnOrientationState::supportedOrientations(ui::WindowScene* scene) {
    if (!phonePortraitLock_) return kAll;
    if (!isPhone()) return kAll;
    ui::WindowScene* s = scene ? scene : primaryScene();
    if (!s) return kAll;
    if ((isDuoModel_ || hasHinge_) && isUnfolded(*s)) return kAll;
    ui::ViewController* root = nullptr;
    // The key window's controller is taken only if that window is in this scene; otherwise the
    // first window's is asked.
    if (ui::Application* app = ui::Application::shared())
        if (ui::Window* key = app->keyWindow(); key && key->windowScene() == s) root = key->rootViewController();
    if (!root && !s->windows().empty()) root = s->windows().front()->rootViewController();
    if (!root) return kPortrait;
    // A controller that allows only landscape gets kAll, since limiting it to portrait would leave
    // no orientation in common.
    return (root->supportedInterfaceOrientations() & kPortrait) ? kPortrait : kAll;
}

// A known hinge phase decides alone. When it is unknown, the shorter side does: a 620 by 900
// screen gives 620, so unfolded, while 390 by 844 gives 390, below 600, and the scene's own size
// is tried next.
bool TarnOrientationState::isUnfolded(const ui::WindowScene& scene) const {
    switch (hingePhase_) {
    case TarnHingePhase::closed: return false;
    case TarnHingePhase::open: return true;
    case TarnHingePhase::unknown: break;
    }
    if (shorterSide(env_->screen(scene).size) >= kUnfoldedShorterSide) return true;
    return shorterSide(env_->effectiveGeometry(scene).size) >= kUnfoldedShorterSide;
}

ui::WindowScene* TarnOrientationState::primaryScene() const {
    auto scenes = windowScenes();
    for (ui::WindowScene* s : scenes)
        if (s->activationState() == ui::SceneActivationState::ForegroundActive) return s;
    return scenes.empty() ? nullptr : scenes.front();
}

void TarnOrientationState::refreshFoldSnapshot() {
    TarnFoldSnapshot s;
    s.isDuo = isPhone() && (isDuoModel_ || hasHinge_);
    if (s.isDuo)
        if (ui::WindowScene* primary = primaryScene()) s.unfolded = isUnfolded(*primary);
    foldSnapshotStore_.set(s);
}

void TarnOrientationState::evaluate(ui::WindowScene& scene, bool force) {
    const InterfaceOrientationMask mask = supportedOrientations(&scene);
    const void* screen = env_->screen(scene).identity;
    const void* id = &scene;
    auto m = maskByScene_.find(id);
    auto s = screenByScene_.find(id);
    // Has to be worked out before the maps are written below: m and s point into them, and a known
    // scene's m->second would by then equal mask. A different screen counts as a change even with
    // the same mask.
    const bool changed =
        force || m == maskByScene_.end() || m->second != mask || s == screenByScene_.end() || s->second != screen;
    // Stored before apply, so if the geometry request leads back here through the observer, the
    // same mask and screen count as unchanged.
    maskByScene_[id] = mask;
    screenByScene_[id] = screen;
    refreshFoldSnapshot();
    if (!changed) return;
    log_.info("Scéna: ", mask == kPortrait ? "na výšku" : "volně", " (kloub: ", rawValue(hingePhase_), ")");
    apply(mask, scene);
}

void TarnOrientationState::evaluateAll(bool force) {
    for (ui::WindowScene* s : windowScenes()) evaluate(*s, force);
}

void TarnOrientationState::apply(InterfaceOrientationMask mask, ui::WindowScene& scene) {
    // The window list is copied, so a change to the scene's windows during the calls can't
    // invalidate the loop.
    for (ui::Window* w : std::vector<ui::Window*>(scene.windows()))
        for (ui::ViewController* vc = w->rootViewController(); vc; vc = vc->presentedViewController())
            vc->setNeedsUpdateOfSupportedInterfaceOrientations();
    if (mask == kPortrait) {
        auto o = env_->effectiveGeometry(scene).interfaceOrientation;
        // Already upright (or undefined): the controllers' update is enough.
        if (o != InterfaceOrientation::LandscapeLeft && o != InterfaceOrientation::LandscapeRight) return;
    }
    env_->requestGeometryUpdate(
        scene, mask, [this](const std::string& error) { log_.debug("Žádost o orientaci odmítnuta: ", error); });
}

void TarnOrientationState::scheduleRecheck() {
    recheckTask_.cancel();
    scheduleRecheckPass(++recheckGeneration_, 0);
}

// The passes of one recheck follow each other; a newer recheck ends them.
void TarnOrientationState::scheduleRecheckPass(std::uint64_t generation, std::size_t index) {
    // Each delay counts from the previous pass, so the passes come 0.05, 0.3 and 1.0 after the
    // request.
    recheckTask_ = afterOnMain(kRecheckDelays[index], [this, generation, index] {
        if (generation != recheckGeneration_) return;
        evaluateAll(false);
        // evaluateAll may itself lead to a newer recheck, hence the second comparison. Index 2 is
        // the last pass, as 2 + 1 isn't below 3.
        if (generation == recheckGeneration_ && index + 1 < kRecheckDelays.size())
            scheduleRecheckPass(generation, index + 1);
    });
}

void TarnOrientationState::attach(ui::WindowScene& scene) {
    // May be called repeatedly: observers are registered once per scene address, while the two
    // install calls run each time to reach windows added since. The lambdas hold the scene by
    // reference, so detach must come before it is destroyed.
    const void* id = &scene;
    if (!geometryObservers_.count(id)) {
        // The mask is recorded without being applied, so the next unforced evaluate acts only if
        // something differs from this starting point.
        maskByScene_[id] = supportedOrientations(&scene);
        screenByScene_[id] = env_->screen(scene).identity;
        geometryObservers_[id] = env_->observeEffectiveGeometry(scene, [this, &scene] {
            installHingeInteractions(scene);
            evaluate(scene, false);
            scheduleRecheck();
        });
    }
    if (!traitRegistrations_.count(id)) {
        traitRegistrations_[id] = env_->registerForSizeClassChanges(scene, [this, &scene] {
            evaluate(scene, false);
            scheduleRecheck();
        });
    }
    installHingeInteractions(scene);
    installRegionTrackers(scene);
}

void TarnOrientationState::attachAll() {
    for (ui::WindowScene* s : windowScenes()) attach(*s);
}

void TarnOrientationState::detach(ui::Scene& scene) {
    // Everything is keyed by address. Entries left behind would make a new scene or window at the
    // same address look already attached.
    const void* id = &scene;
    geometryObservers_.erase(id);
    traitRegistrations_.erase(id);
    maskByScene_.erase(id);
    screenByScene_.erase(id);
    if (auto* ws = dynamic_cast<ui::WindowScene*>(&scene)) {
        for (ui::Window* w : ws->windows()) {
            hingeWindows_.erase(w);
            regionTrackerWindows_.erase(w);
        }
    }
}

void TarnOrientationState::installHingeInteractions(ui::WindowScene& scene) {
    if (!isPhone() || !env_->hingeAndRegionsAvailable()) return;
    for (ui::Window* w : std::vector<ui::Window*>(scene.windows())) {
        if (!hingeWindows_.insert(w).second) continue;
        env_->addHingeInteraction(*w, [this](std::optional<long> status) {
            if (status) hingeDidUpdate(*status); // an update without a hinge says nothing
        });
    }
}

void TarnOrientationState::hingeDidUpdate(long status) {
    if (!hasHinge_) {
        hasHinge_ = true;
        log_.info("Zařízení má kloub — skládací iPhone");
    }
    // Refreshed before the early return, because the first update can turn isDuo on even if the
    // phase stays unknown.
    refreshFoldSnapshot();
    const TarnHingePhase phase = hingePhaseForStatus(status);
    if (phase == hingePhase_) return;
    hingePhase_ = phase;
    evaluateAll(false);
    scheduleRecheck();
}

void TarnOrientationState::installRegionTrackers(ui::WindowScene& scene) {
    if (!isPhone() || !env_->hingeAndRegionsAvailable()) return;
    for (ui::Window* w : std::vector<ui::Window*>(scene.windows())) {
        // Tested before the insert, so a window skipped for its level isn't marked and is looked
        // at again on the next attach.
        if (!env_->isNormalLevel(*w)) continue;
        if (!regionTrackerWindows_.insert(w).second) continue;
        auto tracker = std::make_shared<TarnReservedRegionTracker>(ui::Rect{{0, 0}, w->frame().size}, *this);
        tracker->setNeedsUpdateConstraints();
        env_->addRegionTracker(*w, std::move(tracker));
    }
}

void TarnOrientationState::setPhonePortraitLock(bool locked) {
    attachAll();
    if (locked == phonePortraitLock_) return;
    phonePortraitLock_ = locked;
    // Forced, so that apply runs even for a scene whose mask comes out the same.
    evaluateAll(true);
}

TarnReservedRegionTracker::TarnReservedRegionTracker(ui::Rect frame, TarnOrientationState& state)
    : frame_(frame), state_(state) {}

void TarnReservedRegionTracker::updateConstraints() {
    needsUpdateConstraints_ = false;
    recompute();
}

void TarnReservedRegionTracker::layoutSubviews() { recompute(); }

void TarnReservedRegionTracker::recompute() {
    OrientationEnvironment& env = state_.environment();
    if (!env.hingeAndRegionsAvailable()) return;
    std::vector<TarnReservedRegionSnapshot> regions;
    // The fixed order of kinds matters to the store's comparison; a layout pass that finds the
    // same regions then sends nothing.
    for (auto kind : {ReservedRegionKind::Division, ReservedRegionKind::Occlusion}) {
        for (const ReservedRegion& r : env.reservedRegions(*this, kind)) {
            regions.push_back(TarnReservedRegionSnapshot{
                r.frame.origin.x, r.frame.origin.y, r.frame.size.width, r.frame.size.height,
                kind == ReservedRegionKind::Division ? "division" : "occlusion", r.isActive});
        }
    }
    if (!state_.reservedRegionStore().replaceIfDifferent(regions)) return;
    state_.log().info("Reserved regions: ", regions.size());
    // Without a live module no event goes out, but the store already has the regions for
    // getReservedRegions.
    if (auto module = state_.module()) module->sendReservedRegions(regions);
}

} // namespace tarn::shell
