/*
 * Carries the file, image and action work that JavaScript asks of the widget side. The free
 * functions do the work on the shared container and return fallbacks instead of throwing;
 * definition() wraps them for scripts, and the gallery and image functions can be used without a
 * module. Action and refresh calls are passed straight to the WidgetActionHost, which holds the
 * state. Events run the other way: the host calls the target this module attached, and that raises
 * the JavaScript event. Scripts must call startWidgetActions before the host takes any action for
 * them.
 */
#include "widgetbridge/tarn_shared_files_module.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <cctype>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "widgetcore/widget_actions.h"
#include "widgetcore/widget_snapshot_file.h"

namespace tarn::widgets {

namespace {

const Logger& sharedFilesLog() {
    static const Logger log("cz.tarn.app.widgets", "shared-files");
    return log;
}

// The entries of "SharedImages" when it is a real folder: a link in its
// place is never followed, so nothing elsewhere is listed or emptied.
std::vector<std::filesystem::path> sharedFilesImageEntries() {
    // Without a shared container there is nothing to list, so both callers see an empty folder,
    // not a failure.
    auto dir = sharedContainer();
    if (!dir) return {};
    const auto images = *dir / "SharedImages";
    // The error_code overloads keep this from throwing. A missing folder has type not_found and
    // gives an empty list, and an error part-way ends the loop with the entries read so far.
    std::error_code ec;
    if (std::filesystem::symlink_status(images, ec).type() != std::filesystem::file_type::directory) return {};
    // The paths are collected before the caller sees any of them, so clearSharedImages does not
    // delete from a folder that is still being iterated.
    std::vector<std::filesystem::path> out;
    for (std::filesystem::directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    return out;
}

QString widgetsProgram() { return QCoreApplication::applicationDirPath() + QStringLiteral("/tarn-widgets"); }

} // namespace

// The cap is inclusive: a text of exactly kMaxSnapshotBytes is written and one byte more is
// refused. Size is counted in bytes, so "ž" in UTF-8 counts as two. An empty text is a valid
// snapshot.
bool writeWidgetSnapshot(const std::string& text) {
    auto dir = sharedContainer();
    if (!dir) return false;
    // The widgets would refuse it unread: refused here, where the app hears of it.
    if (text.size() > kMaxSnapshotBytes) {
        sharedFilesLog().error("Snapshot pro widgety se nezapíše: má ", text.size(), " bajtů, widgety přečtou nejvýš ",
                               kMaxSnapshotBytes);
        return false;
    }
    // The file under the other name goes only after the size check, so a refused snapshot leaves
    // both files as they were. Its absence is the normal case, hence the ignored error.
    std::error_code ec;
    std::filesystem::remove(*dir / "widget-data.json", ec);
    return bool(writeFileAtomically(*dir / std::string(kSnapshotFile), text));
}

// Matches the extension without regard to case but takes only ".jpg": "b.JPG" is listed, "c.jpeg"
// and "d.png" are not.
std::vector<std::string> sharedImageUris() {
    std::vector<std::filesystem::path> jpgs;
    for (const auto& p : sharedFilesImageEntries()) {
        std::string ext = p.extension().string();
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which bytes above 127 have where char is signed.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".jpg") jpgs.push_back(p);
    }
    // Directory order is unspecified, so sorting makes the list repeatable. The comparison is by
    // bytes: "B.jpg" comes before "a.jpg".
    std::sort(jpgs.begin(), jpgs.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    std::vector<std::string> out;
    out.reserve(jpgs.size());
    for (const auto& p : jpgs)
        out.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())).toString().toStdString());
    return out;
}

// Removes entries of every kind, not just the images sharedImageUris lists, and keeps the folder
// itself. A failed removal is skipped and the rest still go.
void clearSharedImages() {
    for (const auto& p : sharedFilesImageEntries()) {
        std::error_code ec;
        std::filesystem::remove(p, ec); // one entry: a folder inside goes only when empty, never as a tree
    }
}

bool widgetsEmbedded() {
    // applicationDirPath() needs an application object, so without one the answer is false before
    // the path is built.
    if (!QCoreApplication::instance()) return false;
    return QFileInfo(widgetsProgram()).isExecutable();
}

// The check comes first, so a program that is not installed gives false without a start attempt or
// a log entry.
bool openWidgetGallery() { return widgetsEmbedded() && openWidgetGallery(widgetsProgram()); }

// Success means only that the process was started; it runs detached and its exit code is not seen
// here.
bool openWidgetGallery(const QString& program) {
    // A running host takes the request from this start, which then ends.
    if (QProcess::startDetached(program, {QStringLiteral("--gallery")})) return true;
    sharedFilesLog().error("Program tarn-widgets nelze spustit");
    return false;
}

