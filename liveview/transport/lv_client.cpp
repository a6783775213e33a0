/*
 * Joins a hub and runs one session over it. Candidates are tried in order, QUIC before TCP, and
 * each must pass the exchange of hub hello, client hello and welcome before the phase becomes
 * active. From then on messages feed the roster, the frame bus and the outputs, while a
 * quarter-second timer measures the round trip and notices silence. Bus callbacks and outgoing
 * frames hop to queue_ and hold weak pointers, so a late one finds the client gone. Except in
 * destruction, a link's end is settled in linkClosed.
 */
#include "transport/lv_client.h"

#include <cmath>

#include "core/logger.h"
#include "transport/lv_identifiers.h"
#include "transport/lv_sanitize_text.h"

namespace tarn::liveview {
namespace {

const Logger& clientLog() {
    static const Logger log("cz.tarn.app", "liveview");
    return log;
}

// The code matters as much as the text: attemptFinished moves on to the next candidate only for
// E_LV_NETWORK, while kUntrusted ends the connect at once.
const LvFailure kProtocol{"E_LV_NETWORK", "Hub porušil protokol"};
const LvFailure kBadData{"E_LV_NETWORK", "Hub poslal neplatná data"};
const LvFailure kUntrusted{"E_LV_HUB_UNTRUSTED", "Hub se neprokázal platným průkazem tohoto projektu"};

// Cuts by UTF-8 characters, not bytes: bytes of the form 10xxxxxx are taken along with the one
// before them, so a letter is not split. A count of 1 on "é1" keeps two bytes.
std::string clientTextPrefix(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size() && n < count; ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U) ++at;
    }
    return text.substr(0, at);
}

std::optional<std::string> cleanOptional(const std::optional<std::string>& text, std::size_t max) {
    if (!text) return std::nullopt;
    return lvSanitizeText(*text, max);
}

std::optional<std::string> cleanAvatar(const std::optional<std::string>& avatar) {
    if (!avatar || !lvIsAcceptableAvatar(*avatar)) return std::nullopt;
    return avatar;
}

} // namespace

// Roster text comes from the hub, so it is cut and cleaned before it is stored or published. An
// avatar that is not acceptable is removed on its own and its entry stays.
LvRoster lvCleanRoster(LvRoster roster) {
    for (auto& c : roster.cameras) {
        c.peerId = clientTextPrefix(c.peerId, 64);
        c.name = lvSanitizeText(c.name, 200);
        c.title = cleanOptional(c.title, 200);
        c.avatar = cleanAvatar(c.avatar);
        c.label = lvSanitizeText(c.label, 80);
        c.sourceKey = cleanOptional(c.sourceKey, 64);
    }
    for (auto& p : roster.peers) {
        p.peerId = clientTextPrefix(p.peerId, 64);
        p.name = lvSanitizeText(p.name, 200);
        p.title = cleanOptional(p.title, 200);
        p.avatar = cleanAvatar(p.avatar);
    }
    return roster;
}

LvClient::LvClient(Config config, LvFrameBus& bus, LvClientOutputs outputs, TaskQueue& queue,
                   std::shared_ptr<LvLinkConnector> connector, LvClock clock)
    : config_(std::move(config)),
      bus_(bus),
      outputs_(std::move(outputs)),
      queue_(queue),
      connector_(std::move(connector)),
      clock_(std::move(clock)) {}

LvClient::~LvClient() {
    if (phase_ == Phase::active) bus_.setHandlers(nullptr, nullptr);
    // The handlers are taken off before closing, so that close cannot call back into a client that
    // is being destroyed.
    if (auto link = std::move(link_)) {
        link->setHandlers({});
        link->close(std::nullopt);
    }
}

// ---- Connecting ----

void LvClient::connect(LvHubTarget target, std::function<void(std::optional<LvFailure>)> done) {
    // A client connects once: target_ stays set after a failure too, so a second call is refused
    // without disturbing the first.
    if (done_ || target_) {
        done(LvFailure{"E_LV_NETWORK", "Připojení zrušeno"});
        return;
    }
    if (target.quic) candidates_.emplace_back(LvTransport::quic, *target.quic);
    if (target.tcp) candidates_.emplace_back(LvTransport::tcp, *target.tcp);
    target_ = std::move(target);
    if (candidates_.empty()) {
        done(LvFailure{"E_LV_NETWORK", "Hub není v síti dostupný"});
        return;
    }
    done_ = std::move(done);
    tryCandidate();
}

