#pragma once
// Scenes: each window of the application lives in a scene, which the
// application connects for a scene session. A session has a role and the
// configuration its scene was given; the configuration's name picks the
// scene delegate from the application's scene manifest.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_box.h"
#include "core/json_fwd.h"
#include "ui/geometry.h"

namespace tarn::ui {

class Scene;
class SceneSession;
class Window;
class WindowScene;

// A user activity handed to the application (Handoff, the About request, ...).
struct UserActivity {
    std::string activityType;
    std::string title;
    JsonBox userInfo = JsonBox::object();
    std::optional<std::string> webpageURL;
    bool eligibleForHandoff = false;
    bool eligibleForSearch = false;
    bool eligibleForPublicIndexing = false;
    bool needsSave = false;
};

// A URL the application was asked to open, with the options it came with.
struct URLContext {
    std::string url;
    JsonBox options = JsonBox::object();
};

struct ConnectionOptions {
    std::vector<URLContext> urlContexts;
    std::vector<UserActivity> userActivities;
};

enum class SceneSessionRole { WindowApplication, WindowExternalDisplay };
const char* roleName(SceneSessionRole role);

struct SceneConfiguration {
    std::optional<std::string> name; // a configuration may have no name
    SceneSessionRole role = SceneSessionRole::WindowApplication;
};

class SceneSession {
public:
    SceneSession(SceneSessionRole role, std::string persistentIdentifier)
        : role_(role), id_(std::move(persistentIdentifier)) {}
    SceneSessionRole role() const { return role_; }
    const SceneConfiguration& configuration() const { return configuration_; }
    const std::string& persistentIdentifier() const { return id_; }
    // The connected scene; none while the session is not connected.
    Scene* scene() const { return scene_; }

private:
    friend class Application;
    SceneSessionRole role_;
    std::string id_;
    SceneConfiguration configuration_;
    Scene* scene_ = nullptr;
};

enum class SceneActivationState { Unattached, ForegroundActive, ForegroundInactive, Background };

class SceneDelegate {
public:
    virtual ~SceneDelegate() = default;
    virtual void willConnect(Scene& scene, SceneSession& session, const ConnectionOptions& options) {
        (void)scene, (void)session, (void)options;
    }
    virtual void didDisconnect(Scene& scene) { (void)scene; }
    virtual void didBecomeActive(Scene& scene) { (void)scene; }

    // Optional callbacks: a delegate answers them only when it says it does.
    virtual bool respondsToOpenURLContexts() const { return false; }
    virtual void openURLContexts(Scene& scene, const std::vector<URLContext>& contexts) { (void)scene, (void)contexts; }
    virtual bool respondsToContinueUserActivity() const { return false; }
    virtual void continueUserActivity(Scene& scene, const UserActivity& activity) { (void)scene, (void)activity; }
    // The orientations a window scene's windows may take (the interface orientation mask); none: all.
    virtual std::optional<std::uint32_t> supportedInterfaceOrientations(WindowScene& scene) {
        (void)scene;
        return std::nullopt;
    }
};

// What a window scene lets the application set about its windows. Setters
// are virtual so a subclass can follow every write; `onChange` tells the
// scene's desktop windows.
class SceneSizeRestrictions {
public:
    virtual ~SceneSizeRestrictions() = default;
    Size minimumSize() const { return minimum_; }
    virtual void setMinimumSize(Size size);
    // A zero width or height sets no limit on it.
    Size maximumSize() const { return maximum_; }
    virtual void setMaximumSize(Size size);
    bool allowsFullScreen() const { return allowsFullScreen_; }
    virtual void setAllowsFullScreen(bool on);
    std::function<void()> onChange;

private:
    Size minimum_;
    Size maximum_;
    bool allowsFullScreen_ = true;
};

enum class TitleVisibility { Visible, Hidden };

struct Toolbar {
    std::string identifier;
};

class SceneTitlebar {
public:
    virtual ~SceneTitlebar() = default;
    TitleVisibility titleVisibility() const { return visibility_; }
    virtual void setTitleVisibility(TitleVisibility v);
    const std::shared_ptr<Toolbar>& toolbar() const { return toolbar_; }
    virtual void setToolbar(std::shared_ptr<Toolbar> toolbar);
    std::function<void()> onChange;

private:
    TitleVisibility visibility_ = TitleVisibility::Visible;
    std::shared_ptr<Toolbar> toolbar_;
};

class SceneWindowingBehaviors {
public:
    virtual ~SceneWindowingBehaviors() = default;
    bool isMiniaturizable() const { return miniaturizable_; }
    virtual void setMiniaturizable(bool on);
    std::function<void()> onChange;

private:
    bool miniaturizable_ = true;
};

class Scene {
public:
    virtual ~Scene() = default;
    SceneSession& session() const { return *session_; }
    SceneDelegate* delegate() const { return delegate_.get(); }
    SceneActivationState activationState() const { return state_; }
    const std::string& title() const { return title_; }
    virtual void setTitle(std::string t) { title_ = std::move(t); }

protected:
    explicit Scene(std::shared_ptr<SceneSession> session) : session_(std::move(session)) {}

private:
    friend class Application;
    std::shared_ptr<SceneSession> session_;
    std::unique_ptr<SceneDelegate> delegate_;
    SceneActivationState state_ = SceneActivationState::Unattached;
    std::string title_;
};

class WindowScene : public Scene {
public:
    explicit WindowScene(std::shared_ptr<SceneSession> session);
    ~WindowScene() override;
    // The scene's windows, in the order they joined it.
    const std::vector<Window*>& windows() const { return windows_; }

    void setTitle(std::string t) override;

    // Each may be absent; a scene starts with all three.
    SceneSizeRestrictions* sizeRestrictions() const { return sizeRestrictions_.get(); }
    void setSizeRestrictions(std::shared_ptr<SceneSizeRestrictions> r);
    SceneTitlebar* titlebar() const { return titlebar_.get(); }
    void setTitlebar(std::shared_ptr<SceneTitlebar> t);
    SceneWindowingBehaviors* windowingBehaviors() const { return windowingBehaviors_.get(); }
    void setWindowingBehaviors(std::shared_ptr<SceneWindowingBehaviors> b);

private:
    friend class Window;
    void settingsChanged();

    std::vector<Window*> windows_;
    std::shared_ptr<SceneSizeRestrictions> sizeRestrictions_;
    std::shared_ptr<SceneTitlebar> titlebar_;
    std::shared_ptr<SceneWindowingBehaviors> windowingBehaviors_;
};

} // namespace tarn::ui
