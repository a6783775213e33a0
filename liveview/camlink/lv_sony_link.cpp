/*
 * Finds saved Sony cameras on the network and starts them as live-view sources. lvSonyConnectSaved
 * takes an account's cameras one after another, using the address remembered for the current
 * network or else scanning and comparing SSH host key fingerprints through lvSonyInspect. Starts
 * go through lvStartSonySourceAndWait, which blocks until the engine reports back, so the cameras
 * do not start in parallel.
 */
#include "camlink/lv_sony_link.h"

#include <future>
#include <memory>

namespace tarn::liveview {

// Needs no credentials: the host key and the methods are read from the session right after
// connecting, and it is closed again. No connection gives nullopt.
std::optional<LvSonyInspection> lvSonyInspect(const std::string& host, const LvSonyLinkOptions& options) {
    auto ssh = SonySSHSession::connect(host, options.endpoints.sshPort, options.inspectSeconds);
    if (!ssh) return std::nullopt;
    LvSonyInspection out;
    out.fingerprint = SonyHostKey::fingerprint((*ssh)->hostKey().sha256);
    for (const auto& method : (*ssh)->hostKey().methods) out.methods.push_back(method);
    (*ssh)->close();
    return out;
}

void lvStartSonySource(LvEngine& engine, const SonyCameraCredentials& credentials, const std::string& host,
                       LvEngine::Done done, const LvSonyLinkOptions& options) {
    // The factory owns copies of the credentials, host and endpoints, so it does not depend on the
    // caller's references when the engine runs it.
    engine.startSonySource(
        credentials.cameraKey,
        [credentials, host, endpoints = options.endpoints](LvSonyHubPort hub,
                                                           std::function<void(const std::string&)> onState) {
            return std::make_unique<LvSonySource>(
                credentials.cameraKey, credentials, host, std::move(hub),
                [onState = std::move(onState)](const std::string&, const LvSonyState& state) { onState(state.name()); },
                SonyClock{}, endpoints);
        },
        std::move(done));
}

std::optional<LvFailure> lvStartSonySourceAndWait(LvEngine& engine, const SonyCameraCredentials& credentials,
                                                  const std::string& host, const LvSonyLinkOptions& options) {
    // A promise cannot be copied; holding it by shared_ptr keeps the callback copyable.
    auto result = std::make_shared<std::promise<std::optional<LvFailure>>>();
    auto future = result->get_future();
    lvStartSonySource(
        engine, credentials, host, [result](std::optional<LvFailure> failure) { result->set_value(failure); }, options);
    // Blocks without a time limit, so it must not run on a thread that the engine needs for
    // calling done.
    return future.get();
}

void lvSonyConnectSaved(LvEngine& engine, const SonyKeychain& keychain, const std::string& account,
                        const LvSonyLinkOptions& options) {
    if (!engine.hasHub()) return;
    auto saved = keychain.loadAll(account);
    if (!saved || saved->empty()) return;
    // Each record as it is now: a camera removed or changed while the scan
    // ran is taken as it now stands, never as the list read before it.
    auto current = [&](const std::string& cameraKey) -> std::optional<SonyCameraCredentials> {
        auto record = keychain.load(account, cameraKey);
        // A failed load and a missing record are treated alike: the camera is skipped.
        if (!record || !*record) return std::nullopt;
        return std::move(**record);
    };
    const auto network = SonyDiscovery::localPrefix(options.discovery);
    // Unset means not scanned yet, while an empty list means scanned with nothing found. Three
    // cameras without a remembered address thus share one scan.
    std::optional<std::vector<SonyDiscoveredHost>> found;
    for (const auto& listed : *saved) {
        auto credentials = current(listed.cameraKey);
        if (!credentials) continue;
        if (network) {
            // A saved address that is no camera address counts as none: the scan looks for the camera.
            if (auto known = credentials->lastHostByNetwork.find(*network);
                known != credentials->lastHostByNetwork.end())
                if (auto host = options.requireHost(known->second)) {
                    lvStartSonySourceAndWait(engine, *credentials, *host, options);
                    continue;
                }
        }
        if (!found) found = SonyDiscovery::scan(options.scanSeconds, options.discovery);
        for (const auto& candidate : *found) {
            // Without SSH there is no host key to compare.
            if (!candidate.sshOpen) continue;
            auto host = options.requireHost(candidate.host);
            if (!host) continue;
            auto look = lvSonyInspect(*host, options);
            if (!look) continue;
            credentials = current(listed.cameraKey);
            // The camera was removed during the scan or inspection, so the remaining hosts are not
            // tried for it.
            if (!credentials) break;
            // The fingerprint, not the address, tells which camera this is; another camera may
            // answer at this host.
            if (look->fingerprint != credentials->fingerprint) continue;
            // Without a network prefix there is no key to file the address under. Saving the
            // record just reloaded keeps changes made to it during the scan.
            if (network) {
                credentials->lastHostByNetwork[*network] = *host;
                (void)keychain.save(*credentials, account);
            }
            lvStartSonySourceAndWait(engine, *credentials, *host, options);
            break;
        }
    }
}

} // namespace tarn::liveview
