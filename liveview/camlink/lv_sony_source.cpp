/*
 * Runs one camera on a thread of its own and feeds its live-view pictures to the hub. The thread
 * in run() repeats runOnce(), which connects, logs in, attaches to the hub and then stays in
 * streamLoop() until something fails; the resulting state decides between a retry and the end. The
 * hub id, SSH session, encoder and demand are shared with stop() and the hub's callbacks under
 * lock_, and blocking calls are made outside it. The host check and JPEG size reader at the top
 * guard what is connected to and decoded, and verifyCamera() makes a single check without hub or
 * thread.
 */
#include "camlink/lv_sony_source.h"

#include <linux/videodev2.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/logger.h"
#include "engine/lv_encoder.h"
#include "engine/lv_nv12_convert.h"
#include "security/crypto.h"

namespace tarn::liveview {

std::string LvSonyState::name() const {
    switch (kind) {
    case Kind::connecting: return "connecting";
    case Kind::live: return "live";
    case Kind::busy: return "busy";
    case Kind::notFound: return "notFound";
    case Kind::wrongPassword: return "wrongPassword";
    case Kind::hostKeyChanged: return "hostKeyChanged";
    case Kind::otherCamera: return "otherCamera";
    case Kind::failed: return "failed";
    }
    // Reached only by a value outside the enum. With no default case, a compiler can point out a
    // kind added later and not handled here.
    return "failed";
}

// Walks the JPEG's segments from the start marker to the first frame header and reads nothing
// beyond it. Damaged or cut-off data gives nullopt, which streamLoop() counts as a picture that
// does not decode.
std::optional<std::pair<int, int>> lvSonyJpegSize(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return std::nullopt;
        std::uint8_t marker = jpeg[at + 1];
        // Extra 0xFF bytes may pad the space before a marker, so step one byte and look again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // Big-endian, and the length counts its own two bytes but not the marker. A segment at 2
        // with length 16 therefore puts the next one at 2 + 2 + 16 = 20.
        std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        // Start of frame (baseline, extended, progressive, lossless): precision, height, width.
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // The width's last byte is at + 8, and the loop condition only vouches for four bytes.
            if (at + 9 > jpeg.size()) return std::nullopt;
            int h = (jpeg[at + 5] << 8) | jpeg[at + 6];
            int w = (jpeg[at + 7] << 8) | jpeg[at + 8];
            // The side limit alone is not enough: 4096 x 4096 passes it but exceeds the 4096 x
            // 3072 pixel limit. The product is taken in 64 bits.
            if (w <= 0 || h <= 0 || w > kLvSonyMaxSide || h > kLvSonyMaxSide || std::int64_t{w} * h > kLvSonyMaxPixels)
                return std::nullopt;
            return std::make_pair(w, h);
        }
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

namespace {

// A decimal 0-255 as an unsigned 8-bit parse reads it: "+" allowed, "-" only before zeros.
std::optional<int> lvSonyOctet(std::string_view part) {
    std::string_view digits = part;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // A sign without digits is refused here too, so part[0] below always exists.
    if (digits.empty() || digits.size() > 3 + 10) return std::nullopt;
    int value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        // Capping at 1000 keeps long input from overflowing the int while staying above 255:
        // "2560" becomes 1000 and is refused.
        value = std::min(value * 10 + (ch - '0'), 1000);
    }
    if (value > 255 || (negative && value != 0)) return std::nullopt;
    // Leading zeros are refused because some address parsers read them as octal: "010" could mean
    // 10 or 8.
    if (part[0] == '0' && part != "0") return std::nullopt;
    return value;
}

SonyClock lvSonySourceRealClock() { return SonyClock::monotonic(); }

bool lvSonyIsBusy(const SonyCameraError& e) {
    // Any other link error, or another reason for the refused init, ends up as failed, which
    // retries sooner than busy does at first.
    return e.kind == SonyCameraError::Kind::link && e.link.kind == PTPIPError::Kind::initFailed && e.link.reason == 2;
}

LvSonyState lvSonyFailed(std::string text) { return {LvSonyState::Kind::failed, std::move(text)}; }

} // namespace

