/*
 * Builds the About window from the stored menu model and controls when it may appear. open()
 * either activates an existing About session or sets a request flag and asks for a new scene;
 * willConnect() consumes that flag, and a scene that finds it unset is destroyed. A connected
 * scene loads its texts once and hands them through a hosting controller to the view, which lays
 * them out as Qt widgets. Later changes to the stored model therefore show only in a newly opened
 * window.
 */
#include "shell/tarn_about_window.h"

#include <QDate>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "shell/about_assets.h"
#include "shell/app_delegate.h"
#include "shell/menu_model.h"
#include "shell/tarn_mac_vibrancy.h"
#include "shell/tarn_scenes.h"
#include "ui/view_controller.h"

namespace tarn::shell {

namespace {
// Set by open() before it asks for a scene, and cleared when that scene connects, when the request
// fails, or by resetRequest().
bool gRequested = false; // main thread

// An empty string counts as missing here, which lets callers keep their default text.
std::optional<std::string> nonEmptyText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty: an empty one is found at every position
// and the loop would not end.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// A value of another type gives empty text too, so a version stored as the number 14 is not shown.
std::string textOr(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Shows the About view; the window around it stays clear.
class AboutHostingController : public ui::ViewController {
public:
    explicit AboutHostingController(TarnAboutInfo info) : info_(std::move(info)) {}

protected:
    std::unique_ptr<ui::View> loadView() override { return std::make_unique<TarnAboutView>(info_); }

private:
    TarnAboutInfo info_;
};

QColor qcolor(ui::Color c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, bool secondary, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText); // texts from the menu model are never markup
    l->setText(text);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    l->setFont(f);
    // Secondary text takes the palette's own text colour at 60 percent opacity, so it follows a
    // light or dark palette.
    if (secondary) {
        QPalette pal = l->palette();
        QColor c = pal.color(QPalette::WindowText);
        c.setAlphaF(0.6f);
        pal.setColor(QPalette::WindowText, c);
        l->setPalette(pal);
    }
    return l;
}
} // namespace

TarnAboutInfo TarnAboutInfo::load() { return fromModel(TarnMenuModel::load()); }

// Every early return hands back what has been read so far. The texts are read before "ch", so a
// malformed link list costs the links but not the title or the formats.
TarnAboutInfo TarnAboutInfo::fromModel(const Json& model) {
    TarnAboutInfo info;
    if (!model.is_object()) return info;
    auto about = model.find("about");
    if (about == model.end() || !about->is_object()) return info;
    if (auto t = nonEmptyText(*about, "t")) info.title = *t;
    if (auto v = nonEmptyText(*about, "v")) info.versionFormat = *v;
    if (auto cr = nonEmptyText(*about, "cr")) info.copyrightFormat = *cr;
    auto ch = about->find("ch");
    if (ch == about->end() || !ch->is_array()) return info;
    for (const auto& item : *ch)
        if (!item.is_object()) return info; // one stray element and there are no links
    for (const auto& item : *ch) {
        auto id = item.find("id");
        auto title = item.find("t");
        // A link needs a string id and a string title, but either may be empty. An item that fails
        // this is skipped alone, unlike a non-object, which discards the list.
        if (id == item.end() || !id->is_string() || title == item.end() || !title->is_string()) continue;
        Link link{id->get<std::string>(), title->get<std::string>(), std::nullopt};
        if (auto sf = item.find("sf"); sf != item.end() && sf->is_string()) link.symbol = sf->get<std::string>();
        info.links.push_back(std::move(link));
    }
    return info;
}

// The build number is substituted into the result of the first pass, so a "{b}" inside the version
// string is expanded as well: format "{v}" with version "{b}" and build "9" gives "9".
std::string TarnAboutInfo::versionText(const Json& infoDictionary) const {
    std::string text = replaceAll(versionFormat, "{v}", textOr(infoDictionary, "CFBundleShortVersionString"));
    return replaceAll(std::move(text), "{b}", textOr(infoDictionary, "CFBundleVersion"));
}

// Without an application both placeholders become empty, and the default format reads "Verze  ()".
std::string TarnAboutInfo::versionText() const {
    ui::Application* app = ui::Application::shared();
    return versionText(app ? app->infoDictionary() : Json::object());
}

std::string TarnAboutInfo::copyrightText(const std::string& year) const {
    return replaceAll(copyrightFormat, "{y}", year);
}

std::string TarnAboutInfo::copyrightText() const {
    return copyrightText(QLocale::system().toString(QDate::currentDate(), QStringLiteral("yyyy")).toStdString());
}

ui::Color TarnAboutView::backgroundColor(bool dark) { return ui::Color::white(dark ? 0.16 : 0.95); }

// Child widgets get root as their parent and are deleted with it. The layout is a row: the icon on
// the left, and a column with texts, wordmark and link buttons that takes the remaining width.
QWidget* TarnAboutView::createWidget() {
    auto* root = new QWidget;
    // Lightness runs from 0 to 255, so 128 is the midpoint. It must be read before the palette's
    // Window colour is replaced below.
    const bool dark = root->palette().color(QPalette::Window).lightness() < 128;
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, qcolor(backgroundColor(dark)));
    root->setPalette(pal);
    // A child widget does not paint its palette background by default, so without this the grey
    // would be missing once root is placed inside another widget.
    root->setAutoFillBackground(true);
    root->setFixedSize(int(kAboutWindowSize.width), int(kAboutWindowSize.height));

