#pragma once
// View controllers: own a root view, may present another controller over
// themselves, and hear when their view is about to appear.
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/geometry.h"
#include "ui/view.h"

namespace tarn::ui {

// Interface orientations as a bit mask.
using InterfaceOrientationMask = std::uint32_t;
inline constexpr InterfaceOrientationMask kOrientationMaskPortrait = 1u << 1;
inline constexpr InterfaceOrientationMask kOrientationMaskPortraitUpsideDown = 1u << 2;
inline constexpr InterfaceOrientationMask kOrientationMaskLandscapeRight = 1u << 3;
inline constexpr InterfaceOrientationMask kOrientationMaskLandscapeLeft = 1u << 4;
inline constexpr InterfaceOrientationMask kOrientationMaskAll = 30;

class NavigationController;
class NavigationItem;

class ViewController : public Responder {
public:
    ViewController();
    ~ViewController() override;

    // Loads the view on first use.
    View& view();
    bool isViewLoaded() const { return view_ != nullptr; }

    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated) { (void)animated; }

    // The orientations the controller's interface can take; a desktop window never turns.
    virtual InterfaceOrientationMask supportedInterfaceOrientations() const { return kOrientationMaskAll; }
    // Asks the window system to read supportedInterfaceOrientations() again.
    virtual void setNeedsUpdateOfSupportedInterfaceOrientations() {}

    // Extra space the controller's content keeps free at its edges.
    EdgeInsets additionalSafeAreaInsets() const { return additionalSafeAreaInsets_; }
    void setAdditionalSafeAreaInsets(EdgeInsets insets);

    // What this controller shows in the navigation bar above it, made on first use.
    NavigationItem& navigationItem();
    // None until navigationItem() made it.
    const NavigationItem* navigationItemIfMade() const { return navigationItem_.get(); }
    // The nearest navigation controller among this controller's parents.
    NavigationController* navigationController() const;

    ViewController* parent() const { return parent_; }
    const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
    void addChild(std::shared_ptr<ViewController> child);
    void removeFromParent();

    // Shows `vc` over this controller's window; `vc` appears at once.
    void present(std::shared_ptr<ViewController> vc, bool animated);
    // Dismisses what this controller presents, or itself when it is presented.
    // An animated dismissal takes `kDismissDuration` during which the
    // dismissed controller reports isBeingDismissed().
    void dismiss(bool animated);
    static constexpr double kDismissDuration = 0.3;
    ViewController* presentedViewController() const { return presented_.get(); }
    ViewController* presentingViewController() const { return presenting_; }
    bool isBeingDismissed() const { return beingDismissed_; }

    Responder* nextResponder() const override;
    Window* responderWindow() const override { return view_ ? view_->window() : nullptr; }

protected:
    // Makes the root view; by default a plain view.
    virtual std::unique_ptr<View> loadView();
    virtual void viewDidLoad() {}

private:
    friend class View;
    void applyInsetsToPeer();
    void finishDismissal();

    std::unique_ptr<View> view_;
    std::unique_ptr<NavigationItem> navigationItem_;
    EdgeInsets additionalSafeAreaInsets_;
    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
    bool beingDismissed_ = false;
};

} // namespace tarn::ui
