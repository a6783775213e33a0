/*
 * Checks how About texts are read and formatted, when the About scene may open, and what its link
 * buttons do. The text tests call TarnAboutInfo directly, while the window tests run a whole
 * application in AboutShell with a virtual clock as the main queue. User defaults and the request
 * flag outlive a single test, so the fixture resets them and tests remove the model they stored.
 */
#include "shell/tarn_about_window.h"

#include <QDate>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "core/notification_center.h"
#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "shell/app_delegate.h"
#include "shell/menu_model.h"
#include "shell/tarn_mac_vibrancy.h"
#include "shell/tarn_scenes.h"
#include "ui/qt_view.h"

using namespace tarn;
using namespace tarn::shell;

namespace {
using Link = TarnAboutInfo::Link;

// Text that does not parse becomes a null "about" section, which fromModel() treats like a missing
// one.
TarnAboutInfo fromAbout(const char* about) {
    return TarnAboutInfo::fromModel(Json{{"about", json::parseJson(about).value_or(Json())}});
}

ui::UserActivity aboutActivity() {
    ui::UserActivity a;
    a.activityType = kAboutActivityType;
    return a;
}

// A bare main window for the default configuration: it gives the tests a second window that can
// take or lose key status.
class MainWindow : public ui::SceneDelegate {
public:
    std::unique_ptr<ui::Window> window;
    void willConnect(ui::Scene& scene, ui::SceneSession&, const ui::ConnectionOptions&) override {
        window = std::make_unique<ui::Window>(dynamic_cast<ui::WindowScene*>(&scene));
        window->makeKeyAndVisible();
    }
};

// Member order matters. The clock exists before the queue that uses it, and the registry before
// the delegate built from it. The observer token comes last and is destroyed first, so its
// callback cannot write to posted after that vector is gone.
struct AboutShell {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    host::ModuleRegistry registry;
    ui::Application app;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(registry, [] {});
    std::vector<std::string> posted;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kMenuActionNotification, Delivery::Immediate,
        [this](const Notification& n) { posted.push_back(n.userInfo->value("id", "")); });

    AboutShell() {
        // An earlier test may have left a pending request, a model or a title behind. Any of these
        // would change the outcome of the next one, so they are cleared before the delegate and
        // scenes are set up.
        TarnAboutWindow::resetRequest();
        UserDefaults::standard().remove(kMenuModelKey);
        UserDefaults::standard().remove(kAboutWindowTitleKey);
        app.setDelegate(delegate);
        registerTarnScenes(app);
        app.registerSceneConfiguration(kDefaultConfiguration, [] { return std::make_unique<MainWindow>(); });
    }
    // Looks at connected scenes only, so a closed or rejected About scene drops out of the count.
    std::vector<ui::WindowScene*> aboutScenes() const {
        std::vector<ui::WindowScene*> out;
        for (ui::Scene* s : app.connectedScenes())
            if (s->session().configuration().name == kAboutConfiguration)
                out.push_back(dynamic_cast<ui::WindowScene*>(s));
        return out;
    }
};
} // namespace

TEST(TarnAboutInfo, ReadsTheAboutSectionOfTheMenuModel) {
    struct Case {
        const char* about;
        std::string title, version, copyright;
        std::vector<Link> links;
    };
    // An untouched object supplies the expected defaults, so the table need not repeat the Czech
    // texts; they are checked once after the loop.
    const TarnAboutInfo d;
    const Case cases[] = {
        {"null", d.title, d.versionFormat, d.copyrightFormat, {}},
        {"[1]", d.title, d.versionFormat, d.copyrightFormat, {}},
        // Empty texts keep the defaults.
        {R"({"t": "", "v": "", "cr": ""})", d.title, d.versionFormat, d.copyrightFormat, {}},
        {R"({"t": "O Tarnu", "v": "{v}", "cr": "(c) {y}"})", "O Tarnu", "{v}", "(c) {y}", {}},
        // An element without "t" is skipped; an empty title is a title.
        {R"({"ch": [{"id": "web", "t": "Web", "sf": "globe"}, {"id": "x"}, {"id": "help", "t": "", "sf": 3}]})",
         d.title,
         d.versionFormat,
         d.copyrightFormat,
         {{"web", "Web", "globe"}, {"help", "", std::nullopt}}},
        // One element that is not an object: no links at all.
        {R"({"ch": [{"id": "web", "t": "Web"}, 7]})", d.title, d.versionFormat, d.copyrightFormat, {}},
        {R"({"ch": {"id": "web", "t": "Web"}})", d.title, d.versionFormat, d.copyrightFormat, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.about);
        TarnAboutInfo info = fromAbout(c.about);
        EXPECT_EQ(info.title, c.title);
        EXPECT_EQ(info.versionFormat, c.version);
        EXPECT_EQ(info.copyrightFormat, c.copyright);
        // Compares id, title and symbol in order. For the mixed list this means "web" with
        // "globe", then "help" without a symbol, because its "sf" is the number 3.
        EXPECT_EQ(info.links, c.links);
    }
    EXPECT_EQ(d.title, "O aplikaci Tarn");
    EXPECT_EQ(d.versionFormat, "Verze {v} ({b})");
    EXPECT_NE(d.copyrightFormat.find("{y}"), std::string::npos);

    // The stored model; text that is no JSON gives the defaults.
    UserDefaults::standard().set(kMenuModelKey, R"({"about": {"t": "Uloženo"}})");
    EXPECT_EQ(TarnAboutInfo::load().title, "Uloženo");
    // The parse fails, load() of the menu model returns an empty object, and the missing "about"
    // section leaves the defaults.
    UserDefaults::standard().set(kMenuModelKey, "{nejson");
    EXPECT_EQ(TarnAboutInfo::load().title, "O aplikaci Tarn");
    UserDefaults::standard().remove(kMenuModelKey);
}

