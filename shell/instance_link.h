#pragma once
// One Tarn per user: a later launch hands its URLs and user activities to
// the running instance over a local socket in a folder only the user can
// open, and exits. The running instance connects them as a new scene, which
// the scene routing turns into a forwarding extra window.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

#include "core/expected.h"
#include "shell/instance_lock.h"
#include "ui/scene.h"

namespace tarn::shell {

struct InstanceMessage {
    std::vector<std::string> urls;
    std::vector<ui::UserActivity> activities;
};

inline constexpr std::size_t kMaxInstanceMessage = 64 * 1024;
// `tarn --activity '{"activityType": ..., "userInfo": {...}}'` continues a user activity.
inline constexpr const char* kActivityArgument = "--activity";

std::string encodeInstanceMessage(const InstanceMessage& message);
// Lenient: URLs that are not "tarn:" links and malformed activities are left out;
// anything but a JSON object is no message.
std::optional<InstanceMessage> decodeInstanceMessage(std::string_view text);
// A user activity as the message carries it; none when it has no type.
std::optional<ui::UserActivity> decodeUserActivity(const Json& activity);
// The tarn: links and the activities given with --activity among the program's arguments.
InstanceMessage instanceMessageFromArguments(const QStringList& arguments);
ui::ConnectionOptions connectionOptions(const InstanceMessage& message);

// The socket's path in a private folder: $XDG_RUNTIME_DIR/tarn, or the data
// folder's "run" when the folders are moved (tests) or there is no runtime folder.
Result<std::filesystem::path> instanceSocketPath();

class InstanceLink {
public:
    using Handler = std::function<void(InstanceMessage)>;
    // Later launches talking to the instance at once; more wait in the socket's backlog.
    static constexpr std::size_t kMaxConnectionsInFlight = 16;

    InstanceLink();
    ~InstanceLink();
    InstanceLink(const InstanceLink&) = delete;
    InstanceLink& operator=(const InstanceLink&) = delete;

    // Hands the message to the instance listening at `socket`; false when
    // none answers within the time (or it is not the same user's).
    static bool forward(const std::filesystem::path& socket, const InstanceMessage& message, int timeoutMs = 3000);

    // Listens for later launches, replacing whatever file is at `socket`: the
    // caller holds the instance lock, so no live instance owns it. Messages
    // reach `handler` on the main thread. Failed accepts (no descriptors left)
    // are logged and retried; the socket stays open for the link's life.
    Result<void> listen(const std::filesystem::path& socket, Handler handler);

    // Connections accepted and not yet finished.
    std::size_t connectionsInFlight() const;

private:
    struct Server;
    std::shared_ptr<Server> server_;
};

// How a launch goes on: as the one running instance (holding the lock), or
// after handing its message to the running one.
struct InstanceLaunch {
    enum class Kind {
        First,       // nobody else runs: `lock` is held, listen on the socket
        Forwarded,   // the running instance took the message
        Unreachable, // another instance holds the lock but did not answer in time
    };
    Kind kind = Kind::Unreachable;
    std::optional<InstanceLock> lock;
};

// Decides by the instance lock, never by a timeout: while another process
// holds it, the message goes to its socket, retried until `patienceMs` has
// passed. An error when the lock file cannot be used.
Result<InstanceLaunch> claimOrForward(const std::filesystem::path& socket, const InstanceMessage& message,
                                      int patienceMs = 30000);

// Whether the process at the other end of a Unix socket runs as this user.
bool peerIsCurrentUser(qintptr socketDescriptor);

} // namespace tarn::shell
