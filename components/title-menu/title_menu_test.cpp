#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "core/app_paths.h"
#include "core/notification_center.h"
#include "host/wrong_type_test_support.h"
#include "shell/app_delegate.h"
#include "testing/temp_dir.h"
#include "title-menu/tarn_drop_zone_view.h"
#include "title-menu/tarn_nav_style_view.h"
#include "title-menu/tarn_title_menu_view.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/qt_backend.h"

namespace tarn::components {
namespace {

std::string titleMenuDump(ui::ViewController& host, const std::string& token) {
    const auto& provider = host.navigationItem().titleMenuProvider();
    if (!provider) return "(none)";
    std::string d = ui::dumpMenu(*provider({ui::makeCommand("Navrženo", "", ui::Action{})}));
    for (std::string::size_type at; (at = d.find(token)) != std::string::npos;) d.replace(at, token.size(), "T");
    return d;
}

// Puts the screen's controller under a navigation controller, as a pushed screen is.
std::shared_ptr<ui::NavigationController> underNavigation(test::ComponentScreen& s) {
    auto nav = std::make_shared<ui::NavigationController>(s.root);
    s.window.setRootViewController(nav);
    s.settle();
    return nav;
}

std::string writeIcon(const std::string& name, QSize size) {
    EXPECT_TRUE(ensureDirectory(AppPaths::caches()));
    const auto path = AppPaths::caches() / name;
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    return "file://" + path.string();
}

TEST(TarnTitleMenuView, DressesTheNavigationHostedControllerWhileInAWindow) {
    test::ComponentScreen s(std::type_identity<TarnTitleMenuModule>{}, "TarnTitleMenu");
    s.mount("TarnTitleMenu.TarnTitleMenuView",
            "documentTitle: 'Scénář', menuTitle: 'Dokument', items: [{ id: 'rename', title: 'Přejmenovat' },"
            " { id: 'export', title: 'Exportovat', keyInput: 'e', keyModifiers: ['cmd'] },"
            " { title: 'Verze', children: [{ id: 'v1', title: 'První' }] }]",
            "'onMenuSelect'");
    auto& v = s.view<TarnTitleMenuView>();
    EXPECT_FALSE(v.isUserInteractionEnabled());
    // No navigation controller above: nothing shown, nothing held.
    EXPECT_EQ(v.hostController(), nullptr);
    EXPECT_FALSE(s.root->navigationItem().titleMenuProvider());

    // Moved into a window where it finds one, it attaches there.
    auto nav = underNavigation(s);
    ASSERT_EQ(v.hostController(), s.root.get());
    auto& item = s.root->navigationItem();
    ASSERT_TRUE(item.documentProperties());
    EXPECT_EQ(item.documentProperties()->title, "Scénář");
    EXPECT_FALSE(item.documentProperties()->icon.has_value());
    // The suggested elements are left out; without the shell's action the key item is a plain action.
    EXPECT_EQ(titleMenuDump(*s.root, v.keyToken()), R"(menu "Dokument"
  "Přejmenovat" -> (handler)
  "Exportovat" -> (handler)
  menu "Verze"
    "První" -> (handler)
)");
    auto menu = item.titleMenuProvider()({});
    std::dynamic_pointer_cast<ui::Command>(menu->children.at(0))->handler();
    EXPECT_EQ(s.events(), R"(onMenuSelect:{"id":"rename"})");

    // Items and title apply at the next opening; the document title at once.
    s.eval("v.setProps({ items: [], menuTitle: 'Prázdné', documentTitle: 'Osnova' }); 0");
    s.settle();
    EXPECT_EQ(titleMenuDump(*s.root, v.keyToken()), "menu \"Prázdné\"\n");
    EXPECT_EQ(item.documentProperties()->title, "Osnova");
    // Only this view's key token fires it.
    NotificationCenter::defaultCenter().post(shell::kMenuKeyCommandNotification, Json(),
                                             std::any(Json{{"t", "jiný"}, {"id", "x"}}));
    NotificationCenter::defaultCenter().post(shell::kMenuKeyCommandNotification, Json(),
                                             std::any(Json{{"t", v.keyToken()}, {"id", "export"}}));
    EXPECT_EQ(s.events(), R"(onMenuSelect:{"id":"export"})");

    // Leaving the window takes both away, whoever set them last.
    item.setDocumentProperties(ui::DocumentProperties{"cizí", {}});
    s.window.setRootViewController(nullptr);
    s.settle();
    EXPECT_FALSE(item.titleMenuProvider());
    EXPECT_FALSE(item.documentProperties());
    EXPECT_EQ(v.hostController(), nullptr);
}

// The window's title bar shows the navigation item: the document's title,
// a chevron for its menu, centred or after the menu bar by the style; a click
// on the title opens the menu the provider gives, and the chosen item reaches
// JavaScript.
TEST(TarnTitleMenuView, TheTitleBarShowsTheItemAndClickingTheTitleOpensItsMenu) {
    test::ComponentScreen s(std::type_identity<TarnTitleMenuModule>{}, "TarnTitleMenu");
    s.mount("TarnTitleMenu.TarnTitleMenuView",
            "documentTitle: 'Scénář', menuTitle: 'Dokument', items: [{ id: 'rename', title: 'Přejmenovat' },"
            " { id: 'remove', title: 'Smazat', destructive: true }]",
            "'onMenuSelect'");
    ui::QtWindow* window = ui::qtWindowOf(s.window);
    ASSERT_NE(window, nullptr);
    window->resize(1400, 700);
    s.settle();
    EXPECT_EQ(window->navigationTitle(), nullptr) << "no navigation controller: nothing to show";

    auto nav = underNavigation(s);
    QWidget* title = window->navigationTitle();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->accessibleName().toStdString(), "Scénář");
    EXPECT_LT(title->geometry().bottom(), ui::QtWindow::kTitlebarHeight) << "in the title bar";
    // Navigator: centred in the room the menu bar leaves.
    const QRect menuBar = window->tarnMenuBar()->geometry();
    EXPECT_NEAR(title->geometry().center().x(), (menuBar.right() + window->width()) / 2.0, 4);