Expected<std::string, LvFailure> lvRequireCameraHost(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is pushed too. "10.0.0." gives four parts,
    // the last one empty, and fails in lvSonyOctet().
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            parts.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    }
    const LvFailure invalid{"E_LV_NETWORK", "Neplatná IP adresa kamery"};
    if (parts.size() != 4) return unexpected(invalid);
    int octets[4];
    for (int i = 0; i < 4; ++i) {
        auto v = lvSonyOctet(parts[static_cast<std::size_t>(i)]);
        if (!v) return unexpected(invalid);
        octets[i] = *v;
    }
    int a = octets[0];
    int b = octets[1];
    // The mask keeps the upper four bits of the second number, so 172.16 to 172.31 pass: 31 is
    // 0x1F and gives 0x10, while 32 is 0x20 and fails.
    if (a == 10 || (a == 169 && b == 254) || (a == 172 && (b & 0xF0) == 0x10) || (a == 192 && b == 168))
        // The address as read, so what is used is what was checked ("+10.0.0.1" reads as 10.0.0.1).
        return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(octets[2]) + "." +
               std::to_string(octets[3]);
    return unexpected(LvFailure{"E_LV_NETWORK", "Kamera musí být v místní síti"});
}

const PTPBytes& LvSonySource::sessionGUID() {
    // Made on the first call and kept for the process, so a reconnect presents the same GUID as
    // the session before it.
    static const PTPBytes guid = security::randomBytes(16);
    return guid;
}

// A clock without a now function selects the monotonic one. That choice also decides whether
// stop() can wake a pause().
LvSonySource::LvSonySource(std::string cameraKey, SonyCameraCredentials creds, std::string host, LvSonyHubPort hub,
                           StateHandler onState, SonyClock clock, LvSonyEndpoints endpoints)
    : cameraKey_(std::move(cameraKey)),
      creds_(std::move(creds)),
      host_(std::move(host)),
      hub_(std::move(hub)),
      onState_(std::move(onState)),
      realClock_(!clock.now),
      clock_(clock.now ? std::move(clock) : lvSonySourceRealClock()),
      endpoints_(endpoints) {}

LvSonySource::~LvSonySource() { stop(); }

void LvSonySource::start() {
    std::lock_guard lock(lock_);
    // A source starts once. cancelled_ is never cleared, and a thread that ended by itself, as
    // after a wrong password, stays joinable until stop(), so another start() does nothing.
    if (task_.joinable() || cancelled_) return;
    task_ = std::thread([this] { run(); });
}

// May be called again, as the destructor does, and then finds only what is left to release. It
// must not run on the source's own thread, for example from onState_, because it joins that
// thread.
void LvSonySource::stop() {
    std::thread task;
    std::shared_ptr<SonySSHSession> ssh;
    std::shared_ptr<LvEncoder> encoder;
    std::optional<std::uint32_t> camera;
    {
        // Everything is taken out under the lock and used after it is released, since the loop
        // needs lock_ to finish. Setting cancelled_ under the lock also keeps pause() from missing
        // the wake-up between its check and its wait.
        std::lock_guard lock(lock_);
        cancelled_ = true;
        task.swap(task_);
        ssh = std::move(ssh_);
        camera = std::exchange(cameraId_, std::nullopt);
        encoder = std::move(encoder_);
    }
    wake_.notify_all();
    // Closing the connection ends whatever call the loop is waiting in.
    if (ssh) ssh->close();
    // Join before the encoder is invalidated: the loop holds its own reference and may still be
    // encoding a picture.
    if (task.joinable()) task.join();
    if (encoder) encoder->invalidate();
    if (camera && hub_.detach) hub_.detach(*camera);
}

std::optional<std::uint32_t> LvSonySource::cameraId() const {
    std::lock_guard lock(lock_);
    return cameraId_;
}

void LvSonySource::pause(double seconds) {
    if (!realClock_) {
        // A given clock does the sleeping itself, so wake_ does not cut this wait short.
        clock_.sleep(seconds);
        return;
    }
    std::unique_lock lock(lock_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return cancelled(); });
}