// Callers must make sure that a candidate is left, since the index is not checked here. It
// advances before the attempt, so a failure cannot repeat the same candidate. A close by the user
// is looked at first, which stops the walk between two candidates.
void LvClient::tryCandidate() {
    if (userClosed_) {
        std::exchange(done_, nullptr)(LvFailure{"E_LV_NETWORK", "Připojení zrušeno"});
        return;
    }
    const auto [transport, endpoint] = candidates_[nextCandidate_++];
    transport_ = transport;
    phase_ = Phase::awaitingHubHello;
    // While this is set, the end of the link counts as a failed attempt, not as the end of a
    // session.
    attemptWaiting_ = true;
    auto weak = weakFactory_.getWeakPtr();
    LvLink::Handlers handlers;
    handlers.onMessage = [weak](const LvEnvelope& envelope) {
        if (auto* client = weak.get()) client->handle(envelope);
    };
    handlers.onClosed = [weak](const std::optional<LvFailure>& failure) {
        if (auto* client = weak.get()) client->linkClosed(failure);
    };
    droppingLayers_.clear();
    link_ = connector_->connect(endpoint, transport, config_.pinnedFingerprint, budget_, queue_, std::move(handlers));
    if (!link_) {
        attemptWaiting_ = false;
        phase_ = Phase::idle;
        attemptFinished(LvFailure{"E_LV_NETWORK", "Spojení s hubem selhalo"});
        return;
    }
    // The whole handshake, not only the transport, must finish in 6 s.
    attemptTimeout_ = queue_.postDelayed(6.0, [weak, link = std::weak_ptr<LvLink>(link_)] {
        auto* client = weak.get();
        if (!client) return;
        // The timer remembers its own link, so one left over from an earlier attempt does not
        // close the link of the next.
        auto current = link.lock();
        if (current && client->link_ == current && client->phase_ != Phase::active)
            client->closeLink({"E_LV_NETWORK", "Hub neodpověděl včas"});
    });
}

// Success starts the timer and answers connect. A network failure with candidates left goes on to
// the next; another code or an exhausted list is reported. A timeout on QUIC thus leads to TCP,
// but an untrusted hub on QUIC does not.
void LvClient::attemptFinished(std::optional<LvFailure> failure) {
    attemptTimeout_.cancel();
    // close() may have answered already; done_ is emptied before it is called, so the caller is
    // not answered twice.
    if (!done_) return;
    if (!failure) {
        lastInbound_ = clock_.nanos();
        startTimer();
        std::exchange(done_, nullptr)(std::nullopt);
        return;
    }
    if (failure->code != "E_LV_NETWORK" || nextCandidate_ >= candidates_.size()) {
        if (failure->code == "E_LV_NETWORK")
            clientLog().notice("Live View: ", lvTransportText(transport_), " k hubu nevyšlo, zkouším další možnost");
        std::exchange(done_, nullptr)(std::move(failure));
        return;
    }
    clientLog().notice("Live View: ", lvTransportText(transport_), " k hubu nevyšlo, zkouším další možnost");
    tryCandidate();
}

// ---- Receiving ----

void LvClient::handle(const LvEnvelope& envelope) {
    if (!link_) return;
    // Whatever its type, a message counts as a sign of life for the silence check in tick.
    lastInbound_ = clock_.nanos();
    switch (phase_) {
    case Phase::awaitingHubHello:
        if (envelope.type == LvMessageType::hubHello)
            handleHubHello(envelope);
        else if (envelope.type == LvMessageType::kick || envelope.type == LvMessageType::bye)
            handleByeOrKick(envelope);
        else
            closeLink(kProtocol);
        break;
    case Phase::awaitingWelcome:
        if (envelope.type == LvMessageType::welcome)
            handleWelcome(envelope);
        else if (envelope.type == LvMessageType::kick || envelope.type == LvMessageType::bye)
            handleByeOrKick(envelope);
        else
            closeLink(kProtocol);
        break;
    case Phase::active: handleActive(envelope); break;
    case Phase::idle:
    case Phase::closed: break;
    }
}