    // Clicking the title opens the menu under it, headed by its title; the chosen item is reported.
    std::vector<std::string> shown;
    QTimer::singleShot(0, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return;
        for (QAction* a : popup->actions()) shown.push_back(a->text().toStdString());
        for (QAction* a : popup->actions())
            if (a->text() == QString::fromUtf8("Přejmenovat")) a->trigger();
        popup->close();
    });
    QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(10, title->height() / 2));
    EXPECT_EQ(shown, (std::vector<std::string>{"Dokument", "Přejmenovat", "Smazat"}));
    EXPECT_EQ(s.events(), R"(onMenuSelect:{"id":"rename"})");

    // The editor and browser styles put the title after the menu bar; the document title follows at once.
    s.root->navigationItem().setStyle(ui::NavigationItemStyle::Editor);
    EXPECT_GT(title->geometry().left(), menuBar.right());
    EXPECT_LT(title->geometry().left(), menuBar.right() + 40);
    s.eval("v.setProps({ documentTitle: 'Osnova' }); 0");
    s.settle();
    EXPECT_EQ(title->accessibleName().toStdString(), "Osnova");

    // Leaving the window takes the title away.
    s.window.setRootViewController(nullptr);
    s.settle();
    EXPECT_EQ(window->navigationTitle(), nullptr);
}

// "Exportovat Ctrl+E" in the title menu: Ctrl+E works with the menu closed,
// wherever the window's keys go, and only while the menu is shown.
TEST(TarnTitleMenuView, AKeyCommandTheMenuShowsWorksWithTheMenuClosed) {
    test::ComponentScreen s(std::type_identity<TarnTitleMenuModule>{}, "TarnTitleMenu");
    s.app.setDelegate(std::make_shared<shell::AppDelegate>(s.registry, [] {}));
    s.mount("TarnTitleMenu.TarnTitleMenuView",
            "documentTitle: 'Komponenty', menuTitle: 'Dokument', items: [{ id: 'rename', title: 'Přejmenovat' },"
            " { id: 'export', title: 'Exportovat', keyInput: 'e', keyModifiers: ['cmd'] }]",
            "'onMenuSelect'");
    ui::QtWindow* window = ui::qtWindowOf(s.window);
    ASSERT_NE(window, nullptr);
    auto press = [&] {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == window ? focus : window, Qt::Key_E, Qt::ControlModifier);
    };
    press();
    EXPECT_EQ(s.events(), "") << "no navigation controller: no title menu, no keys";

    auto nav = underNavigation(s);
    ASSERT_NE(s.view<TarnTitleMenuView>().hostController(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    press();
    EXPECT_EQ(s.events(), R"(onMenuSelect:{"id":"export"})");
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(s.events(), "") << "an item without a key command has no key";

    s.window.setRootViewController(nullptr);
    s.settle();
    press();
    EXPECT_EQ(s.events(), "");
}

TEST(TarnTitleMenuView, IconLoadsOnceAndOnlyTheNewestAddressShows) {
    test::ComponentScreen s(std::type_identity<TarnTitleMenuModule>{}, "TarnTitleMenu");
    s.mount("TarnTitleMenu.TarnTitleMenuView", "documentTitle: 'Scénář'", "'onMenuSelect'");
    auto& v = s.view<TarnTitleMenuView>();
    auto nav = underNavigation(s);
    auto& item = s.root->navigationItem();
    const std::string a = writeIcon("title-icon-a.png", QSize(30, 30));
    const std::string b = writeIcon("title-icon-b.png", QSize(60, 45));

    // A and then B before A has arrived: only B's icon, whichever load ends first.
    s.eval("v.setProps({ iconUri: '" + a + "' }); 0");
    s.eval("v.setProps({ iconUri: '" + b + "' }); 0");
    // A may show before B is asked for; B must come, and stay once A's load has ended too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.icon().size() == QSize(60, 45); }, 20000));
    for (int i = 0; i < 5; ++i) s.settle();
    EXPECT_EQ(v.icon().size(), QSize(60, 45));
    EXPECT_EQ(v.icon().devicePixelRatio(), 3.0);
    ASSERT_TRUE(item.documentProperties());
    ASSERT_TRUE(item.documentProperties()->icon.has_value());
    EXPECT_EQ(std::any_cast<QImage>(item.documentProperties()->icon).size(), QSize(60, 45));
    const int loads = v.iconLoads();
    s.eval("v.setProps({ iconUri: '" + b + "' }); 0"); // the same address: not loaded again
    s.settle();
    EXPECT_EQ(v.iconLoads(), loads);

    // None removes the icon at once; an address that does not parse gives none.
    s.eval("v.setProps({ iconUri: null }); 0");
    s.settle();
    EXPECT_TRUE(v.icon().isNull());
    EXPECT_FALSE(item.documentProperties()->icon.has_value());
    for (const char* bad : {"::nic::", "not a url"}) {
        s.eval(std::string("v.setProps({ iconUri: '") + bad + "' }); 0");
        s.settle();
        EXPECT_TRUE(v.icon().isNull()) << bad;
    }
    // Files are read only from the application's folders, never from elsewhere.
    testutil::TempDir outside;
    QImage picture(QSize(8, 8), QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString((outside / "x.png").string()), "PNG"));
    s.eval("v.setProps({ iconUri: 'file://" + (outside / "x.png").string() + "' }); 0");
    QTest::qWait(200);
    s.settle();
    EXPECT_TRUE(v.icon().isNull());
    EXPECT_EQ(item.documentProperties()->title, "Scénář");
}