void LvSonySource::run() {
    // Pauses grow 1, 2, 4, 8, 16 and then stay at 30 seconds.
    double backoff = 1;
    while (!cancelled()) {
        LvSonyState state = runOnce();
        // A stop makes calls in progress fail with misleading states, so nothing is reported once
        // cancelled.
        if (!cancelled()) onState_(cameraKey_, state);
        std::shared_ptr<SonySSHSession> ssh;
        std::optional<std::uint32_t> camera;
        {
            std::lock_guard lock(lock_);
            ssh = std::move(ssh_);
            // Copied, not taken: the camera stays attached between attempts and keeps its hub id,
            // and only stop() detaches it.
            camera = cameraId_;
        }
        if (ssh) ssh->close();
        // The zeros and the false mark the attached camera as not delivering while the connection
        // is down.
        if (camera && hub_.update) hub_.update(*camera, LvSenderInfo{0, 0, 0, false});
        using K = LvSonyState::Kind;
        // These three would end the same way at the next attempt, so the thread finishes.
        if (state.kind == K::wrongPassword || state.kind == K::hostKeyChanged || state.kind == K::otherCamera ||
            cancelled())
            return;
        // Busy waits at least 10 seconds: with a backoff of 4 it pauses 10, with 16 it pauses 16.
        pause(state.kind == K::busy ? std::max(10.0, backoff) : backoff);
        if (cancelled()) return;
        backoff = std::min(2 * backoff, 30.0);
    }
}

LvSonyState LvSonySource::runOnce() {
    using K = LvSonyState::Kind;
    onState_(cameraKey_, {K::connecting, {}});
    auto ssh = SonySSHSession::connect(host_, endpoints_.sshPort, kConnectSeconds);
    if (!ssh) return {K::notFound, {}};
    {
        // stop() may have run while connect() was blocking, when there was no session for it to
        // close. Under the same lock, either stop() sees ssh_ or this sees the cancellation.
        std::lock_guard lock(lock_);
        if (cancelled()) {
            (*ssh)->close();
            return {K::connecting, {}};
        }
        ssh_ = *ssh;
    }
    // Must come before authenticate(), or the password would go to a device whose key has not been
    // matched.
    if (!(*ssh)->verifyHostKey(creds_.fingerprint)) {
        Logger("cz.tarn.liveview", "sony").error("Sony ", cameraKey_, ": otisk kamery se změnil");
        return {K::hostKeyChanged, {}};
    }
    if (!(*ssh)->authenticate(creds_.user, creds_.password)) return {K::wrongPassword, {}};
    auto streams = (*ssh)->openPTPStreams(endpoints_.ptpPort);
    if (!streams) return lvSonyFailed(streams.error().describe());
    PTPIPSession session(std::move(streams->first), std::move(streams->second), "ssh:" + host_);
    auto failedWith = [](const SonyCameraError& e) {
        return lvSonyIsBusy(e) ? LvSonyState{K::busy, {}} : lvSonyFailed(e.describe());
    };
    if (auto opened = session.open(sessionGUID(), "Tarn Live View", kOpenSeconds); !opened)
        return failedWith(SonyCameraError::fromLink(opened.error()));
    // Holds on to the session, so it is declared after it and destroyed first.
    SonyCamera camera(session, clock_);
    auto info = camera.getDeviceInfo();
    if (!info) return failedWith(info.error());
    // A matching host key does not settle which camera this is, so the key is rebuilt from the
    // reported model and serial.
    if (SonyDeviceInfo::makeCameraKey(info->model, info->serial) != creds_.cameraKey) return {K::otherCamera, {}};
    if (auto hs = camera.handshake(false); !hs) return failedWith(hs.error());
    if (auto live = camera.waitForLiveView(kLiveViewWaitSeconds); !live) return failedWith(live.error());
    // Attaching comes last so that the hub shows no camera for an attempt that never got a live
    // view.
    if (auto attached = attach(); !attached) return lvSonyFailed(attached.error().message);
    onState_(cameraKey_, {K::live, {}});
    return streamLoop(camera);
}

