/*
 * Dresses desktop windows and lays out their title-bar buttons in a row or a column. apply takes
 * the windows from the source and runs dress on each; most setters are called only where a value
 * differs, so the pass can be repeated. A layout notification changes the flag in the shared State
 * and runs apply again. State is one process-wide object without a lock, so all of this belongs on
 * the main thread. Once a button is placed, checkPlacement hit-tests its centre and logs the
 * result when it has changed.
 */
#include "shell/tarn_mac_vibrancy.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/notification_center.h"
#include "core/user_defaults.h"
#include "shell/tarn_keys_module.h"
#include "ui/application.h"

namespace tarn::shell {

namespace {
constexpr std::size_t kMaxContainers = 4;
// A container lower than this is taken to have its natural height. The column container is exactly
// 80 high, so one already stretched for the column is not mistaken for it.
constexpr double kNaturalHeightBelow = 80;
constexpr double kDefaultTitlebarHeight = 28;
constexpr ui::Size kColumnContainer{60, 80};
constexpr double kColumnMinParentHeight = 84;
constexpr double kTolerance = 0.5;

const Logger& vibrancyLog() {
    static const Logger l("cz.tarn.app", "vibrancy");
    return l;
}

// Main thread only.
struct State {
    ObserverToken observer;
    // The layout asked for; a window whose title-bar parent is too low still gets the row.
    bool vertical = false;
    // Learnt once and used for all windows, so that the row can get its height back after a
    // column.
    std::optional<double> naturalHeight;
    // Weak, so that windows that are gone drop out; a plain address could match a new window in
    // the same place.
    std::vector<WeakPtr<ui::DesktopWindow>> dressed;
    // The last logged placement by button index, 0 to 2, shared by all windows.
    std::map<int, std::string> signatures;
    TarnMacVibrancy::WindowSource source;
};

State& state() {
    static State s;
    return s;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Whole numbers drop the fraction; a coordinate that is no number counts as 0.
long whole(double v) {
    // Turned away before the cast, since converting a NaN or an infinity to long is undefined
    // behaviour. 12.9 gives 12 and -12.9 gives -12.
    if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
    return static_cast<long>(v);
}

bool near(double a, double b) { return std::fabs(a - b) <= kTolerance; }

// Sets the frame only if one of its four values is off by more than kTolerance. A view without a
// frame is compared as an empty rectangle at the origin.
void place(ui::FrameView& v, const ui::Rect& target) {
    ui::Rect f = v.frame().value_or(ui::Rect{});
    if (near(f.origin.x, target.origin.x) && near(f.origin.y, target.origin.y) &&
        near(f.size.width, target.size.width) && near(f.size.height, target.size.height))
        return;
    v.setFrame(target);
}

// Finds the button's centre in the root view's coordinates by adding the origins of the views
// between them, then asks the root which view lies there. The root's own origin is left out, as
// the point is relative to the root.
void checkPlacement(int n, ui::FrameView& button) {
    auto frame = button.frame();
    if (!frame) return;
    ui::Point p{frame->origin.x + frame->size.width / 2, frame->origin.y + frame->size.height / 2};
    ui::FrameView* root = nullptr;
    for (ui::FrameView* v = button.superview(); v; v = v->superview()) {
        if (!v->superview()) {
            root = v;
            break;
        }
        if (auto f = v->frame()) {
            p.x += f->origin.x;
            p.y += f->origin.y;
        }
    }
    if (!root) return;
    ui::FrameView* hit = root->hitTest(p);
    const std::string hitName = hit ? hit->className() : "nil";
    const char* verdict = hit == &button ? "OK" : "MIMO";
    const bool vertical = state().vertical;
    std::string signature = std::string(vertical ? "true" : "false") + "|" + std::to_string(whole(p.x)) + "," +
                            std::to_string(whole(p.y)) + "|" + hitName + "|" + verdict;
    // A new entry is empty and equals no signature, so a button's first check is logged.
    auto& last = state().signatures[n];
    if (last == signature) return;
    last = signature;
    std::string chain;
    for (ui::FrameView* v = button.superview(); v; v = v->superview()) {
        ui::Rect f = v->frame().value_or(ui::Rect{});
        chain += " → " + v->className() + "[" + std::to_string(whole(f.origin.x)) + "," +
                 std::to_string(whole(f.origin.y)) + " " + std::to_string(whole(f.size.width)) + "×" +
                 std::to_string(whole(f.size.height)) + "]";
    }
    vibrancyLog().info("semafor[", n, "] svisle=", vertical, " (", whole(p.x), ",", whole(p.y), ") → ", hitName, " ",
                       verdict, chain);
}

// Sizes the title-bar containers first, then places the buttons in them; both steps use the same
// column value, which can end up false though the flag is true.
void layOutButtons(ui::DesktopWindow::Buttons& buttons) {
    State& st = state();
    bool column = st.vertical;
    if (ui::FrameView* close = buttons.standardWindowButton(ui::WindowButton::Close)) {
        // Runs from the innermost container outwards, so back() is the outer one. The climb ends
        // at the first class name without "Titlebar"; if there is none at all, the direct
        // superview stands in.
        std::vector<ui::FrameView*> containers;
        for (ui::FrameView* v = close->superview();
             v && contains(v->className(), "Titlebar") && containers.size() < kMaxContainers; v = v->superview())
            containers.push_back(v);
        if (containers.empty())
            if (ui::FrameView* s = close->superview()) containers.push_back(s);
        ui::FrameView* outer = containers.empty() ? nullptr : containers.back();
        ui::FrameView* parent = outer ? outer->superview() : nullptr;
        auto parentFrame = parent ? parent->frame() : std::nullopt;
        auto outerFrame = outer ? outer->frame() : std::nullopt;
        if (!parentFrame || !outerFrame) {
            column = false;
        } else {
            double natural = kDefaultTitlebarHeight;
            // The remembered height wins. Otherwise a container 32 high is learnt as 32, while one
            // 80 or higher teaches nothing and this pass uses 28.
            if (st.naturalHeight)
                natural = *st.naturalHeight;
            else if (outerFrame->size.height < kNaturalHeightBelow)
                natural = *(st.naturalHeight = outerFrame->size.height);
            ui::Size size{parentFrame->size.width, natural};
            // A parent 84 high gets the column, one 83 high keeps the row.
            column = st.vertical && parentFrame->size.height >= kColumnMinParentHeight;
            if (column) size = kColumnContainer;
            place(*outer, ui::Rect{{0, 0}, size});
            // The inner containers take the same size at their parent's origin, so they all cover
            // the outer one.
            for (std::size_t i = 0; i + 1 < containers.size(); ++i) place(*containers[i], ui::Rect{{0, 0}, size});
        }
    }
    for (int n = 0; n < 3; ++n) {
        ui::FrameView* b = buttons.standardWindowButton(ui::WindowButton(n));
        ui::FrameView* s = b ? b->superview() : nullptr;
        if (!s || !s->frame()) continue;
        auto bf = b->frame();
        if (!bf) continue;
        // In the row x steps the left edge and the centre line is fixed; in the column the centre
        // x is fixed and y steps. A 14×14 button with n = 1 goes to (40, 23) in the row and (23,
        // 37) in the column.
        const double x = column ? 30 - bf->size.width / 2 : 20 + 20.0 * n;
        const double d = column ? 24 + 20.0 * n : 30;
        const double y = d - bf->size.height / 2;
        if (!near(bf->origin.y, y) || !near(bf->origin.x, x)) b->setFrame(ui::Rect{{x, y}, bf->size});
        checkPlacement(n, *b);
    }
}

bool dressedAlready(const ui::DesktopWindow& w) {
    auto& dressed = state().dressed;
    // Clears out dead entries first, so the list does not grow with windows long gone.
    std::erase_if(dressed, [](const auto& p) { return !p; });
    return std::any_of(dressed.begin(), dressed.end(), [&](const auto& p) { return p.get() == &w; });
}

void dress(ui::DesktopWindow& w) {
    if (auto* style = w.windowStyle()) {
        if (!style->fullSizeContent()) style->setFullSizeContent(true);
        if (!style->titlebarAppearsTransparent()) style->setTitlebarAppearsTransparent(true);
    }
    auto aboutTitle = UserDefaults::standard().string(kAboutWindowTitleKey);
    // An empty stored title must not match, or every untitled window would pass for the About
    // window and get no more than the title bar.
    if (aboutTitle && !aboutTitle->empty() && w.title() == *aboutTitle) return;
    if (auto* layer = w.contentLayer()) {
        if (layer->cornerRadius() != kContentCornerRadius) layer->setCornerRadius(kContentCornerRadius);
        if (!layer->masksToBounds()) layer->setMasksToBounds(true);
    }
    if (auto* buttons = w.windowButtons()) layOutButtons(*buttons);
    // Done once per window, unlike the steps above. A window without a background is not recorded,
    // so a later pass tries again.
    if (auto* bg = w.windowBackground(); bg && !dressedAlready(w)) {
        if (bg->isOpaque()) bg->setOpaque(false);
        bg->setBackgroundColor(ui::Color::clear());
        state().dressed.push_back(w.weakPtr());
    }
}

// No value means there is no application, which apply logs as an error; an empty list is simply no
// windows.
std::optional<std::vector<ui::DesktopWindow*>> applicationWindows() {
    ui::Application* app = ui::Application::shared();
    if (!app) return std::nullopt;
    return app->desktopWindows();
}

void onSemaforVertical(const Notification& n) {
    State& st = state();
    const Json* v = nullptr;
    if (n.userInfo->is_object())
        if (auto it = n.userInfo->find("vertical"); it != n.userInfo->end() && it->is_boolean()) v = &*it;
    // Anything but an object with a boolean "vertical" counts as false and asks for the row.
    const bool wanted = v ? v->get<bool>() : false;
    if (wanted == st.vertical) return;
    // Set before apply, which reads the flag from the state.
    st.vertical = wanted;
    TarnMacVibrancy::apply();
}
} // namespace

void TarnMacVibrancy::followLayoutRequests() {
    State& st = state();
    if (!st.observer.active())
        st.observer = NotificationCenter::defaultCenter().addObserver(kSemaforVerticalNotification, Delivery::MainQueue,
                                                                      onSemaforVertical);
}

void TarnMacVibrancy::apply() {
    State& st = state();
    followLayoutRequests();
    auto windows = st.source ? st.source() : applicationWindows();
    if (!windows) {
        vibrancyLog().error("NSApplication/windows nedostupné — vibrancy se nenainstaluje");
        return;
    }
    for (ui::DesktopWindow* w : *windows)
        if (w) dress(*w);
}

bool TarnMacVibrancy::vertical() { return state().vertical; }

void TarnMacVibrancy::setWindowSource(WindowSource source) { state().source = std::move(source); }

// With the token gone, the next apply registers anew. The window source stays, since it was set
// from outside.
void TarnMacVibrancy::reset() {
    State& st = state();
    st.observer = ObserverToken();
    st.vertical = false;
    st.naturalHeight.reset();
    st.dressed.clear();
    st.signatures.clear();
}

} // namespace tarn::shell