TEST(TarnAboutInfo, VersionAndLegalNotice) {
    const Json bundle{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "812"}};
    struct Case {
        std::string format;
        Json bundle;
        std::string text;
    };
    // Placeholders are replaced at each occurrence and are case-sensitive, so "{V}" stays. In the
    // case with the number 14 neither value is a string, which leaves two spaces and empty
    // brackets.
    const Case cases[] = {
        {"Verze {v} ({b})", bundle, "Verze 1.4 (812)"},
        {"Bez zástupců", bundle, "Bez zástupců"},
        {"{v} a {v}", bundle, "1.4 a 1.4"},
        {"{V} {b}{b}", bundle, "{V} 812812"},
        {"Verze {v} ({b})", Json{{"CFBundleShortVersionString", 14}}, "Verze  ()"},
        // The build is put in after the version, into the result.
        {"{v}", Json{{"CFBundleShortVersionString", "{b}"}, {"CFBundleVersion", "9"}}, "9"},
    };
    for (const auto& c : cases) {
        TarnAboutInfo info;
        info.versionFormat = c.format;
        EXPECT_EQ(info.versionText(c.bundle), c.text) << c.format;
    }
    TarnAboutInfo info;
    info.copyrightFormat = "© {y} Korvane, {y}";
    // The year is passed in, so this result does not depend on the day the test runs.
    EXPECT_EQ(info.copyrightText("2031"), "© 2031 Korvane, 2031");
    info.copyrightFormat = "Bez roku";
    EXPECT_EQ(info.copyrightText(), "Bez roku");
    info.copyrightFormat = "{y}";
    EXPECT_EQ(info.copyrightText(), std::to_string(QDate::currentDate().year()));
    EXPECT_EQ(TarnAboutView::backgroundColor(false), ui::Color::white(0.95));
    EXPECT_EQ(TarnAboutView::backgroundColor(true), ui::Color::white(0.16));
}

