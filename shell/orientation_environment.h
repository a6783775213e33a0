#pragma once
// What the orientation rules need to know of the device and its screens
// that the window model does not say: the idiom, the model, screen and
// scene geometry, hinge interactions and reserved display regions. The
// running program uses the desktop's answers; tests give their own.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/geometry.h"
#include "ui/scene.h"
#include "ui/view_controller.h"

namespace tarn::ui {
class Window;
} // namespace tarn::ui

namespace tarn::shell {

class TarnReservedRegionTracker;

enum class InterfaceIdiom { Phone, Pad, Mac };
enum class InterfaceOrientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

struct OrientationScreen {
    const void* identity = nullptr;
    ui::Size size; // of its bounds, in points
};

struct EffectiveGeometry {
    ui::Size size; // of its coordinate space's bounds
    InterfaceOrientation interfaceOrientation = InterfaceOrientation::Unknown;
};

enum class ReservedRegionKind { Division, Occlusion };

struct ReservedRegion {
    ui::Rect frame; // in the tracker's coordinates
    bool isActive = true;
};

// Kept for as long as the callbacks should run; released, they stop.
using Registration = std::shared_ptr<void>;

class OrientationEnvironment {
public:
    virtual ~OrientationEnvironment() = default;

    virtual InterfaceIdiom idiom() const = 0;
    virtual std::string modelIdentifier() const = 0;
    // The hinge and reserved-region interfaces exist on this system.
    virtual bool hingeAndRegionsAvailable() const = 0;

    virtual OrientationScreen screen(const ui::WindowScene& scene) const = 0;
    virtual EffectiveGeometry effectiveGeometry(const ui::WindowScene& scene) const = 0;
    // A refusal reaches onError with its description.
    virtual void requestGeometryUpdate(ui::WindowScene& scene, ui::InterfaceOrientationMask mask,
                                       std::function<void(const std::string&)> onError) = 0;
    virtual Registration observeEffectiveGeometry(ui::WindowScene& scene, std::function<void()> changed) = 0;
    virtual Registration registerForSizeClassChanges(ui::WindowScene& scene, std::function<void()> changed) = 0;

    virtual bool isNormalLevel(const ui::Window& window) const = 0;
    // The update handler gets the hinge's status, or none when an update carries no hinge.
    virtual void addHingeInteraction(ui::Window& window, std::function<void(std::optional<long>)> update) = 0;
    // The window keeps the tracker over its whole area and runs its passes.
    virtual void addRegionTracker(ui::Window& window, std::shared_ptr<TarnReservedRegionTracker> tracker) = 0;
    // The reserved regions of a kind as the tracker sees them, inactive ones included.
    virtual std::vector<ReservedRegion> reservedRegions(const TarnReservedRegionTracker& tracker,
                                                        ReservedRegionKind kind) const = 0;
};

// SIMULATOR_MODEL_IDENTIFIER when set and not empty, else uname's machine field.
std::string deviceModelIdentifier();

// A desktop is never a phone: no hinge, no reserved regions, windows that never turn.
class DesktopOrientationEnvironment final : public OrientationEnvironment {
public:
    InterfaceIdiom idiom() const override { return InterfaceIdiom::Mac; }
    std::string modelIdentifier() const override { return deviceModelIdentifier(); }
    bool hingeAndRegionsAvailable() const override { return false; }

    OrientationScreen screen(const ui::WindowScene& scene) const override;
    EffectiveGeometry effectiveGeometry(const ui::WindowScene& scene) const override;
    void requestGeometryUpdate(ui::WindowScene&, ui::InterfaceOrientationMask,
                               std::function<void(const std::string&)>) override {}
    // Resizing and full screen change a desktop scene's geometry.
    Registration observeEffectiveGeometry(ui::WindowScene& scene, std::function<void()> changed) override;
    Registration registerForSizeClassChanges(ui::WindowScene&, std::function<void()>) override { return {}; }

    bool isNormalLevel(const ui::Window&) const override { return true; }
    void addHingeInteraction(ui::Window&, std::function<void(std::optional<long>)>) override {}
    void addRegionTracker(ui::Window&, std::shared_ptr<TarnReservedRegionTracker>) override {}
    std::vector<ReservedRegion> reservedRegions(const TarnReservedRegionTracker&, ReservedRegionKind) const override {
        return {};
    }
};

} // namespace tarn::shell