Expected<void, LvFailure> LvSonySource::attach() {
    {
        std::lock_guard lock(lock_);
        // After a reconnect the earlier attachment and encoder are used again.
        if (cameraId_) return {};
    }
    // The encoder has to exist before attach(), which is what yields the camera id. The box hands
    // the id over later, and frames encoded before that are dropped.
    auto box = std::make_shared<std::pair<std::mutex, std::optional<std::uint32_t>>>();
    auto sendFrame = hub_.sendFrame;
    auto encoder = std::make_shared<LvEncoder>([box, sendFrame](const LvFrame& frame) {
        std::optional<std::uint32_t> id;
        {
            std::lock_guard lock(box->first);
            id = box->second;
        }
        if (!id) return;
        LvFrame out = frame;
        out.camera = *id;
        sendFrame(out);
    });
    // Weak, so the callbacks held by the hub do not keep the encoder alive after stop() releases
    // it.
    std::weak_ptr<LvEncoder> weakEncoder = encoder;
    // lock_ is not held here: the demand handler takes it, and would deadlock if the hub called it
    // from within attach().
    auto id = hub_.attach(
        creds_.label, creds_.cameraKey,
        [this, weakEncoder](LvLayerSet demand) {
            if (auto e = weakEncoder.lock()) e->setDemand(demand);
            std::lock_guard lock(lock_);
            demand_ = demand;
        },
        [weakEncoder](LvLayer layer) {
            if (auto e = weakEncoder.lock()) e->requestKeyframe(layer);
        });
    if (!id) return unexpected(id.error());
    {
        std::lock_guard lock(box->first);
        box->second = *id;
    }
    std::lock_guard lock(lock_);
    cameraId_ = *id;
    encoder_ = encoder;
    return {};
}

// Returns only on cancellation or failure, never with live.
LvSonyState LvSonySource::streamLoop(SonyCamera& camera) {
    double windowStart = clock_.now();
    int framesInWindow = 0;
    // Polls in a row that gave no picture: no image, or one that does not decode.
    int emptyPolls = 0;
    bool undecodedInWindow = false;
    bool undecodedInStreak = false; // among those polls

    std::unique_ptr<LvNv12Converter> converter;
    std::pair<int, int> converterSize{0, 0};
    std::pair<int, int> lastSize{0, 0};
    for (;;) {
        if (cancelled()) return {LvSonyState::Kind::connecting, {}};
        double iterationStart = clock_.now();
        std::shared_ptr<LvEncoder> encoder;
        LvLayerSet demand;
        std::optional<std::uint32_t> camId;
        {
            // Taken afresh each round, so a change in demand alters the pace from the next picture
            // on.
            std::lock_guard lock(lock_);
            encoder = encoder_;
            demand = demand_;
            camId = cameraId_;
        }
        auto frame = camera.liveViewFrame();
        if (!frame) return lvSonyFailed(frame.error().describe());
        bool pictured = false;
        if (*frame && encoder) {
            const auto& jpeg = (*frame)->jpeg;
            // The size is read and capped before anything is decoded.
            if (auto size = lvSonyJpegSize(jpeg)) {
                // NV12 wants even sides; a camera's odd side loses its last row or column.
                std::pair<int, int> even{size->first & ~1, size->second & ~1};
                if (even != converterSize || !converter) {
                    converter = std::make_unique<LvNv12Converter>(V4L2_PIX_FMT_MJPEG, size->first, size->second);
                    converterSize = even;
                }
                if (auto picture = converter->convert(jpeg)) {
                    // The size as the camera sent it, not the even one, is what the hub is told.
                    lastSize = *size;
                    encoder->encode(picture, clock_.now(), 30);
                    ++framesInWindow;
                    pictured = true;
                }
            }
            if (!pictured) undecodedInWindow = undecodedInStreak = true;
        }
        // An image that does not decode counts as none: a camera sending only
        // such images is not left "live" at 0 fps.
        if (pictured) {
            emptyPolls = 0;
            undecodedInStreak = false;
        } else if ((!*frame || encoder) && ++emptyPolls > kMaxEmptyPolls) {
            // The 151st poll in a row without a picture ends the session. At the live pace that is
            // about 5 seconds, at the idle pace about 75.
            return lvSonyFailed(undecodedInStreak ? "Kamera posílá živý obraz, který nejde přečíst"
                                                  : "Kamera přestala posílat živý obraz");
        }
        double now = clock_.now();
        if (now - windowStart >= 1 && camId && hub_.update) {
            // The window is at least a second but rarely exact, so the count is divided by its
            // real length: 30 frames in 1.02 seconds give 29.
            double fps = std::round(framesInWindow / (now - windowStart));
            // Images came, none decoded: the camera's tile says it is not answering.
            const bool sourceOk = framesInWindow > 0 || !undecodedInWindow;
            // A window without any image still counts as ok, at 0 fps; the limit on empty polls
            // deals with a lasting silence.
            hub_.update(*camId, LvSenderInfo{lastSize.first, lastSize.second, fps, sourceOk});
            windowStart = now;
            framesInWindow = 0;
            undecodedInWindow = false;
        }
        double interval = demand.empty() ? kIdlePace : kLivePace;
        // Work already done counts towards the pace: after 0.020 seconds at the live pace the
        // pause is 0.014, and a slower round gets none.
        double spent = clock_.now() - iterationStart;
        if (spent < interval) pause(interval - spent);
    }
}

