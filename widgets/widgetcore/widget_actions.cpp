/*
 * Keeps the action queue and the item states in two JSON files, and reaches the widget host over a
 * Unix socket. Changes to either file go through the store functions, which hold one file lock
 * from reading the old content to writing or deleting it. The load functions take no lock
 * themselves, so they can be called with it held; outside it they rely on files being replaced
 * whole. Expired entries are dropped when the next change is written, not on loading, so readers
 * must check times themselves.
 */
#include "widgetcore/widget_actions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/app_paths.h"
#include "core/json_fields.h"

namespace tarn::widgets {

namespace {

// Read-modify-write cycles of the app and the host meet on one lock file, so
// neither overwrites the other's append or state.
class WidgetActionsFileLock {
public:
    // Waits until the other holder lets go. The lock belongs to this one opening of the file, so
    // taking a second one in the same thread while the first is held would block forever. A
    // separate file is locked because the data files are replaced and deleted, and a lock on one
    // of them would stay with the old file.
    explicit WidgetActionsFileLock(const std::filesystem::path& dir)
        : fd_(::open((dir / ".widget-actions.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_) ::flock(fd_.get(), LOCK_EX);
    }
    ~WidgetActionsFileLock() {
        if (fd_) ::flock(fd_.get(), LOCK_UN);
    }
    WidgetActionsFileLock(const WidgetActionsFileLock&) = delete;
    WidgetActionsFileLock& operator=(const WidgetActionsFileLock&) = delete;

private:
    FileDescriptor fd_;
};

// Converts from the file's 2001 based seconds to 1970 based ones, clamping before the shift: an
// until of 10 becomes 978307210, and 1e300 becomes 8640978307200.
json::JsonResult<WidgetActionState> widgetActionsStateFromJson(const Json& v, const std::string& path) {
    json::ObjectReader r(v, path);
    std::string phase;
    double until = 0;
    std::optional<std::string> previous;
    std::optional<double> at;
    r.required("phase", phase).required("until", until).optional("previous", previous).optional("at", at);
    if (!r.ok()) return unexpected(r.error());
    auto p = phaseNamed(phase);
    if (!p) return unexpected(json::makeError(r.pathOf("phase"), "neznámá fáze"));
    // Dates beyond a JavaScript date's range (seconds) are held at its ends.
    const auto bounded = [](double t) { return std::clamp(t, -8.64e12, 8.64e12) + kReferenceDateOffset; };
    WidgetActionState s{*p, bounded(until), std::move(previous), std::nullopt};
    if (at) s.at = bounded(*at);
    return s;
}

json::JsonResult<WidgetAction> widgetActionsActionFromJson(const Json& v, const std::string& path) {
    json::ObjectReader r(v, path);
    WidgetAction a;
    r.required("id", a.id)
        .required("kind", a.kind)
        .required("item", a.item)
        .required("owner", a.owner)
        .required("rev", a.rev)
        .required("to", a.to)
        .required("at", a.at);
    return r.finish(std::move(a));
}

std::optional<std::string> widgetActionsRead(std::string_view name) {
    auto url = WidgetActionStore::fileURL(name);
    if (!url) return std::nullopt;
    auto text = readFile(*url, kMaxActionFileBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

void widgetActionsWrite(std::string_view name, const std::string& text) {
    if (auto url = WidgetActionStore::fileURL(name)) (void)writeFileAtomically(*url, text);
}

} // namespace

const char* phaseName(ActionPhase phase) {
    switch (phase) {
    case ActionPhase::Ask: return "ask";
    case ActionPhase::Busy: return "busy";
    case ActionPhase::Done: return "done";
    case ActionPhase::Failed: return "failed";
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new phase lacks a name.
    return "ask";
}

// Must accept exactly the names phaseName writes, or states written by one program would not
// decode in the other.
std::optional<ActionPhase> phaseNamed(std::string_view name) {
    if (name == "ask") return ActionPhase::Ask;
    if (name == "busy") return ActionPhase::Busy;
    if (name == "done") return ActionPhase::Done;
    if (name == "failed") return ActionPhase::Failed;
    return std::nullopt;
}

std::string actionKey(std::string_view kind, std::string_view item) {
    std::string key(kind);
    key += ':';
    key += item;
    return key;
}

std::optional<std::filesystem::path> sharedContainer() {
    auto dir = AppPaths::appGroup();
    if (!dir) return std::nullopt;
    return *dir;
}

// Shifts times back to the 2001 base, so 978307210 is written as 10. Absent optionals are left out
// rather than written as null.
std::string encodeStates(const ActionStates& states) {
    Json root = Json::object();
    for (const auto& [key, s] : states) {
        Json o = Json::object();
        o["phase"] = phaseName(s.phase);
        o["until"] = s.until - kReferenceDateOffset;
        if (s.previous) o["previous"] = *s.previous;
        if (s.at) o["at"] = *s.at - kReferenceDateOffset;
        root[key] = std::move(o);
    }
    return json::dumpJson(root);
}

// All or nothing: one bad entry rejects the whole text, which loadStates then treats as no states
// at all.
std::optional<ActionStates> decodeStates(std::string_view text) {
    auto parsed = json::parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    ActionStates out;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        auto s = widgetActionsStateFromJson(it.value(), it.key());
        if (!s) return std::nullopt;
        out.emplace(it.key(), std::move(*s));
    }
    return out;
}

// Unlike the states, at is written unshifted, in milliseconds since 1970. The array keeps the
// queue's order.
std::string encodeActions(const std::vector<WidgetAction>& actions) {
    Json root = Json::array();
    for (const auto& a : actions) {
        Json o = Json::object();
        o["id"] = a.id;
        o["kind"] = a.kind;
        o["item"] = a.item;
        o["owner"] = a.owner;
        o["rev"] = a.rev;
        o["to"] = a.to;
        o["at"] = a.at;
        root.push_back(std::move(o));
    }
    return json::dumpJson(root);
}

// One malformed action rejects the whole list, as with the states; the index path tells the reader
// which element it is in.
std::optional<std::vector<WidgetAction>> decodeActions(std::string_view text) {
    auto parsed = json::parseJson(text);
    if (!parsed) return std::nullopt;
    auto list = json::decodeValue<std::vector<Json>>(*parsed, "");
    if (!list) return std::nullopt;
    std::vector<WidgetAction> out;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto a = widgetActionsActionFromJson((*list)[i], json::indexPath("", i));
        if (!a) return std::nullopt;
        out.push_back(std::move(*a));
    }
    return out;
}

namespace WidgetActionStore {

std::optional<std::filesystem::path> fileURL(std::string_view name) {
    auto dir = sharedContainer();
    if (!dir) return std::nullopt;
    return *dir / std::string(name);
}

// May return expired states; callers compare until or use isLive.
ActionStates loadStates() {
    auto text = widgetActionsRead(kActionStateFile);
    if (!text) return {};
    return decodeStates(*text).value_or(ActionStates{});
}

std::vector<WidgetAction> loadActions() {
    auto text = widgetActionsRead(kActionsFile);
    if (!text) return {};
    return decodeActions(*text).value_or(std::vector<WidgetAction>{});
}

// The comparison is strict, so a state is gone at the very moment it expires. A done state with
// until 110 lives until just before 1010, a failed one until just before 110.
bool isLive(const WidgetActionState& state, double now) {
    double expiry = state.until + (state.phase == ActionPhase::Done ? 900.0 : 0.0);
    return expiry > now;
}

void setState(const std::optional<WidgetActionState>& state, const std::string& key, double now) {
    auto dir = sharedContainer();
    if (!dir) return;
    // Must come before the load: a state the other program wrote between load and write would
    // otherwise be lost.
    WidgetActionsFileLock lock(*dir);
    ActionStates states = loadStates();
    // Pruning comes before the insert, so the new state is stored whatever its own expiry. The
    // time passed in must be in seconds since 1970, like until.
    std::erase_if(states, [&](const auto& e) { return !isLive(e.second, now); });
    if (state)
        states[key] = *state;
    else
        states.erase(key);
    widgetActionsWrite(kActionStateFile, encodeStates(states));
}

void append(const WidgetAction& action, double nowMs) {
    auto dir = sharedContainer();
    if (!dir) return;
    WidgetActionsFileLock lock(*dir);
    std::vector<WidgetAction> actions = loadActions();
    // With nowMs at 100000, an action from 40000 is dropped and one from 40001 kept. Both times
    // are milliseconds, unlike those of the states.
    std::erase_if(actions, [&](const WidgetAction& a) { return !(a.at > nowMs - 60000.0); });
    actions.push_back(action);
    widgetActionsWrite(kActionsFile, encodeActions(actions));
}

// An unknown id leaves the entries as they are, but the file is still written; after a take has
// deleted it, this creates it again with an empty array.
void remove(const std::string& id) {
    auto dir = sharedContainer();
    if (!dir) return;
    WidgetActionsFileLock lock(*dir);
    std::vector<WidgetAction> actions = loadActions();
    std::erase_if(actions, [&](const WidgetAction& a) { return a.id == id; });
    widgetActionsWrite(kActionsFile, encodeActions(actions));
}

// Hands over the text unparsed, so the receiver must cope with content decodeActions would reject.
// It may also hold actions older than 60 s, as only append drops those.
std::string take() {
    auto dir = sharedContainer();
    if (!dir) return "[]";
    WidgetActionsFileLock lock(*dir);
    const auto file = *dir / std::string(kActionsFile);
    auto text = readFile(file, kMaxActionFileBytes);
    if (!text) return "[]";
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return std::move(*text);
}

// One lock covers both deletions, so no store change falls between them. The error codes keep an
// absent file from throwing, and the lock file itself stays.
void clear() {
    auto dir = sharedContainer();
    if (!dir) return;
    WidgetActionsFileLock lock(*dir);
    std::error_code ec;
    std::filesystem::remove(*dir / std::string(kActionsFile), ec);
    std::filesystem::remove(*dir / std::string(kActionStateFile), ec);
}

} // namespace WidgetActionStore

std::optional<std::filesystem::path> hostSocketPath() {
    auto dir = sharedContainer();
    if (!dir) return std::nullopt;
    return *dir / "widget-host.sock";
}

bool notifyWidgetHost() { return sendToWidgetHost(kReloadMessage); }

namespace {

// A connection to the host's socket, or none. Never waits: a host that hangs
// with its backlog full would hold the caller (the app's JavaScript thread)
// in connect. Such a host is not reached (EAGAIN); it reloads from its
// folder watch once it runs again.
FileDescriptor widgetHostConnection() {
    auto path = hostSocketPath();
    if (!path) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that fills sun_path is refused to leave room for the closing zero, which the zeroed
    // addr supplies as memcpy copies none. With Linux's 108 bytes the longest usable path has 107.
    if (path->native().size() >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, path->c_str(), path->native().size());
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

} // namespace

bool sendToWidgetHost(std::string_view message) {
    FileDescriptor fd = widgetHostConnection();
    // MSG_NOSIGNAL turns a connection the host has closed into an error instead of a SIGPIPE that
    // could end the process. A partly sent message counts as failure.
    return fd && ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                     static_cast<ssize_t>(message.size());
}

// The kernel completes the connection once it is queued, so true means the socket is listening
// with room left, not that the host has accepted or read anything.
bool widgetHostAnswers() { return bool(widgetHostConnection()); }

// These times are stored in files and compared by another process or after a restart, which a
// steady clock would not allow. Setting the system clock back makes stored states last longer.
double wallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace tarn::widgets