// The target captures this, and the host holds it weakly, so events_ must live exactly as long as
// the module. It is attached last, when the members it relies on are built.
TarnSharedFilesModule::TarnSharedFilesModule(WidgetActionHost& host, WidgetImageFetch images)
    : host_(host),
      images_(std::move(images)),
      events_(std::make_shared<WidgetActionHost::EventTarget>([this](const std::string& e) { sendEvent(e); })) {
    host_.attach(events_);
}

// Detaching happens in the body, while events_ still exists. The pointer tells the host which
// instance is leaving, so a module created in the meantime keeps its place.
TarnSharedFilesModule::~TarnSharedFilesModule() { host_.detach(events_.get()); }

host::ModuleDefinition TarnSharedFilesModule::definition() {
    using host::arg;
    using host::ArgType;
    host::ModuleDefinition d("TarnSharedFiles");
    // Evaluated once, when the definition is built; a script does not see a later change in this
    // constant.
    d.constant("widgetsEmbedded", widgetsEmbedded());
    d.events({"onWidgetAction", "onWidgetRefresh"});
    d.function("getSharedImageUris", {}, [](const host::Args&) -> Expected<Json, host::ModuleError> {
        Json list = Json::array();
        for (auto& u : sharedImageUris()) list.push_back(u);
        return list;
    });
    d.function("clearSharedImages", {}, [](const host::Args&) -> Expected<Json, host::ModuleError> {
        clearSharedImages();
        return Json();
    });
    d.function("writeWidgetSnapshot", {arg(ArgType::String)},
               [](const host::Args& a) -> Expected<Json, host::ModuleError> {
                   return Json(writeWidgetSnapshot(a.string(0)));
               });
    d.asyncFunction(
        "cacheWidgetImages", {arg(ArgType::Array), arg(ArgType::StringArray)},
        [this](const host::Args& a, host::Promise p) {
            std::vector<WidgetImageRequest> requests;
            // All requests are checked before any image is handled, so one entry that is not an
            // object rejects the whole call and nothing is cached.
            for (const auto& item : a[0]) {
                if (!item.is_object()) {
                    p.reject("ERR_ARGUMENT_TYPE", "Funkce cacheWidgetImages: každý požadavek má být objekt.");
                    return;
                }
                requests.push_back(WidgetImageRequest::fromJson(item));
            }
            std::vector<std::string> hosts;
            for (const auto& h : a[1]) hosts.push_back(h.get<std::string>());
            // The answer maps each key returned by the cache to its name; with no results it is an
            // empty object, not null.
            Json out = Json::object();
            for (auto& [key, name] : cacheWidgetImages(requests, hosts, images_)) out[key] = name;
            p.resolve(out);
        },
        host::Queue::Background);
    d.function("clearWidgetImages", {}, [](const host::Args&) -> Expected<Json, host::ModuleError> {
        clearWidgetImages();
        return Json();
    });
    d.function("startWidgetActions", {}, [this](const host::Args&) -> Expected<Json, host::ModuleError> {
        host_.start();
        return Json();
    });
    // The queue is returned as JSON text in a string, so the script has to parse it itself.
    d.function("takeWidgetActions", {},
               [this](const host::Args&) -> Expected<Json, host::ModuleError> { return Json(host_.take()); });
    d.function("finishWidgetAction", {arg(ArgType::String), arg(ArgType::Bool), host::optionalArg(ArgType::String)},
               [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                   std::optional<std::string> previous;
                   // A missing third argument and an explicit null mean the same: no previous
                   // value. An empty string is kept as a value.
                   if (a.size() > 2 && !a.isNull(2)) previous = a.string(2);
                   host_.finish(a.string(0), a.boolean(1), previous);
                   return Json();
               });
    d.function("finishWidgetRefresh", {arg(ArgType::Bool)},
               [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                   host_.completeRefresh(a.boolean(0));
                   return Json();
               });
    d.function("clearWidgetActions", {}, [this](const host::Args&) -> Expected<Json, host::ModuleError> {
        host_.clear();
        return Json();
    });
    d.function("reloadWidgets", {}, [](const host::Args&) -> Expected<Json, host::ModuleError> {
        notifyWidgetHost();
        return Json();
    });
    d.function("widgetHostRunning", {},
               [](const host::Args&) -> Expected<Json, host::ModuleError> { return Json(widgetHostAnswers()); });
    d.function("openWidgetGallery", {},
               [](const host::Args&) -> Expected<Json, host::ModuleError> { return Json(openWidgetGallery()); });
    return d;
}

} // namespace tarn::widgets