    auto* row = new QHBoxLayout(root);
    // Of the 560 by 300 area, these margins leave 496 by 234. After the 140 wide icon and the
    // spacing of 28, the text column is 328 wide.
    row->setContentsMargins(32, 44, 32, 22);
    row->setSpacing(28);

    auto* icon = new QLabel(root);
    icon->setFixedSize(140, 140);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(assetImage("TarnAboutIcon", 140, root->devicePixelRatioF()));
    icon->setAccessibleName(QString()); // decoration only
    auto* shadow = new QGraphicsDropShadowEffect(icon);
    shadow->setColor(QColor(0, 0, 0, 64));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 4);
    icon->setGraphicsEffect(shadow);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    // With no spacing of its own, the column has just the gaps that the addSpacing() calls put in.
    column->setSpacing(0);
    column->addWidget(textLabel(QStringLiteral("Tarn"), 26, QFont::DemiBold, false, root));
    auto* version = textLabel(QString::fromStdString(info.versionText()), 12, QFont::Normal, true, root);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addSpacing(2);
    column->addWidget(version);
    auto* legal = textLabel(QString::fromStdString(info.copyrightText()), 10, QFont::Normal, true, root);
    // The notice comes from the model and can be longer than the column, so it wraps instead of
    // being cut off.
    legal->setWordWrap(true);
    column->addSpacing(16);
    column->addWidget(legal);
    column->addSpacing(14);

    const QPixmap mark = assetImage("KorvaneWordmark", 20, root->devicePixelRatioF());
    const QUrl site(QString::fromUtf8(kMakerWebAddress));
    QWidget* wordmark;
    // An address that cannot be opened as an absolute URL leaves the wordmark as a plain picture
    // with no button behaviour.
    if (site.isValid() && !site.isRelative()) {
        auto* link = new QPushButton(root);
        link->setFlat(true);
        link->setIcon(QIcon(mark));
        // The size is the pixmap's pixels divided by its pixel ratio, so a high-density image
        // keeps its logical size. Without it the button would fit the icon to the style's default
        // size.
        link->setIconSize(mark.deviceIndependentSize().toSize());
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 0; }"
                           "QPushButton:hover { background: rgba(127,127,127,40); border-radius: 4px; }"));
        link->setAccessibleName(QString::fromUtf8(kMakerName) + QStringLiteral(", ") +
                                QString::fromUtf8(kMakerWebDomain));
        QObject::connect(link, &QPushButton::clicked, [site] { QDesktopServices::openUrl(site); });
        wordmark = link;
    } else {
        auto* label = new QLabel(root);
        label->setPixmap(mark);
        label->setAccessibleName(QString::fromUtf8(kMakerName));
        wordmark = label;
    }
    column->addWidget(wordmark, 0, Qt::AlignLeft);
    // The stretch takes the spare height and pushes the link buttons to the bottom. The fixed 12
    // below it remains as a gap when there is no spare height.
    column->addStretch(1);
    column->addSpacing(12);

    auto* links = new QHBoxLayout;
    links->setSpacing(8);
    links->addStretch(1);
    for (const auto& l : info.links) {
        // A lone "&" would turn the next letter into a keyboard accelerator.
        auto* b =
            new QPushButton(QString::fromStdString(l.title).replace(QLatin1Char('&'), QStringLiteral("&&")), root);
        b->setAccessibleName(QString::fromStdString(l.title));
        b->setObjectName(QString::fromStdString(l.id));
        b->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 12px; border-radius: 10px;"
                                        " background: rgba(127,127,127,45); border: 1px solid rgba(127,127,127,70); }"
                                        "QPushButton:hover { background: rgba(127,127,127,70); }"));
        // The id is copied because the handler runs long after the loop. Application and delegate
        // are looked up at the click, and nothing is posted if the delegate is not an AppDelegate.
        QObject::connect(b, &QPushButton::clicked, [id = l.id] {
            ui::Application* app = ui::Application::shared();
            if (auto* d = app ? dynamic_cast<AppDelegate*>(app->delegate()) : nullptr) d->postAboutMenuAction(id);
        });
        links->addWidget(b);
    }
    column->addLayout(links);
    row->addLayout(column, 1);
    return root;
}