void LvClient::handleHubHello(const LvEnvelope& envelope) {
    auto hello = lvDecodeJSON<LvHubHello>(envelope);
    // The version is judged before the pass, so a hub on another protocol yields a hint to update,
    // not a message of distrust.
    if (hello && hello->proto != 2) {
        closeLink({"E_LV_NETWORK", "Hub má jinou verzi Live View, aktualizuj aplikaci"});
        return;
    }
    // Starts as an error, so a hello that could not be decoded ends in the same refusal as an
    // invalid pass.
    LvPassResult<LvHubPassClaims> claims = unexpected(LvPassError::malformed);
    if (hello) claims = config_.verifier.verifyHubPass(hello->pass, config_.projectId, clock_.unixSeconds());
    if (!claims) {
        clientLog().error("Live View: průkaz hubu neplatí (",
                          hello ? std::string(lvCaseName(claims.error())) : hello.error().describe(), ")");
        closeLink(kUntrusted);
        return;
    }
    auto fingerprint = link_->peerFingerprint();
    // Ties the pass to this connection: a valid pass is not enough if the peer's certificate has
    // another fingerprint than the one it names.
    if (!fingerprint || !lvConstantTimeEqual(*fingerprint, claims->hubFingerprint)) {
        clientLog().error("Live View: certifikát hubu nesouhlasí s průkazem, odpojuji");
        closeLink(kUntrusted);
        return;
    }
    hubFingerprint_ = *fingerprint;
    link_->markAuthenticated();
    // The user's pass goes out only now, to a hub that proved it belongs to the project.
    auto clientHello =
        lvEncodeJSON(LvMessageType::clientHello, LvClientHello{2, config_.pass, config_.deviceId, config_.offer});
    if (!clientHello) {
        closeLink({"E_LV_NETWORK", "Průkaz nejde odeslat"});
        return;
    }
    sendControl(*clientHello);
    // If sending closed the link, linkClosed has already set phase_, which must not be
    // overwritten.
    if (link_ && phase_ == Phase::awaitingHubHello) phase_ = Phase::awaitingWelcome;
}

void LvClient::handleWelcome(const LvEnvelope& envelope) {
    auto welcome = lvDecodeJSON<LvWelcome>(envelope);
    if (!welcome) {
        closeLink({"E_LV_NETWORK", "Hub poslal neplatné uvítání"});
        return;
    }
    // A camera must be assigned exactly when one was offered: an offer without an id and an id
    // without an offer both end the link.
    if (welcome->cameraId.has_value() != config_.offer.has_value()) {
        closeLink({"E_LV_NETWORK", "Hub nepřidělil kameru"});
        return;
    }
    auto claims = config_.verifier.verifyClientPass(welcome->identity, config_.projectId, clock_.unixSeconds());
    // The operator's pass must name the same device whose certificate was checked in
    // handleHubHello.
    if (claims && !lvConstantTimeEqual(claims->deviceFingerprint, hubFingerprint_))
        claims = unexpected(LvPassError::wrongDevice);
    if (!claims) {
        clientLog().error("Live View: identita hubu neplatí (", lvCaseName(claims.error()), ")");
        closeLink(kUntrusted);
        return;
    }
    hubOperator_ = *claims;
    peerId_ = clientTextPrefix(welcome->peerId, 64);
    hubName_ = lvSanitizeText(welcome->hubName, 80);
    cameraId_ = welcome->cameraId;
    phase_ = Phase::active;
    for (const auto& [camera, layer] : bus_.aggregateSnapshot()) sendControl(LvEnvelope::subscribe(camera, layer));
    auto weak = weakFactory_.getWeakPtr();
    TaskQueue* queue = &queue_;
    // The bus callbacks only post to queue_ and look at the client there, because by then it may
    // be gone or its link closed.
    bus_.setHandlers(
        [weak, queue](std::uint32_t camera, std::optional<LvLayer> layer) {
            queue->post([weak, camera, layer] {
                auto* client = weak.get();
                if (client && client->phase_ == Phase::active && client->link_)
                    client->sendControl(LvEnvelope::subscribe(camera, layer));
            });
        },
        [weak, queue](std::uint32_t camera, LvLayer layer) {
            queue->post([weak, camera, layer] {
                auto* client = weak.get();
                if (client && client->link_) client->sendControl(LvEnvelope::keyframeRequest(camera, layer));
            });
        });
    clientLog().notice("Live View: připojeno k hubu (", lvTransportText(transport_), ")");
    // Cleared first, so that a close from here on is reported through onClosed. connect is
    // answered before the first state is published.
    attemptWaiting_ = false;
    attemptFinished(std::nullopt);
    publishState();
}

