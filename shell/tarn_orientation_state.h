#pragma once
// The orientation rule of window scenes, with the fold snapshot and the
// reserved display regions that JavaScript may read from its own thread.
// A phone with the portrait lock on is held upright unless it is an
// unfolded foldable; everything else (a desktop above all) turns freely.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "core/weak_ptr.h"
#include "shell/orientation_environment.h"
#include "ui/scene.h"
#include "ui/view_controller.h"

namespace tarn::ui {
class Window;
} // namespace tarn::ui

namespace tarn::shell {

class TarnOrientationModule;

using ui::InterfaceOrientationMask;

inline const std::set<std::string>& foldableModelIdentifiers() {
    static const std::set<std::string> ids{"iPhone19,4"};
    return ids;
}

enum class TarnHingePhase { unknown, closed, open };
const char* rawValue(TarnHingePhase phase);
// 1 closed; 2 and 3 open; anything else unknown.
TarnHingePhase hingePhaseForStatus(long status);

struct TarnFoldSnapshot {
    bool isDuo = false;
    bool unfolded = false;
};

// One fold snapshot behind its own lock.
class FoldSnapshotStore {
public:
    explicit FoldSnapshotStore(TarnFoldSnapshot initial) : snapshot_(initial) {}
    TarnFoldSnapshot get() const;
    void set(TarnFoldSnapshot s);

private:
    mutable std::mutex mutex_;
    TarnFoldSnapshot snapshot_;
};

struct TarnReservedRegionSnapshot {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::string kind; // "division" or "occlusion"
    bool active = false;
    bool operator==(const TarnReservedRegionSnapshot&) const = default;
    Json toDictionary() const;
};

// The process's list of reserved regions behind its own lock.
class ReservedRegionStore {
public:
    std::vector<TarnReservedRegionSnapshot> get() const;
    // Stores the list unless it equals the stored one; true when it changed.
    bool replaceIfDifferent(const std::vector<TarnReservedRegionSnapshot>& regions);

private:
    mutable std::mutex mutex_;
    std::vector<TarnReservedRegionSnapshot> regions_;
};

Json regionDictionaries(const std::vector<TarnReservedRegionSnapshot>& regions);

// Main thread, except the two stores.
class TarnOrientationState {
public:
    explicit TarnOrientationState(std::shared_ptr<OrientationEnvironment> environment);
    ~TarnOrientationState();
    static TarnOrientationState& shared();

    InterfaceOrientationMask supportedOrientations(ui::WindowScene* scene);
    bool isUnfolded(const ui::WindowScene& scene) const;
    ui::WindowScene* primaryScene() const;
    void refreshFoldSnapshot();
    void evaluate(ui::WindowScene& scene, bool force);
    void evaluateAll(bool force);
    void apply(InterfaceOrientationMask mask, ui::WindowScene& scene);
    // Re-evaluates 50 ms, 300 ms and 1000 ms from now; a newer schedule replaces it.
    void scheduleRecheck();
    void attach(ui::WindowScene& scene);
    void attachAll();
    void detach(ui::Scene& scene);
    void installHingeInteractions(ui::WindowScene& scene);
    void hingeDidUpdate(long status);
    void installRegionTrackers(ui::WindowScene& scene);

    // Module functions.
    void setPhonePortraitLock(bool locked);
    void setModule(WeakPtr<TarnOrientationModule> module) { module_ = std::move(module); }
    TarnOrientationModule* module() const { return module_.get(); }

    bool phonePortraitLock() const { return phonePortraitLock_; }
    bool isDuoModel() const { return isDuoModel_; }
    bool hasHinge() const { return hasHinge_; }
    TarnHingePhase hingePhase() const { return hingePhase_; }

    FoldSnapshotStore& foldSnapshotStore() { return foldSnapshotStore_; }
    ReservedRegionStore& reservedRegionStore() { return reservedRegionStore_; }
    OrientationEnvironment& environment() { return *env_; }
    const Logger& log() const { return log_; }

private:
    bool isPhone() const { return env_->idiom() == InterfaceIdiom::Phone; }
    std::vector<ui::WindowScene*> windowScenes() const;
    void scheduleRecheckPass(std::uint64_t generation, std::size_t index);

    std::shared_ptr<OrientationEnvironment> env_;
    const Logger log_{"cz.tarn.app", "orientation"};
    FoldSnapshotStore foldSnapshotStore_;
    ReservedRegionStore reservedRegionStore_;

    bool phonePortraitLock_ = true;
    const bool isDuoModel_;
    bool hasHinge_ = false;
    TarnHingePhase hingePhase_ = TarnHingePhase::unknown;
    std::map<const void*, Registration> geometryObservers_;
    std::map<const void*, Registration> traitRegistrations_;
    std::map<const void*, InterfaceOrientationMask> maskByScene_;
    std::map<const void*, const void*> screenByScene_;
    std::set<const void*> hingeWindows_;
    TaskHandle recheckTask_;
    std::uint64_t recheckGeneration_ = 0;
    std::set<const void*> regionTrackerWindows_;
    WeakPtr<TarnOrientationModule> module_;
};

// An invisible view over a whole window: on every constraint and layout
// pass it reads the reserved regions and stores them, telling JavaScript
// when the list changed.
class TarnReservedRegionTracker {
public:
    TarnReservedRegionTracker(ui::Rect frame, TarnOrientationState& state);

    const ui::Rect& frame() const { return frame_; }
    void setFrame(ui::Rect frame) { frame_ = frame; } // follows its window's size
    bool needsUpdateConstraints() const { return needsUpdateConstraints_; }
    void setNeedsUpdateConstraints() { needsUpdateConstraints_ = true; }

    void updateConstraints();
    void layoutSubviews();
    void recompute();

private:
    ui::Rect frame_;
    TarnOrientationState& state_;
    bool needsUpdateConstraints_ = false;
};

} // namespace tarn::shell