void TarnAboutWindow::open() {
    ui::Application* app = ui::Application::shared();
    if (!app) return;
    // This desktop has no automatic window tabbing to turn off.
    for (const auto& s : app->openSessions()) {
        // A session with this configuration is reused, which keeps the window single. No request
        // flag is set on this path, since no new scene is asked for.
        if (s->configuration().name == kAboutConfiguration) {
            app->requestSceneSessionActivation(s.get());
            return;
        }
    }
    // The flag must be set before the request, as the scene can connect within that call and would
    // be turned away without it.
    gRequested = true;
    ui::UserActivity activity;
    activity.activityType = kAboutActivityType;
    // A failed request clears the flag; left set, it would let a later unrequested scene through.
    // The change goes through onMain() because the flag belongs to the main thread.
    app->requestSceneSessionActivation(nullptr, activity,
                                       [](const std::string&) { onMain([] { gRequested = false; }); });
}

bool TarnAboutWindow::requested() { return gRequested; }
void TarnAboutWindow::resetRequest() { gRequested = false; }

void TarnAboutSceneDelegate::willConnect(ui::Scene& scene, ui::SceneSession& session, const ui::ConnectionOptions&) {
    auto* ws = dynamic_cast<ui::WindowScene*>(&scene);
    ui::Application* app = ui::Application::shared();
    if (!ws || !app) return;
    // Only the application's own request shows the window: a restored About
    // scene, or one opened by someone else, goes away at once.
    if (!gRequested) {
        app->requestSceneSessionDestruction(&session);
        return;
    }
    // Clearing the flag at once makes one request good for one scene.
    gRequested = false;
    TarnAboutInfo info = TarnAboutInfo::load();
    // The title is stored only after the request check, so a rejected scene leaves the stored
    // value untouched.
    UserDefaults::standard().set(kAboutWindowTitleKey, info.title);
    ws->setTitle(info.title);
    // Equal minimum and maximum sizes fix the window at the size the view's root widget also uses.
    // The restrictions, behaviours and title bar can each be null and are then left alone.
    if (auto* r = ws->sizeRestrictions()) {
        r->setMinimumSize(kAboutWindowSize);
        r->setMaximumSize(kAboutWindowSize);
        r->setAllowsFullScreen(false);
    }
    if (auto* b = ws->windowingBehaviors()) b->setMiniaturizable(false);
    if (auto* t = ws->titlebar()) {
        t->setTitleVisibility(ui::TitleVisibility::Hidden);
        if (t->toolbar()) t->setToolbar(nullptr);
    }
    auto w = std::make_shared<ui::Window>(ws);
    w->setShowsMenuBar(false); // the main window carries the menus
    // info is moved away here, so its title has to be used before this line.
    auto controller = std::make_shared<AboutHostingController>(std::move(info));
    controller->view().setBackgroundColor(ui::Color::clear());
    w->setRootViewController(controller);
    w->makeKeyAndVisible();
    // The delegate holds the window for as long as the scene is connected; didDisconnect()
    // releases it.
    window = std::move(w);
}

void TarnAboutSceneDelegate::didDisconnect(ui::Scene&) { window.reset(); }

} // namespace tarn::shell