void LvClient::handleActive(const LvEnvelope& envelope) {
    switch (envelope.type) {
    case LvMessageType::roster: {
        auto roster = lvDecodeJSON<LvRoster>(envelope);
        if (!roster) return closeLink(kBadData);
        roster_ = lvCleanRoster(std::move(roster).value());
        publishState();
        return;
    }
    case LvMessageType::keyframeRequest: {
        auto request = envelope.decodeCameraLayer();
        if (!request || !request->second) return closeLink(kBadData);
        if (cameraId_ && *cameraId_ == request->first) outputs_.onKeyframe(*request->second);
        return;
    }
    case LvMessageType::layerDemand: {
        if (!config_.offer) return;
        auto demand = envelope.decodeLayerDemand();
        if (!demand) return closeLink(kBadData);
        outputs_.onDemand(*demand);
        return;
    }
    case LvMessageType::kick:
    case LvMessageType::bye: return handleByeOrKick(envelope);
    case LvMessageType::ping: {
        if (!envelope.decodeTimestamp()) return closeLink(kBadData);
        sendControl(LvEnvelope::encode(LvMessageType::pong, envelope.body));
        return;
    }
    case LvMessageType::pong: {
        auto value = envelope.decodeTimestamp();
        if (!value) return closeLink(kBadData);
        // Only the answer to the latest ping counts. Sent at 5,000,000 ns and answered at
        // 17,340,000 ns, it gives 12.34 ms, published as 12.3.
        if (pingSentAt_ && *pingSentAt_ == *value) {
            rttMs_ = static_cast<double>(clock_.nanos() - *value) / 1e6;
            pingSentAt_.reset();
        }
        return;
    }
    case LvMessageType::frame: {
        // One bad frame costs that frame, not the viewer's whole link.
        auto frame = LvFrame::decode(envelope.body);
        if (!frame) return;
        // Frames of our own camera are not played back, and those of a camera absent from the
        // roster are skipped without closing the link.
        if (cameraId_ && frame->camera == *cameraId_) return;
        for (const auto& camera : roster_.cameras) {
            if (camera.cameraId == frame->camera) {
                bus_.deliver(*frame);
                return;
            }
        }
        return;
    }
    default: return closeLink(kProtocol);
    }
}

// The code chosen here steers what follows during connecting: a kick does not become E_LV_NETWORK
// and so ends the search, while a bye can carry that code and let the next candidate be tried. The
// text lambda reads bye, so it may be called only where bye was decoded.
void LvClient::handleByeOrKick(const LvEnvelope& envelope) {
    auto bye = lvDecodeJSON<LvBye>(envelope);
    // A hub's text is shown to the user: cleaned and cut like any text from outside.
    const auto text = [&] { return lvSanitizeText(bye->message, 200); };
    LvFailure failure;
    if (envelope.type == LvMessageType::kick) {
        if (!bye)
            failure = {"E_LV_KICKED", "Správce hubu tě odpojil"};
        else if (bye->code == "E_LV_PASS_REVOKED")
            failure = {"E_LV_PASS_REVOKED", "Přístup k Live View v tomhle projektu ti byl odebrán"};
        else if (bye->code == "E_LV_NOT_ALLOWED")
            failure = {"E_LV_NOT_ALLOWED", "Vysílat do tohoto hubu už nesmíš, dívat se můžeš dál"};
        else
            failure = {"E_LV_KICKED", text()};
    } else {
        if (!bye)
            failure = {"E_LV_NETWORK", "Hub ukončil spojení"};
        else if (LvFailure::knownCodes().count(bye->code) > 0)
            failure = {bye->code, text()};
        else
            failure = {"E_LV_NETWORK", text()};
    }
    if (link_) closeLink(failure);
}

// ---- Closing ----

void LvClient::closeLink(const LvFailure& failure) {
    // The local copy keeps the link alive while linkClosed, reached from inside close, clears
    // link_.
    if (auto link = link_) link->close(failure);
}

// During an attempt the phase returns to idle and attemptFinished decides what comes next.
// Otherwise onClosed is called only if the session was active, so a repeated call reports nothing.
// The link's drop count is saved before the link is let go.
void LvClient::linkClosed(const std::optional<LvFailure>& failure) {
    const Phase old = phase_;
    phase_ = Phase::closed;
    if (link_) {
        droppedBase_ += link_->droppedFrames();
        // The link is inside its own close: it is released once that has returned.
        queue_.post([link = std::move(link_)] {});
        link_.reset();
    }
    timer_.cancel();
    bus_.setHandlers(nullptr, nullptr);
    if (!attemptWaiting_) {
        if (old == Phase::active) outputs_.onClosed(userClosed_ ? std::nullopt : failure);
        return;
    }
    attemptWaiting_ = false;
    phase_ = Phase::idle;
    attemptFinished(failure ? *failure : LvFailure{"E_LV_NETWORK", "Spojení s hubem skončilo"});
}

