/*
 * Carries a page route in both directions. Outgoing, setActivity fills one shared activity and
 * makes it current until clearActivity drops it. Incoming, continueActivity checks the type and
 * the route, then sends onContinue to the live module or, without one, stores the route for
 * takePendingRoute. Both directions keep their data in TarnHandoffState rather than in the module,
 * so a route that arrives before the module starts or between two instances is not lost.
 */
#include "shell/tarn_handoff_module.h"

#include <QUrl>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "ui/user_activity.h"

namespace tarn::shell {

bool isAcceptableRoute(std::string_view route) {
    // The empty check must come first, since route[0] needs a character. The limit counts bytes,
    // so a letter such as "ž" uses two of the 2048.
    if (route.empty() || route[0] != '/' || route.size() > kMaxHandoffRouteBytes) return false;
    // "//host/..." would read as a network path to whoever resolves it.
    if (route.size() > 1 && route[1] == '/') return false;
    for (std::size_t i = 0; i < route.size(); ++i) {
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and the
        // test below 0x20 would refuse every non-ASCII route.
        auto c = static_cast<unsigned char>(route[i]);
        if (c < 0x20 || c == 0x7f) return false;
        // C1 controls, U+0080..U+009F, in UTF-8.
        if (c == 0xc2 && i + 1 < route.size() && static_cast<unsigned char>(route[i + 1]) <= 0x9f) return false;
    }
    return true;
}

std::optional<std::string> handoffWebpageURL(std::string_view text) {
    if (text.empty()) return std::nullopt;
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

TarnHandoffState& TarnHandoffState::shared() {
    static TarnHandoffState state;
    return state;
}

bool TarnHandoffState::continueActivity(const ui::UserActivity& activity) {
    if (activity.activityType != kPageActivityType) return false;
    if (!activity.userInfo->is_object()) return false;
    auto it = activity.userInfo->find("route");
    if (it == activity.userInfo->end() || !it->is_string()) return false;
    const std::string route = it->get<std::string>();
    // Nothing is stored, sent or logged before this check passes. Without a live module, an
    // accepted route replaces an earlier pending one, so the last one wins.
    if (!isAcceptableRoute(route)) return false;
    if (auto* m = module.get())
        m->sendEvent("onContinue", Json{{"route", route}});
    else
        pendingRoute = route;
    // The route may name the user's records.
    log.info("Handoff: pokračování na ", privateValue(route));
    return true;
}

// The task captures a weak pointer instead of this, because the module may be destroyed before the
// main queue runs it.
TarnHandoffModule::TarnHandoffModule(TarnHandoffState& state) : state_(state) {
    // Until this runs, a continued activity waits as the pending route.
    onMain([&state, weak = weakFactory_.getWeakPtr()] { state.module = weak; });
}

TarnHandoffModule::~TarnHandoffModule() = default;

host::ModuleDefinition TarnHandoffModule::definition() {
    using host::ArgType;
    return host::ModuleDefinition("TarnHandoff")
        .events({"onContinue"})
        .asyncFunction("setActivity",
                       {host::arg(ArgType::String), host::arg(ArgType::String), host::arg(ArgType::String)},
                       [this](const host::Args& a, host::Promise p) {
                           setActivity(a.string(0), a.string(1), a.string(2));
                           p.resolve();
                       })
        .asyncFunction("clearActivity", {},
                       [this](const host::Args&, host::Promise p) {
                           clearActivity();
                           p.resolve();
                       })
        .asyncFunction("takePendingRoute", {}, [this](const host::Args&, host::Promise p) {
            auto route = takePendingRoute();
            p.resolve(route ? Json(*route) : Json(nullptr));
        });
}

void TarnHandoffModule::setActivity(const std::string& route, const std::string& title, const std::string& url) {
    // Later calls change the same object, so moving between pages updates one activity instead of
    // piling up new ones.
    if (!state_.current) {
        state_.current = std::make_shared<ui::UserActivity>();
        state_.current->activityType = kPageActivityType;
    }
    ui::UserActivity& a = *state_.current;
    a.title = title;
    a.userInfo = Json{{"route", route}};
    // An unusable address assigns no value, which also removes the previous page's URL.
    a.webpageURL = handoffWebpageURL(url);
    a.eligibleForHandoff = true;
    a.eligibleForSearch = false;
    a.eligibleForPublicIndexing = false;
    a.needsSave = true;
    ui::becomeCurrent(state_.current);
}

void TarnHandoffModule::clearActivity() {
    if (state_.current) ui::invalidate(state_.current);
    state_.current.reset();
}

std::optional<std::string> TarnHandoffModule::takePendingRoute() {
    // Moving out of an optional leaves it holding a moved-from string; without the reset a second
    // call would return that as a route.
    auto route = std::move(state_.pendingRoute);
    state_.pendingRoute.reset();
    return route;
}

} // namespace tarn::shell