TEST(TarnAboutWindow, OpensOnlyOnRequestAndOnce) {
    AboutShell s;
    UserDefaults::standard().set(kMenuModelKey, R"({"about": {"t": "O Tarnu"}})");
    // The main scene comes first and stays open, so the session count of 1 below means that the
    // rejected About scene left no session.
    s.app.connectScene(ui::SceneSessionRole::WindowApplication);
    // An About scene nobody asked for (restored at launch, or opened by another source) goes at once.
    EXPECT_EQ(s.app.connectScene(ui::SceneSessionRole::WindowApplication, {{}, {aboutActivity()}}), nullptr);
    EXPECT_TRUE(s.aboutScenes().empty());
    EXPECT_EQ(s.app.openSessions().size(), 1u);
    // A rejected scene must not store its title either; the fixture removed the key, so any value
    // here would come from that scene.
    EXPECT_EQ(UserDefaults::standard().string(kAboutWindowTitleKey), std::nullopt);

    // The About command asks for it.
    auto command = ui::makeCommand("", "", "tarnShowAbout");
    // Sends the action through the application, which also covers the path from the menu command
    // to open(), not just open() itself.
    ASSERT_TRUE(s.app.sendAction("tarnShowAbout", nullptr, command.get()));
    ASSERT_EQ(s.aboutScenes().size(), 1u);
    ui::WindowScene* about = s.aboutScenes().front();
    // The scene has already connected within the call above, so the request is used up.
    EXPECT_FALSE(TarnAboutWindow::requested());
    EXPECT_EQ(about->title(), "O Tarnu");
    EXPECT_EQ(UserDefaults::standard().string(kAboutWindowTitleKey), "O Tarnu");
    EXPECT_EQ(about->sizeRestrictions()->minimumSize(), kAboutWindowSize);
    EXPECT_EQ(about->sizeRestrictions()->maximumSize(), kAboutWindowSize);
    EXPECT_FALSE(about->sizeRestrictions()->allowsFullScreen());
    EXPECT_FALSE(about->windowingBehaviors()->isMiniaturizable());
    EXPECT_EQ(about->titlebar()->titleVisibility(), ui::TitleVisibility::Hidden);
    ASSERT_EQ(about->windows().size(), 1u);
    ui::Window* window = about->windows().front();
    EXPECT_TRUE(window->isKeyWindow());
    // The cast gives null for any other view type, so this proves that the hosting controller
    // built the About content.
    EXPECT_NE(dynamic_cast<TarnAboutView*>(&window->rootViewController()->view()), nullptr);
    EXPECT_EQ(window->rootViewController()->view().backgroundColor(), ui::Color::clear());

    // Again while it is open: the same window comes forward, no new scene.
    s.app.requestSceneSessionActivation(TarnScenes::mainSession(nullptr));
    // The main window has to take key status first; otherwise the check after open() would pass
    // without open() doing anything.
    EXPECT_FALSE(window->isKeyWindow());
    TarnAboutWindow::open();
    EXPECT_EQ(s.aboutScenes().size(), 1u);
    EXPECT_TRUE(window->isKeyWindow());

    // Command-W closes it; opening again builds a new one.
    auto close = ui::makeCommand("", "", "tarnCloseWindow");
    // Closing disconnects the scene and its delegate lets the window go, so about and window must
    // not be used past this point.
    s.app.sendAction("tarnCloseWindow", nullptr, close.get());
    EXPECT_TRUE(s.aboutScenes().empty());
    // Work waiting in the main queue runs before the window is opened again.
    s.clock.runPending();
    TarnAboutWindow::open();
    // The count is back at 1 although the model was read anew and the earlier scene is gone, so
    // closing does not block a later request.
    EXPECT_EQ(s.aboutScenes().size(), 1u);
    UserDefaults::standard().remove(kMenuModelKey);
}

// Follows a click from the button through the delegate to the posted notification, and checks that
// texts from the model reach the widgets literally.
TEST(TarnAboutWindow, LinkButtonsPostTheirIdAndBringTheMainWindowForward) {
    AboutShell s;
    UserDefaults::standard().set(kMenuModelKey, R"({"about": {"v": "<b>{v}</b>",
        "ch": [{"id": "web", "t": "Web & blog"}, {"id": "licence", "t": "Licence"}]}})");
    ui::WindowScene* main = s.app.connectScene(ui::SceneSessionRole::WindowApplication);
    TarnAboutWindow::open();
    ASSERT_EQ(s.aboutScenes().size(), 1u);
    ui::View& view = s.aboutScenes().front()->windows().front()->rootViewController()->view();
    QWidget* widget = ui::widgetOf(view);
    // Buttons are found by object name, which the view sets to the link's id. The visible title
    // plays no part in the lookup.
    auto* licence = widget->findChild<QPushButton*>("licence");
    ASSERT_NE(licence, nullptr);
    EXPECT_EQ(licence->text(), "Licence");
    // Model texts are shown as they are: no markup, no accelerators.
    EXPECT_EQ(widget->findChild<QPushButton*>("web")->text(), "Web && blog");
    // Starts as false, so the test also fails when no label with the expected text exists. The
    // text is "<b></b>" because the application here has no version to put in for "{v}".
    bool plainVersion = false;
    for (auto* label : widget->findChildren<QLabel*>())
        if (label->text() == "<b></b>") plainVersion = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(plainVersion);
    // click() runs the handler before it returns, and the observer uses immediate delivery, so
    // posted can be checked without running the clock.
    licence->click();
    EXPECT_EQ(s.posted, std::vector<std::string>{"licence"});
    // The About window was opened last and had become key, so the main window can be key here only
    // because the click brought it forward.
    EXPECT_TRUE(main->windows().front()->isKeyWindow());
    UserDefaults::standard().remove(kMenuModelKey);
}