// userClosed_ is set first because linkClosed and tryCandidate read it: an active session then
// ends without a failure, and no further candidate is tried. With a link, a bye is sent and
// linkClosed does the rest; without one, only a waiting connect is answered.
void LvClient::close() {
    userClosed_ = true;
    if (auto link = link_) {
        if (auto bye = lvEncodeJSON(LvMessageType::bye, LvBye{"E_LV_NETWORK", "Odpojeno"}))
            link->closeAfterSending(*bye, std::nullopt);
        else
            link->close(std::nullopt);
        return;
    }
    if (done_) {
        attemptTimeout_.cancel();
        std::exchange(done_, nullptr)(LvFailure{"E_LV_NETWORK", "Připojení zrušeno"});
    }
}

// ---- Sending ----

void LvClient::sendControl(std::span<const std::uint8_t> message) {
    if (auto link = link_) link->sendControl(message);
}

void LvClient::sendFrame(const LvFrame& frame) {
    // transmitFrame reads state that tasks on queue_ change, so the frame is copied and the work
    // moved there.
    queue_.post([weak = weakFactory_.getWeakPtr(), frame] {
        if (auto* client = weak.get()) client->transmitFrame(frame);
    });
}

void LvClient::transmitFrame(LvFrame frame) {
    if (phase_ != Phase::active || !link_ || !cameraId_) return;
    frame.camera = *cameraId_;
    auto message = LvEnvelope::frame(frame);
    if (!message) return;
    auto link = link_;
    // A link that is closed, closing or not authenticated counts as a drop as well. Drop, drop,
    // sent, drop on one layer asks for a keyframe at the first and the fourth frame only.
    const bool dropped =
        link->closed() || link->closing() || !link->authenticated() ||
        link->sendSharedMedia(LvSharedBytes(std::move(*message)), frame.camera, frame.layer, frame.isKeyframe);
    // A keyframe is asked once per drop episode of a layer, not for every dropped frame.
    if (!dropped)
        droppingLayers_.erase(frame.layer);
    else if (droppingLayers_.insert(frame.layer).second)
        outputs_.onKeyframe(frame.layer);
}

void LvClient::sendSenderInfo(const LvSenderInfo& info) {
    if (phase_ != Phase::active || !link_) return;
    if (auto message = lvEncodeJSON(LvMessageType::senderInfo, info)) sendControl(*message);
}

// ---- Timer and state ----

void LvClient::startTimer() {
    timer_ = queue_.postDelayed(0.25, [weak = weakFactory_.getWeakPtr()] {
        if (auto* client = weak.get()) {
            // Rearmed before tick: if tick closes the link, linkClosed cancels this new timer. In
            // the other order it would be started after the close and keep running.
            client->startTimer();
            client->tick();
        }
    });
}

void LvClient::tick() {
    if (phase_ != Phase::active || !link_) return;
    ++tick_;
    const auto now = clock_.nanos();
    if (now - lastInbound_ > 6'000'000'000ULL) {
        closeLink({"E_LV_NETWORK", "Hub přestal odpovídat"});
        return;
    }
    // Four ticks of 0.25 s make one ping and one published state a second.
    if (tick_ % 4 == 0) {
        pingSentAt_ = now;
        sendControl(LvEnvelope::ping(now));
        publishState();
    }
}

void LvClient::publishState() {
    if (!link_ || !target_) return;
    const auto now = clock_.nanos();
    // States are published on roster changes as well as on the timer, so only the bytes since the
    // last call are added. With lastBytes_ {1000, 400} and counters of 1500 in and 900 out, both
    // meters get 500.
    upMeter_.add(link_->bytesOut() - lastBytes_.second, now);
    downMeter_.add(link_->bytesIn() - lastBytes_.first, now);
    lastBytes_ = {link_->bytesIn(), link_->bytesOut()};
    LvClientState state;
    state.hubId = target_->hubId;
    state.hubName = hubName_;
    state.fingerprint = hubFingerprint_;
    state.peerId = peerId_;
    state.cameraId = cameraId_;
    state.transport = transport_;
    state.roster = roster_;
    if (rttMs_) state.stats.rttMs = std::round(*rttMs_ * 10.0) / 10.0;
    state.stats.upKbps = std::round(upMeter_.kbps(now));
    state.stats.downKbps = std::round(downMeter_.kbps(now));
    // droppedBase_ holds the drops of links already closed, so the sum does not fall back when a
    // link ends.
    state.stats.droppedFrames = droppedBase_ + link_->droppedFrames();
    outputs_.onState(state);
}

} // namespace tarn::liveview
