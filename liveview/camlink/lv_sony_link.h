#pragma once
// The Sony cameras as cameras of this device's hub: a source started on the
// engine, the host-key look at a camera, and the saved cameras of an
// account brought up at their last known address or found by a scan.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camlink/lv_sony_source.h"
#include "camlink/sony_credentials.h"
#include "camlink/sony_discovery.h"
#include "engine/lv_engine.h"

namespace tarn::liveview {

// Where cameras are looked for and reached; only tests change it.
struct LvSonyLinkOptions {
    // The camera address check; it gives the address then connected to. Tests let loopback through.
    std::function<Expected<std::string, LvFailure>(std::string_view host)> requireHost = lvRequireCameraHost;
    LvSonyEndpoints endpoints;
    SonyDiscoveryOptions discovery;
    double scanSeconds = 1.2;
    double inspectSeconds = 6;
};

// The camera's host key as "SHA256:..." and the session's method names; no login.
struct LvSonyInspection {
    std::string fingerprint;
    std::vector<std::string> methods;
};
std::optional<LvSonyInspection> lvSonyInspect(const std::string& host, const LvSonyLinkOptions& options = {});

// Starts the camera on the engine's hub; `done` as the engine's.
void lvStartSonySource(LvEngine& engine, const SonyCameraCredentials& credentials, const std::string& host,
                       LvEngine::Done done, const LvSonyLinkOptions& options = {});
// The same, waited for. Never on the engine's queue.
std::optional<LvFailure> lvStartSonySourceAndWait(LvEngine& engine, const SonyCameraCredentials& credentials,
                                                  const std::string& host, const LvSonyLinkOptions& options = {});

// Starts every saved camera of the account that can be found; fails never.
// Every address, saved or scanned, passes the camera address check first;
// each record is read again just before it is saved or started. Blocks for
// the scan and the SSH looks, so never on the engine's queue.
void lvSonyConnectSaved(LvEngine& engine, const SonyKeychain& keychain, const std::string& account,
                        const LvSonyLinkOptions& options = {});

} // namespace tarn::liveview