// Blocks through the same steps as runOnce() up to the device information, with the host key again
// checked before the password is sent. Each failure becomes a message for the user.
Expected<SonyDeviceInfo, LvFailure> LvSonySource::verifyCamera(const std::string& host, const std::string& user,
                                                               const std::string& password,
                                                               const std::string& fingerprint,
                                                               LvSonyEndpoints endpoints) {
    auto ssh = SonySSHSession::connect(host, endpoints.sshPort, kConnectSeconds);
    if (!ssh) {
        return unexpected(
            LvFailure{"E_LV_SONY_NOT_FOUND",
                      "Kamera na této adrese neodpovídá. Je na stejné Wi-Fi a má zapnuté Remote Shooting?"});
    }
    auto& s = **ssh;
    // Every failure after the connection is made goes through here, so the SSH session is closed
    // on each path.
    auto fail = [&s](LvFailure f) {
        s.close();
        return unexpected(std::move(f));
    };
    if (!s.verifyHostKey(fingerprint))
        return fail({"E_LV_SONY_HOSTKEY", "Otisk kamery nesouhlasí. Spojení je zastavené, může jít o jiné zařízení."});
    if (!s.authenticate(user, password)) {
        return fail({"E_LV_SONY_AUTH", "Kamera odmítla jméno nebo heslo. Najdeš je v kameře v Network → Network "
                                       "Option → Access Authen. Info."});
    }
    auto failure = [](const SonyCameraError& e) {
        if (lvSonyIsBusy(e))
            return LvFailure{"E_LV_SONY_BUSY", "Kameru teď ovládá jiné zařízení. Odpoj ho a zkus to znovu."};
        return LvFailure{"E_LV_SONY_FAILED", "Spojení s kamerou se nepovedlo (" + e.describe() + ")."};
    };
    auto streams = s.openPTPStreams(endpoints.ptpPort);
    if (!streams)
        return fail({"E_LV_SONY_FAILED", "Spojení s kamerou se nepovedlo (" + streams.error().describe() + ")."});
    PTPIPSession session(std::move(streams->first), std::move(streams->second), "ssh:" + host);
    // A fresh GUID per check: the first 16 characters of an upper-case UUID.
    auto random = security::randomBytes(8);
    // Eight, four and two hex digits with two dashes make 16 characters, plus the terminating zero
    // that is not sent.
    char guid[17];
    // The last byte keeps its low four bits and gets 4 as its high digit, the UUID version for
    // random ones: 0xAB becomes 4B.
    std::snprintf(guid, sizeof guid, "%02X%02X%02X%02X-%02X%02X-%02X", random[0], random[1], random[2], random[3],
                  random[4], random[5], (random[6] & 0x0F) | 0x40);
    if (auto opened = session.open(PTPBytes(guid, guid + 16), "Tarn Live View", kOpenSeconds); !opened)
        return fail(failure(SonyCameraError::fromLink(opened.error())));
    SonyCamera camera(session);
    auto info = camera.getDeviceInfo();
    if (!info) return fail(failure(info.error()));
    // The camera is closed first, while the SSH connection that carries its channels is still
    // open.
    camera.close();
    s.close();
    return std::move(*info);
}

} // namespace tarn::liveview