TEST(TarnNavStyleView, SetsTheStyleAndPutsBackTheOneItFound) {
    struct Case {
        const char* name;
        ui::NavigationItemStyle style;
    };
    for (const Case& c :
         {Case{"browser", ui::NavigationItemStyle::Browser}, Case{"editor", ui::NavigationItemStyle::Editor},
          Case{"navigator", ui::NavigationItemStyle::Navigator}, Case{"Browser", ui::NavigationItemStyle::Navigator},
          Case{"", ui::NavigationItemStyle::Navigator}})
        EXPECT_EQ(navigationItemStyle(c.name), c.style) << c.name;

    test::ComponentScreen s(std::type_identity<TarnNavStyleModule>{}, "TarnNavStyle");
    s.root->navigationItem().setStyle(ui::NavigationItemStyle::Editor);
    s.mount("TarnNavStyle.TarnNavStyleView", "navStyle: 'browser'", "");
    auto& v = s.view<TarnNavStyleView>();
    EXPECT_TRUE(v.isHidden());
    EXPECT_EQ(v.hostController(), nullptr); // no navigation controller: stored only
    EXPECT_EQ(s.root->navigationItem().style(), ui::NavigationItemStyle::Editor);

    auto nav = underNavigation(s);
    EXPECT_EQ(v.hostController(), s.root.get());
    EXPECT_EQ(s.root->navigationItem().style(), ui::NavigationItemStyle::Browser);
    s.eval("v.setProps({ navStyle: 'Browser' }); 0");
    s.settle();
    EXPECT_EQ(s.root->navigationItem().style(), ui::NavigationItemStyle::Navigator);
    s.eval("v.setProps({ navStyle: 'browser' }); v.setProps({ navStyle: 'editor' }); 0");
    s.settle();
    s.eval("v.setProps({ navStyle: 'navigator' }); 0");
    s.settle();
    EXPECT_EQ(s.root->navigationItem().style(), ui::NavigationItemStyle::Navigator);

    // Leaving restores the style found on attaching, after all those changes.
    s.window.setRootViewController(nullptr);
    s.settle();
    EXPECT_EQ(s.root->navigationItem().style(), ui::NavigationItemStyle::Editor);
    EXPECT_EQ(v.hostController(), nullptr);
}

TEST(TitleMenuPackage, WrongPropTypesAreRefused) {
    host::test::expectWrongTypesRefused(TarnTitleMenuModule().definition(),
                                        {
                                            {"TarnTitleMenuView", "documentTitle", 5},
                                            {"TarnTitleMenuView", "menuTitle", Json::array()},
                                            {"TarnTitleMenuView", "iconUri", 7},
                                            {"TarnTitleMenuView", "items", Json::object()},
                                        });
    host::test::expectWrongTypesRefused(TarnNavStyleModule().definition(), {{"TarnNavStyleView", "navStyle", 1}});
    host::test::expectWrongTypesRefused(TarnDropZoneModule().definition(), {{"TarnDropZoneView", "enabled", "false"}});
}

} // namespace
} // namespace tarn::components
