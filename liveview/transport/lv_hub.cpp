/*
 * Runs the meeting point of a Live View session: it takes in QUIC and TCP connections, admits
 * peers by their pass and forwards camera frames to the subscribers. A peer goes from awaitingOpen
 * through awaitingHello to active, and is looked up again by id after calls that may have closed
 * it. Subscriptions live in fanOut_, whose effects applyEffects turns into layer demand and
 * keyframe requests to the source. Bus callbacks and own frames are posted to queue_, where the
 * hub's state is handled, and a 250 ms timer drives timeouts, pings, roster and statistics.
 */
#include "transport/lv_hub.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "core/logger.h"
#include "transport/lv_identifiers.h"
#include "transport/lv_sanitize_text.h"

namespace tarn::liveview {
namespace {

// Built on first use, so logging does not depend on the order in which globals are initialised.
const Logger& hubLog() {
    static const Logger log("cz.tarn.app", "liveview");
    return log;
}

// Owner marks kept in Camera::peerId for cameras that have no connection behind them. applyEffects
// and requestSourceKeyframe compare against them to call back into the app instead of sending to a
// peer.
constexpr std::string_view kSelf = "self";
constexpr std::string_view kAttached = "attached";
// The app's own viewers share this one subscriber id in fanOut_. routeFrame hands its frames to
// the bus, as there is no link for it.
const std::string kLocal(kLvLocalSubscriber);

// The first answers a message type that the peer's phase does not allow, the second a body that
// fails to decode, the third a client hello that is malformed.
const LvFailure kProtocolViolation{"E_LV_NETWORK", "Protistrana porušila protokol"};
const LvFailure kBadMessage{"E_LV_NETWORK", "Neplatná zpráva od protistrany"};
const LvFailure kBadHello{"E_LV_NETWORK", "Neplatná zpráva klienta"};
const LvFailure kPassExpired{"E_LV_PASS_EXPIRED", "Průkaz Live View vypršel, připoj se k internetu a obnov ho"};
const LvFailure kPassRevoked{"E_LV_PASS_REVOKED", "Přístup k Live View v tomhle projektu ti byl odebrán"};

std::string_view roleText(LvPassRole role) { return role == LvPassRole::viewer ? "viewer" : "editor"; }

// The text comes from the remote sender. Anything but the two accepted values becomes "builtin",
// so unknown text does not get into the roster.
std::string sourceKindOf(const std::string& offered) {
    if (offered == "external" || offered == "sony") return offered;
    return "builtin";
}

// Counts characters, not bytes. For "kůň" and a count of 2, at goes to 1 after "k" and to 3 after
// the two bytes of "ů", so the result is "ků". A text with fewer characters comes back whole.
std::string firstCharacters(const std::string& text, std::size_t count) {
    // Cut on code points, never inside a UTF-8 sequence.
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size() && n < count; ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U) ++at;
    }
    return text.substr(0, at);
}

// Bounds what a source says about itself before it is shown: a width of 9000 becomes 8192, an fps
// of -5 becomes 0 and infinity becomes 240. NaN needs its own test, because every comparison with
// it is false and std::min would let it through.
void clampInfo(LvHub::Camera& camera, const LvSenderInfo& info) {
    camera.width = std::clamp<std::int64_t>(info.width, 0, 8192);
    camera.height = std::clamp<std::int64_t>(info.height, 0, 8192);
    camera.fps = std::isnan(info.fps) || info.fps < 0 ? 0.0 : std::min(info.fps, 240.0);
    camera.sourceOk = info.sourceOk;
}

} // namespace

// The roster's name order: the collator of a locale, fixed for the hub's run.
class LvHub::NameOrder {
public:
    // An empty locale means the default one of the process. If ICU cannot build a collator, the
    // pointer stays null and before() compares bytes instead, so a bad locale costs the order of
    // names but not the start of the hub.
    explicit NameOrder(const std::string& locale) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
        collator_.reset(icu::Collator::createInstance(where, status));
        if (U_FAILURE(status)) collator_.reset();
    }
    // A strict "less than", as the sort in buildRoster requires: equal names give false both ways
    // and so keep the order they had.
    bool before(const std::string& a, const std::string& b) const {
        if (!collator_) return a < b;
        UErrorCode status = U_ZERO_ERROR;
        auto result = collator_->compareUTF8(a, b, status);
        if (U_FAILURE(status)) return a < b;
        return result == UCOL_LESS;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

// An empty optional equals none of the texts, so a missing code and an unknown one both end as a
// plain kick.
LvKickMode lvKickModeFromText(const std::optional<std::string>& text) {
    if (text == "E_LV_PASS_REVOKED") return LvKickMode::revoke;
    if (text == "E_LV_NOT_ALLOWED") return LvKickMode::blockSending;
    return LvKickMode::kick;
}

// Walks the body by the rules of LvFrame::decode without copying sets or sample, so a forwarded
// frame can be checked cheaply. With two sets of 10 and 4 bytes, at starts at 14, reads the count,
// passes 15 + 2 + 10 = 27 and 27 + 2 + 4 = 33, and the sample begins at 33.
LvWireResult<LvFrameHeader> lvCheckFrameBody(std::span<const std::uint8_t> body) {
    auto header = LvFrame::decodeHeader(body);
    if (!header) return header;
    std::size_t at = kLvFrameHeaderSize;
    if (header->hasParameterSets) {
        if (!header->isKeyframe) return unexpected(LvWireError::malformed("Parametrické sady jen u keyframu"));
        if (at >= body.size()) return unexpected(lvTruncated());
        const std::size_t count = body[at++];
        if (count == 0 || count > kLvMaxParameterSets)
            return unexpected(LvWireError::malformed("Neplatný počet parametrických sad"));
        for (std::size_t i = 0; i < count; ++i) {
            // at stays at or below body.size() throughout, so this unsigned subtraction cannot
            // wrap. Keep each length test ahead of the step that moves at.
            if (body.size() - at < 2) return unexpected(lvTruncated());
            const std::size_t length = (static_cast<std::size_t>(body[at]) << 8) | body[at + 1];
            at += 2;
            if (length == 0) return unexpected(LvWireError::malformed("Prázdná parametrická sada"));
            if (body.size() - at < length) return unexpected(lvTruncated());
            at += length;
        }
    }
    // An empty sample gets its own message here, before validateSample would report it in other
    // words.
    if (at >= body.size()) return unexpected(LvWireError::malformed("Rámec bez dat"));
    if (auto valid = LvFrame::validateSample(body.subspan(at)); !valid) return unexpected(valid.error());
    return header;
}

LvHub::LvHub(LvHubConfig config, LvFrameBus& bus, LvHubOutputs outputs, TaskQueue& queue,
             std::shared_ptr<LvListenerFactory> listeners, LvClock clock)
    : config_(std::move(config)),
      bus_(bus),
      outputs_(std::move(outputs)),
      queue_(queue),
      listenerFactory_(std::move(listeners)),
      clock_(std::move(clock)),
      budget_(std::make_shared<LvByteBudget>(config_.limits.budgetBytes)),
      nameOrder_(std::make_unique<NameOrder>(config_.collationLocale)) {}

LvHub::~LvHub() {
    // Moves the peers that are still connected into draining_, so the loop below ends their links
    // too. After an earlier stop() it returns at once and just the leftovers remain.
    stop();
    // Links still sending their bye end now; their reports find no hub.
    auto draining = std::move(draining_);
    for (auto& [id, link] : draining) {
        link->setHandlers({});
        link->close(std::nullopt);
    }
}

// ---- Start and stop ----

void LvHub::start(std::function<void(std::optional<LvFailure>)> done) {
    // A hub starts once: after stop(), during a pending start or with listeners in place the call
    // fails at once. On the other paths done is kept in startDone_ and answered by finishStart.
    if (stopped_ || startDone_ || !listeners_.empty()) {
        done(LvFailure{"E_LV_NETWORK", "Hub se nepodařilo spustit"});
        return;
    }
    const auto txt = lvHubTXTRecord(config_.documentId, config_.salt);
    // Either transport may fail to be created; the hub goes on with the other one and gives up
    // when neither exists.
    for (auto transport : {LvTransport::quic, LvTransport::tcp}) {
        LvListenerSpec spec;
        spec.transport = transport;
        spec.serviceName = config_.hubId;
        spec.serviceType = std::string(transport == LvTransport::quic ? kLvServiceTypeQuic : kLvServiceTypeTcp);
        spec.domain = std::string(kLvServiceDomain);
        spec.txt = txt;
        LvListener::Handlers handlers;
        auto weak = weakFactory_.getWeakPtr();
        handlers.onState = [weak, transport](const LvListenerEvent& event) {
            if (auto* hub = weak.get()) hub->handleListenerState(event, transport);
        };
        handlers.onConnection = [weak, transport](std::unique_ptr<LvIncomingConnection> connection) {
            // A connection that arrives after the hub is gone would have no owner, so it is
            // cancelled here.
            if (auto* hub = weak.get())
                hub->acceptConnection(std::move(connection), transport);
            else if (connection)
                connection->cancel();
        };
        auto listener = listenerFactory_->create(spec, queue_, std::move(handlers));
        if (!listener) {
            hubLog().error("Live View: listener ", lvTransportText(transport), " nejde vytvořit: ", listener.error());
            continue;
        }
        listeners_.push_back(std::move(listener).value());
    }
    if (listeners_.empty()) {
        done(LvFailure{"E_LV_NETWORK", "Hub se nepodařilo spustit"});
        return;
    }
    // The budget knows its holders by link id; evictForBudget translates that to a peer.
    budget_->setEvictor([weak = weakFactory_.getWeakPtr()](const std::string& holder) {
        if (auto* hub = weak.get()) hub->evictForBudget(holder);
    });
    startTimer();
    auto weak = weakFactory_.getWeakPtr();
    TaskQueue* queue = &queue_;
    // The handlers may be called from outside the queue, so they do no more than post. The weak
    // pointer is read inside the posted task, where it cannot race with work on the hub.
    bus_.setHandlers(
        [weak, queue](std::uint32_t camera, std::optional<LvLayer> layer) {
            queue->post([weak, camera, layer] {
                if (auto* hub = weak.get()) hub->localSubscriptionChanged(camera, layer);
            });
        },
        [weak, queue](std::uint32_t camera, LvLayer layer) {
            queue->post([weak, camera, layer] {
                if (auto* hub = weak.get()) hub->localKeyframeNeeded(camera, layer);
            });
        });
    // Picks up subscriptions made on the bus before the start. The handlers are installed first,
    // so a change between the two steps is not missed.
    for (const auto& [camera, layer] : bus_.aggregateSnapshot()) applyEffects(fanOut_.subscribe(kLocal, camera, layer));
    // Stored before any listener starts, so that a state reported from within start() already
    // finds it. All listeners are in listeners_ by then too, which the failure count in
    // handleListenerState relies on.
    startDone_ = std::move(done);
    for (auto& listener : listeners_) listener->start();
    // Covers listeners that stay in the waiting state and report neither success nor failure.
    startTimeout_ = queue_.postDelayed(5.0, [weak] {
        if (auto* hub = weak.get()) {
            if (hub->startDone_) hub->finishStart(LvFailure{"E_LV_NETWORK", "Hub se nepodařilo spustit včas"});
        }
    });
}

void LvHub::finishStart(std::optional<LvFailure> result) {
    // The callback is taken out before anything else runs, so done is called once even if a
    // listener report, the timeout and stop() all lead here. On success the first state is
    // published before the caller hears of it.
    auto done = std::exchange(startDone_, nullptr);
    startTimeout_.cancel();
    if (!done) return;
    if (!result) publishState();
    done(std::move(result));
}

void LvHub::handleListenerState(const LvListenerEvent& event, LvTransport transport) {
    switch (event.state) {
    case LvListenerState::failed:
        hubLog().error("Live View: listener ", lvTransportText(transport), " selhal: ", event.error);
        // One failed listener is just logged while another may still work. With two listeners the
        // second failure is the one reported, with a single listener the first. Failures after a
        // successful start count as well and then reach onError alone.
        ++startFailures_;
        if (startFailures_ >= listeners_.size()) {
            const auto failure = lvListenerFailure(event.error);
            if (startDone_) finishStart(failure);
            outputs_.onError(failure);
        }
        break;
    case LvListenerState::ready:
        listenerReady_ = true;
        hubLog().notice("Live View: hub poslouchá (", lvTransportText(transport), ")");
        // The first listener that is ready completes the start; for the second one startDone_ is
        // already empty.
        if (startDone_) finishStart(std::nullopt);
        break;
    default: // waiting: bind and mDNS errors recover or fail on their own
        break;
    }
}

void LvHub::stop() {
    if (stopped_) return;
    // Set first, because the steps below can call back into the hub, and many of its methods test
    // this flag to do nothing.
    stopped_ = true;
    timer_.cancel();
    for (auto& listener : listeners_) listener->cancel();
    listeners_.clear();
    auto bye = lvEncodeJSON(LvMessageType::bye, LvBye{"E_LV_NETWORK", "Hub skončil"});
    // The peers go before their links close: the close reports find nobody and send no roster.
    auto peers = std::move(peers_);
    peers_.clear();
    // draining_ keeps each link alive while its bye is being sent, until peerClosed drops it by
    // link id. All links are entered before the first one is closed, so an early close report
    // finds its entry.
    for (auto& [id, peer] : peers) draining_[peer.link->id()] = peer.link;
    for (auto& [id, peer] : peers) {
        if (bye)
            peer.link->closeAfterSending(*bye, std::nullopt);
        else
            peer.link->close(std::nullopt);
    }
    cameras_.clear();
    attached_.clear();
    fanOut_ = LvFanOut{};
    throttle_.clear();
    deferredKeyframes_.clear();
    localCameraId_.reset();
    bus_.setHandlers(nullptr, nullptr);
    budget_->setEvictor(nullptr);
    // A start that is still pending gets its answer here, otherwise its caller would wait for
    // nothing.
    if (startDone_) finishStart(LvFailure{"E_LV_NETWORK", "Hub byl zastaven"});
}

// ---- Intake and admission ----

void LvHub::acceptConnection(std::unique_ptr<LvIncomingConnection> connection, LvTransport /*transport*/) {
    // The address is tested before admitConnection, since that may close a waiting peer to make
    // room, and a connection that is refused anyway must not cost another its place.
    if (!connection) return;
    // Both transports: a QUIC peer off the local network is as unwelcome as a TCP one.
    if (auto host = connection->remoteHost();
        host && !lvIsLocalHost(lvHostFromText(*host), listenerFactory_->localIPv6Addresses())) {
        connection->cancel();
        return;
    }
    if (!admitConnection()) {
        connection->cancel();
        return;
    }
    auto link = connection->makeLink(budget_, queue_);
    if (!link) return;
    adopt(std::move(link));
}

// Makes room for one more connection. Below both limits nothing has to go. Otherwise the longest
// connected peer in awaitingOpen is closed, or failing that the one in awaitingHello: with two
// waiting since 10 and 20, the one from 10 goes. Active peers are not touched, so a hub full of
// them refuses the newcomer.
bool LvHub::admitConnection() {
    if (stopped_) return false;
    std::int64_t unauthenticated = 0;
    for (const auto& [id, peer] : peers_)
        if (peer.phase != PeerPhase::active) ++unauthenticated;
    if (unauthenticated < config_.limits.maxUnauthenticated &&
        static_cast<std::int64_t>(peers_.size()) < config_.limits.maxPeers)
        return true;
    const Peer* victim = nullptr;
    for (auto phase : {PeerPhase::awaitingOpen, PeerPhase::awaitingHello}) {
        for (const auto& [id, peer] : peers_)
            if (peer.phase == phase && (!victim || peer.connectedAt < victim->connectedAt)) victim = &peer;
        if (victim) break;
    }
    if (!victim) return false;
    // The id and the link are copied out because victim points into peers_ and dangles after the
    // erase.
    const std::string victimId = victim->peerId;
    auto link = victim->link;
    // Removed first, so its close report finds nothing to do.
    linkToPeer_.erase(link->id());
    lastBytes_.erase(victimId);
    // The link takes its drop counter with it; adding it to the base keeps the published total
    // from falling.
    droppedBase_ += link->droppedFrames();
    peers_.erase(victimId);
    queue_.post([link] {}); // released after this call's stack, not inside its own close
    link->close(LvFailure{"E_LV_NETWORK", "Uvolněno pro další spojení"});
    return true;
}

// Enters a new link as a peer in awaitingOpen, with frames switched off until its hello is
// accepted. connectedAt stays as it is and tells who is oldest, phaseSince restarts with each
// phase for the timeouts in onTick, and admission orders the roster among equal names.
std::string LvHub::adopt(std::shared_ptr<LvLink> link) {
    std::string peerId;
    do {
        peerId = lvRandomHexId().substr(0, 10);
    } while (peers_.count(peerId) > 0); // a drawn id already in use is drawn again
    const auto now = clock_.nanos();
    Peer peer;
    peer.peerId = peerId;
    peer.link = link;
    peer.connectedAt = now;
    peer.phaseSince = now;
    peer.admission = nextAdmission_++;
    linkToPeer_[link->id()] = peerId;
    link->setAcceptsFrames(false);
    auto weak = weakFactory_.getWeakPtr();
    LvLink::Handlers handlers;
    // The handlers hold ids, not the link: the link owns them, and a shared pointer inside would
    // keep it alive for good. The link id is passed to peerClosed as well because after stop()
    // draining_ is keyed by it.
    handlers.onControlReady = [weak, peerId] {
        if (auto* hub = weak.get()) hub->sendHubHello(peerId);
    };
    handlers.onMessage = [weak, peerId](const LvEnvelope& envelope) {
        if (auto* hub = weak.get()) hub->handleMessage(envelope, peerId);
    };
    handlers.onClosed = [weak, peerId, linkId = link->id()](const std::optional<LvFailure>& failure) {
        if (auto* hub = weak.get()) hub->peerClosed(peerId, linkId, failure);
    };
    link->setHandlers(std::move(handlers));
    peers_.emplace(peerId, std::move(peer));
    return peerId;
}

void LvHub::sendHubHello(const std::string& peerId) {
    Peer* peer = findPeer(peerId);
    // A repeated ready report finds the peer in a later phase and does nothing.
    if (!peer || peer->phase != PeerPhase::awaitingOpen) return;
    if (auto host = peer->link->remoteHost()) {
        // Counts the other unadmitted peers from the same host, without this one. At a limit of 3,
        // three others are enough to turn this one away. Active peers do not count, so several
        // devices behind one address can stay connected.
        std::int64_t same = 0;
        for (const auto& [id, other] : peers_)
            if (id != peerId && other.phase != PeerPhase::active && other.link->remoteHost() == host) ++same;
        if (same >= config_.limits.maxUnauthenticatedPerHost) {
            closeWith(peerId, {"E_LV_NETWORK", "Příliš mnoho spojení z jedné adresy"});
            return;
        }
    }
    auto hello = lvEncodeJSON(LvMessageType::hubHello, LvHubHello{2, config_.hubPass});
    if (!hello) {
        closeWith(peerId, {"E_LV_NETWORK", "Průkaz hubu nejde odeslat"});
        return;
    }
    peer->link->sendControl(*hello);
    if ((peer = findPeer(peerId)) == nullptr) return; // the send may have closed it
    // Moves on after the hello has gone out; a client message that arrives before this point is
    // answered as a protocol violation by handleMessage.
    peer->phase = PeerPhase::awaitingHello;
    peer->phaseSince = clock_.nanos();
}

// Frees the data held by one link by closing it without a bye. A holder that no longer belongs to
// a peer is ignored.
void LvHub::evictForBudget(const std::string& linkId) {
    auto it = linkToPeer_.find(linkId);
    if (it == linkToPeer_.end() || !findPeer(it->second)) return;
    hubLog().notice("Live View: rozpočet dat plný, zavírám spojení s největším objemem rozpracovaných dat");
    closeWith(it->second, {"E_LV_NETWORK", "Spojení drželo příliš mnoho nezpracovaných dat"});
}

// Final clean-up for a link, reached through its close report. Links ended by stop() are found in
// draining_, the others in peers_. A peer removed beforehand, as admitConnection does, is not
// found and nothing more happens.
void LvHub::peerClosed(const std::string& peerId, const std::string& linkId, const std::optional<LvFailure>& failure) {
    if (auto drained = draining_.find(linkId); drained != draining_.end()) {
        queue_.post([link = std::move(drained->second)] {});
        draining_.erase(drained);
    }
    auto it = peers_.find(peerId);
    if (it == peers_.end()) return;
    // Moved out and erased first, so the steps below no longer see this peer: removeCamera skips
    // its link and the roster goes out without it.
    Peer peer = std::move(it->second);
    peers_.erase(it);
    linkToPeer_.erase(peer.link->id());
    lastBytes_.erase(peerId);
    droppedBase_ += peer.link->droppedFrames();
    // The link is inside its own close: it is released once that has returned.
    queue_.post([link = std::move(peer.link)] {});
    if (failure && peer.phase == PeerPhase::active) hubLog().notice("Live View: peer odpojen (", failure->code, ")");
    if (peer.cameraId) removeCamera(*peer.cameraId);
    // The departure may lower the demand on the cameras this peer was watching; the effects pass
    // that on to their sources.
    applyEffects(fanOut_.removeSubscriber(peerId));
    rosterDirty_ = true;
    broadcastRoster(true);
}

// ---- Ending peers ----

LvHub::Peer* LvHub::findPeer(const std::string& peerId) {
    auto it = peers_.find(peerId);
    return it == peers_.end() ? nullptr : &it->second;
}

// Ends a peer with a bye that carries the reason. It stays in peers_ until its link reports the
// close, and meanwhile leaving takes it out of the camera, viewer and identity counts. The link is
// copied because closing may remove the peer during the call.
void LvHub::refuse(const std::string& peerId, const LvFailure& failure) {
    Peer* peer = findPeer(peerId);
    if (!peer) return;
    peer->leaving = true;
    auto link = peer->link;
    auto bye = lvEncodeJSON(LvMessageType::bye, LvBye{failure.code, failure.message});
    if (bye)
        link->closeAfterSending(*bye, failure);
    else
        link->close(failure);
}

// For a peer that said bye itself: no answer is sent and no failure is recorded.
void LvHub::closeQuietly(const std::string& peerId) {
    if (Peer* peer = findPeer(peerId)) {
        auto link = peer->link;
        link->close(std::nullopt);
    }
}

void LvHub::closeWith(const std::string& peerId, const LvFailure& failure) {
    if (Peer* peer = findPeer(peerId)) {
        auto link = peer->link;
        link->close(failure);
    }
}

void LvHub::protocolViolation(const std::string& peerId) { refuse(peerId, kProtocolViolation); }
void LvHub::badMessage(const std::string& peerId) { refuse(peerId, kBadMessage); }

// A peer that has gone is skipped silently. Callers can therefore collect ids first and send in a
// loop, even if one of the sends removes a later peer.
void LvHub::sendControl(const std::string& peerId, std::span<const std::uint8_t> message) {
    if (Peer* peer = findPeer(peerId)) {
        auto link = peer->link;
        link->sendControl(message);
    }
}

// ---- Messages ----

void LvHub::handleMessage(const LvEnvelope& envelope, const std::string& peerId) {
    // The phase decides what a peer may say. Before the hub's hello nothing is accepted, after it
    // just a client hello or a bye, and the full set of messages once the peer is active.
    Peer* peer = findPeer(peerId);
    if (!peer) return;
    switch (peer->phase) {
    case PeerPhase::active: handleActiveMessage(envelope, peerId); break;
    case PeerPhase::awaitingHello:
        if (envelope.type == LvMessageType::bye)
            closeQuietly(peerId);
        else if (envelope.type == LvMessageType::clientHello)
            handleClientHello(envelope, peerId);
        else
            protocolViolation(peerId);
        break;
    case PeerPhase::awaitingOpen: protocolViolation(peerId); break;
    }
}

// Admits a client or refuses it with a reason. Form, version, pass, bans, role and capacity are
// tested in that order, and the peer itself is changed after the last refusal on those grounds, so
// a refused client does not become active or own a camera.
void LvHub::handleClientHello(const LvEnvelope& envelope, const std::string& peerId) {
    auto hello = lvDecodeJSON<LvClientHello>(envelope);
    if (!hello) return refuse(peerId, kBadHello);
    if (hello->proto != 2)
        return refuse(peerId, {"E_LV_NETWORK", "Nepodporovaná verze Live View, aktualizuj aplikaci"});
    if (!lvIsUUIDString(hello->deviceId)) return refuse(peerId, kBadHello);

    Peer* peer = findPeer(peerId);
    auto claims = config_.verifier.verifyClientPass(hello->pass, config_.projectId, clock_.unixSeconds());
    if (claims) {
        // The pass must be bound to the certificate of this very connection: a copied pass is refused.
        auto fingerprint = peer->link->peerFingerprint();
        if (!fingerprint || !lvConstantTimeEqual(*fingerprint, claims->deviceFingerprint))
            claims = unexpected(LvPassError::wrongDevice);
    }
    if (!claims) {
        // The log gets the exact reason. The client hears of expiry, which it can do something
        // about, and otherwise a general text.
        hubLog().notice("Live View: odmítnutý průkaz klienta (", lvCaseName(claims.error()), ")");
        return refuse(peerId, claims.error() == LvPassError::expired
                                  ? kPassExpired
                                  : LvFailure{"E_LV_PASS_INVALID", "Průkaz Live View neplatí"});
    }
    // Must stay ahead of the test for kicked users: revoking puts a user in both sets, and in the
    // other order the client would be told of a kick instead of the lost access.
    if (revokedUsers_.count(claims->userId) > 0) return refuse(peerId, kPassRevoked);
    if (kickedUsers_.count(claims->userId) > 0)
        return refuse(peerId, {"E_LV_KICKED", "Správce hubu tě z tohoto vysílání odpojil"});
    const bool sender = hello->sender.has_value();
    // A user blocked from sending can still come in without a sender part and watch.
    if (sender && (claims->role != LvPassRole::editor || sendBlockedUsers_.count(claims->userId) > 0))
        return refuse(peerId, {"E_LV_NOT_ALLOWED", "Vysílat mohou jen správci a editoři Live View."});

    // Identity limit: the oldest connections of this user on this device give way.
    std::vector<const Peer*> same;
    for (const auto& [id, other] : peers_)
        if (other.phase == PeerPhase::active && !other.leaving && other.claims &&
            other.claims->userId == claims->userId && other.claims->deviceFingerprint == claims->deviceFingerprint)
            same.push_back(&other);
    if (static_cast<std::int64_t>(same.size()) >= config_.limits.maxPerIdentity) {
        std::stable_sort(same.begin(), same.end(),
                         [](const Peer* a, const Peer* b) { return a->connectedAt < b->connectedAt; });
        // Frees one place beyond the limit for the newcomer: with a limit of 2 and two connections
        // present, 2 - 2 + 1 = 1 gives way.
        const auto count =
            static_cast<std::size_t>(static_cast<std::int64_t>(same.size()) - config_.limits.maxPerIdentity + 1);
        // The ids are copied before the first refusal, because ending a peer can remove entries
        // from peers_ and leave the pointers in same dangling.
        std::vector<std::string> old;
        for (std::size_t i = 0; i < count; ++i) old.push_back(same[i]->peerId);
        for (const auto& id : old)
            refuse(id, {"E_LV_NETWORK", "Toto zařízení se připojilo znovu, staré spojení končí"});
    }
    if ((peer = findPeer(peerId)) == nullptr) return;

    if (sender) {
        // Tested after old connections have given way. Their cameras stopped counting when refuse
        // marked them as leaving, so a sender that reconnects is not shut out by its own previous
        // camera.
        if (static_cast<std::int64_t>(countedCameras()) >= config_.limits.maxCameras)
            return refuse(peerId, LvFailure::hubFull());
    } else {
        // A viewer is an active peer without a camera. The newcomer is still in awaitingHello and
        // does not count itself.
        std::int64_t viewers = 0;
        for (const auto& [id, other] : peers_)
            if (other.phase == PeerPhase::active && !other.leaving && !other.cameraId) ++viewers;
        if (viewers >= config_.limits.maxViewers) return refuse(peerId, LvFailure::hubFull());
    }

    peer->claims = *claims;
    peer->deviceId = hello->deviceId;
    // Lower case makes one device look the same in the roster however its UUID was written. The
    // unsigned char matters, as std::tolower is undefined for negative values.
    std::transform(peer->deviceId.begin(), peer->deviceId.end(), peer->deviceId.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    peer->phase = PeerPhase::active;
    peer->phaseSince = clock_.nanos();
    auto link = peer->link;
    // routeFrame treats a link that is not authenticated as dropping, so this must be done before
    // frames can flow to a viewer.
    link->markAuthenticated();
    if (sender) {
        link->setAcceptsFrames(true);
        link->setMaxInboundStreams(config_.limits.senderInboundStreams);
        Camera camera;
        camera.peerId = peerId;
        camera.claims = *claims;
        camera.deviceId = peer->deviceId;
        camera.sourceKind = sourceKindOf(hello->sender->sourceKind);
        camera.label = lvSanitizeText(hello->sender->label, 80);
        // Registered before the welcome is built, since the welcome tells the sender its camera
        // id, which it has to put in each frame.
        peer->cameraId = addCamera(std::move(camera));
    } else {
        link->setAcceptsFrames(false);
        link->setMaxInboundStreams(config_.limits.viewerInboundStreams);
    }
    const auto cameraId = peer->cameraId;
    auto welcome =
        lvEncodeJSON(LvMessageType::welcome, LvWelcome{peerId, config_.hubName, cameraId, config_.identityPass});
    if (!welcome) return refuse(peerId, {"E_LV_NETWORK", "Uvítání nejde odeslat"});
    link->sendControl(*welcome);
    hubLog().notice("Live View: připojen ", roleText(claims->role), " (", sender ? "vysílač" : "divák", ")");
    // Sent after the welcome, so the new peer knows its own id before it receives a roster that
    // contains it.
    rosterDirty_ = true;
    broadcastRoster(true);
}

void LvHub::handleActiveMessage(const LvEnvelope& envelope, const std::string& peerId) {
    switch (envelope.type) {
    case LvMessageType::subscribe: {
        auto body = envelope.decodeCameraLayer();
        if (!body) return badMessage(peerId);
        const auto [camera, layer] = *body;
        // Subscribing to an unknown camera is ignored and not punished, because the camera may
        // have left while the message was under way. A message without a layer goes on, so
        // unsubscribing works in that case too.
        if (layer && cameras_.count(camera) == 0) return;
        // Read before subscribe changes it. When the viewer gives up the camera entirely, this is
        // the stream to close; a change to another layer closes nothing here.
        std::optional<LvLayer> oldTarget;
        if (auto sub = fanOut_.subscription(camera, peerId)) oldTarget = sub->target;
        applyEffects(fanOut_.subscribe(peerId, camera, layer));
        if (oldTarget && !layer)
            if (Peer* peer = findPeer(peerId)) {
                auto link = peer->link;
                link->closeMediaStream(camera, *oldTarget);
            }
        rosterDirty_ = true;
        return;
    }
    case LvMessageType::keyframeRequest: {
        auto body = envelope.decodeCameraLayer();
        if (!body) return badMessage(peerId);
        // The layer in the body is checked but not used: fanOut_ is asked by subscriber and
        // camera.
        applyEffects(fanOut_.needsKeyframe(peerId, body->first));
        return;
    }
    case LvMessageType::ping: {
        if (!envelope.decodeTimestamp()) return badMessage(peerId);
        // The body goes back as it came, since the sender of the ping recognises its own timestamp
        // in it.
        sendControl(peerId, LvEnvelope::encode(LvMessageType::pong, envelope.body));
        return;
    }
    case LvMessageType::pong: {
        auto value = envelope.decodeTimestamp();
        if (!value) return badMessage(peerId);
        Peer* peer = findPeer(peerId);
        if (!peer) return;
        // An answer to any ping since the first unanswered one shows the peer still reads.
        if (peer->unansweredSince && *value >= *peer->unansweredSince && *value <= clock_.nanos())
            peer->unansweredSince.reset();
        // Round-trip time is taken from the latest ping alone: sent at 1,000,000,000 ns and
        // answered at 1,025,000,000 ns, it is 25 ms. A late answer to an earlier ping shows that
        // the peer is alive but does not match here.
        if (peer->pingSentAt == *value) {
            peer->rttMs = static_cast<double>(clock_.nanos() - *value) / 1e6;
            peer->pingSentAt.reset();
        }
        return;
    }
    case LvMessageType::senderInfo: {
        Peer* peer = findPeer(peerId);
        // From a peer without a camera the message has nothing to describe and is ignored.
        if (!peer || !peer->cameraId) return;
        auto camera = cameras_.find(*peer->cameraId);
        if (camera == cameras_.end()) return;
        auto info = lvDecodeJSON<LvSenderInfo>(envelope);
        if (!info) return badMessage(peerId);
        clampInfo(camera->second, *info);
        rosterDirty_ = true;
        return;
    }
    case LvMessageType::bye: return closeQuietly(peerId);
    case LvMessageType::frame: return handleSenderFrame(envelope, peerId);
    default: return protocolViolation(peerId);
    }
}

void LvHub::handleSenderFrame(const LvEnvelope& envelope, const std::string& peerId) {
    auto header = LvFrame::decodeHeader(envelope.body);
    if (!header) return badMessage(peerId);
    Peer* peer = findPeer(peerId);
    // A sender may write to the one camera it was given in its welcome. Without this test it could
    // put frames into someone else's picture.
    if (!peer || !peer->cameraId || *peer->cameraId != header->camera)
        return refuse(peerId, {"E_LV_NETWORK", "Vysílač poslal rámec cizí kamery"});
    // A frame every viewer would refuse is stopped here, at its sender.
    if (!lvCheckFrameBody(envelope.body)) return badMessage(peerId);
    // The received bytes are forwarded as they are, without encoding them again. The null frame
    // tells routeFrame to decode on its own if a local viewer needs it.
    routeFrame(header->camera, header->layer, header->isKeyframe, envelope.raw, nullptr);
}

// ---- Kick ----

Expected<void, LvFailure> LvHub::kickPeer(const std::string& peerId, LvKickMode mode) {
    Peer* peer = findPeer(peerId);
    if (!peer) return unexpected(LvFailure{"E_LV_NETWORK", "Tento člověk už není připojený"});
    // The bans are kept by user, so they also meet the user's next connection in
    // handleClientHello. Revoking enters both sets, blocking just the one for senders. A peer that
    // has not shown a pass has no user to remember and is merely disconnected.
    if (peer->claims) {
        const auto& user = peer->claims->userId;
        if (mode == LvKickMode::kick || mode == LvKickMode::revoke) kickedUsers_.insert(user);
        if (mode == LvKickMode::revoke) revokedUsers_.insert(user);
        if (mode == LvKickMode::blockSending) sendBlockedUsers_.insert(user);
    }
    LvBye body;
    switch (mode) {
    case LvKickMode::kick: body = {"E_LV_KICKED", "Správce hubu tě odpojil"}; break;
    case LvKickMode::revoke: body = {kPassRevoked.code, kPassRevoked.message}; break;
    case LvKickMode::blockSending:
        body = {"E_LV_NOT_ALLOWED", "Vysílat do tohoto hubu už nesmíš, dívat se můžeš dál"};
        break;
    }
    peer->leaving = true;
    auto link = peer->link;
    // Sent as a kick, not a bye, and closed without a failure, because this end is intended.
    if (auto kick = lvEncodeJSON(LvMessageType::kick, body))
        link->closeAfterSending(*kick, std::nullopt);
    else
        link->close(std::nullopt);
    return {};
}

// ---- Cameras ----

std::size_t LvHub::countedCameras() const {
    // A camera stays in cameras_ until its link has closed, but stops counting once its peer is
    // leaving, so its place is free at once. The app's own and attached cameras have no peer and
    // count as long as they exist.
    std::size_t n = 0;
    for (const auto& [id, camera] : cameras_) {
        if (camera.peerId == kSelf || camera.peerId == kAttached) {
            ++n;
        } else if (auto peer = peers_.find(camera.peerId); peer != peers_.end() && !peer->second.leaving) {
            ++n;
        }
    }
    return n;
}

// Ids go up and are not handed out again, so a late frame or subscription for a removed camera
// does not reach a newer one.
std::uint32_t LvHub::addCamera(Camera camera) {
    camera.cameraId = nextCameraId_++;
    camera.demandSince = clock_.nanos();
    const auto id = camera.cameraId;
    cameras_[id] = std::move(camera);
    return id;
}

// localSubscriptionChanged ignores cameras it does not know, so a wish already on the bus is
// applied here, once the camera exists.
void LvHub::subscribeLocal(std::uint32_t camera) {
    if (auto layer = bus_.aggregateLayer(camera)) applyEffects(fanOut_.subscribe(kLocal, camera, layer));
}

Expected<std::uint32_t, LvFailure> LvHub::registerLocalCamera(LvSourceKind kind, const std::string& label) {
    // The app has one camera of its own: a second call returns the same id and leaves kind and
    // label as they were.
    if (localCameraId_) return *localCameraId_;
    if (static_cast<std::int64_t>(countedCameras()) >= config_.limits.maxCameras)
        return unexpected(LvFailure::hubFull());
    Camera camera;
    camera.peerId = std::string(kSelf);
    camera.claims = config_.hubClaims;
    camera.deviceId = config_.deviceId;
    camera.sourceKind = std::string(rawValue(kind));
    camera.label = lvSanitizeText(label, 80);
    const auto id = addCamera(std::move(camera));
    localCameraId_ = id;
    rosterDirty_ = true;
    broadcastRoster(true);
    subscribeLocal(id);
    // Reported even when it is empty. Without a subscriber there is no effect to report it, and
    // the source would not know that it may stay idle.
    outputs_.onLocalDemand(fanOut_.demand(id));
    return id;
}

void LvHub::unregisterLocalCamera() {
    if (!localCameraId_) return;
    const auto id = *localCameraId_;
    // Cleared first, so frames of this camera still waiting in the queue are discarded by
    // routeOwnFrame.
    localCameraId_.reset();
    removeCamera(id);
    broadcastRoster(true);
}

Expected<std::uint32_t, LvFailure> LvHub::attachCamera(LvSourceKind kind, const std::string& label,
                                                       const std::string& sourceKey, LvAttachedSink sink) {
    if (stopped_) return unexpected(LvFailure{"E_LV_NETWORK", "Hub neběží"});
    if (static_cast<std::int64_t>(countedCameras()) >= config_.limits.maxCameras)
        return unexpected(LvFailure::hubFull());
    Camera camera;
    camera.peerId = std::string(kAttached);
    camera.claims = config_.hubClaims;
    camera.deviceId = config_.deviceId;
    camera.sourceKind = std::string(rawValue(kind));
    camera.label = lvSanitizeText(label, 80);
    camera.sourceKey = firstCharacters(sourceKey, 64);
    const auto id = addCamera(std::move(camera));
    // The sink has to be in place before subscribeLocal, whose effects look it up to report
    // demand.
    attached_[id] = std::move(sink);
    rosterDirty_ = true;
    broadcastRoster(true);
    subscribeLocal(id);
    // Looked up again, because a callback during the calls above may have detached the camera.
    if (auto it = attached_.find(id); it != attached_.end()) it->second.onDemand(fanOut_.demand(id));
    return id;
}

void LvHub::detachCamera(std::uint32_t camera) {
    // Just ids in attached_ are accepted, so this cannot take away a peer's camera or the app's
    // own. The new roster follows with the next tick.
    if (attached_.erase(camera) == 0) return;
    removeCamera(camera);
}

void LvHub::updateCameraInfo(std::uint32_t camera, const LvSenderInfo& info) {
    auto it = cameras_.find(camera);
    if (it == cameras_.end()) return;
    clampInfo(it->second, info);
    rosterDirty_ = true;
}

// Clears what is kept per camera and closes both layers of its stream on the viewers' links. It
// sends no roster itself: callers force one or leave it to the tick.
void LvHub::removeCamera(std::uint32_t camera) {
    cameras_.erase(camera);
    fanOut_.removeCamera(camera);
    throttle_.forget(camera);
    deferredKeyframes_.erase(LvMediaKey{camera, LvLayer::preview});
    deferredKeyframes_.erase(LvMediaKey{camera, LvLayer::full});
    // The links are copied out first, as closing a stream may change peers_ while it is being
    // walked.
    std::vector<std::shared_ptr<LvLink>> links;
    for (const auto& [id, peer] : peers_) links.push_back(peer.link);
    for (const auto& link : links) {
        link->closeMediaStream(camera, LvLayer::preview);
        link->closeMediaStream(camera, LvLayer::full);
    }
    rosterDirty_ = true;
}

// Callable away from the queue: the frame is copied into the task, so the caller's own may go away
// before the task runs.
void LvHub::sendLocalFrame(const LvFrame& frame) {
    queue_.post([weak = weakFactory_.getWeakPtr(), frame] {
        if (auto* hub = weak.get()) hub->routeOwnFrame(frame, false);
    });
}

void LvHub::sendAttachedFrame(const LvFrame& frame) {
    queue_.post([weak = weakFactory_.getWeakPtr(), frame] {
        if (auto* hub = weak.get()) hub->routeOwnFrame(frame, true);
    });
}

void LvHub::routeOwnFrame(const LvFrame& frame, bool attached) {
    if (stopped_) return;
    // Frames are queued, so the camera may be gone by the time one gets here. An empty
    // localCameraId_ equals no id and drops the frame as well.
    if (attached ? attached_.count(frame.camera) == 0 : localCameraId_ != frame.camera) return;
    auto message = LvEnvelope::frame(frame);
    if (!message) return;
    // The frame is encoded once for all links, and its decoded form goes along so that local
    // viewers need no decoding.
    routeFrame(frame.camera, frame.layer, frame.isKeyframe, LvSharedBytes(std::move(*message)), &frame);
}

// The single path for frames from peers, the app's own camera and attached ones. fanOut_ picks the
// receivers; each is served either through the bus or through its link. A non-null frame is the
// decoded form of message.
void LvHub::routeFrame(std::uint32_t camera, LvLayer layer, bool isKeyframe, const LvSharedBytes& message,
                       const LvFrame* frame) {
    auto record = cameras_.find(camera);
    if (record == cameras_.end()) return;
    record->second.lastFrame = clock_.nanos();
    if (isKeyframe) deferredKeyframes_.erase(LvMediaKey{camera, layer}); // what was held back is answered
    auto [receivers, effects] = fanOut_.route(camera, layer, isKeyframe);
    applyEffects(effects);
    // Filled on first need: a peer's frame is decoded if the app itself is watching, and not at
    // all when it only passes through.
    std::optional<LvFrame> decoded;
    for (const auto& receiver : receivers) {
        if (receiver == kLocal) {
            if (!frame && !decoded) {
                const std::span<const std::uint8_t> bytes(message);
                auto parsed = LvFrame::decode(bytes.subspan(std::min(bytes.size(), kLvEnvelopeHeaderSize)));
                if (!parsed) continue;
                decoded = std::move(parsed).value();
            }
            const LvFrame& local = frame ? *frame : *decoded;
            const auto nanos = clock_.nanos();
            const auto unixMs = clock_.unixMillis();
            // The sinks are collected inside withState but called after it has returned, so one
            // that calls the bus again does not do so from within its state.
            auto sinks =
                bus_.withState([&](LvFrameBus::State& state) { return state.recordFrame(local, nanos, unixMs); });
            for (const auto& sink : sinks) (*sink)(local);
            continue;
        }
        // Looked up for each frame and receiver, because sending to an earlier one may have closed
        // this one.
        Peer* peer = findPeer(receiver);
        if (!peer || peer->phase != PeerPhase::active) continue;
        auto link = peer->link;
        // Every viewer's link gets the same bytes: the one buffer this frame arrived in.
        const bool dropped = link->closed() || link->closing() || !link->authenticated() ||
                             link->sendSharedMedia(message, camera, layer, isKeyframe);
        // A keyframe is asked once when a flow starts dropping, not for every frame it drops:
        // a viewer that stops reading must not make its source send nothing but keyframes.
        const LvMediaKey flow{camera, layer};
        // dropping remembers the flows now losing frames. If frame 2 is dropped and 3 to 5 after
        // it, one keyframe is requested, at frame 2. When frame 6 gets through the flow is
        // cleared, and a drop at frame 7 asks again.
        if (!dropped)
            peer->dropping.erase(flow);
        else if (peer->dropping.insert(flow).second)
            requestSourceKeyframe(camera, layer);
    }
}

// Carries decisions of fanOut_ to the source: a callback for the app's own camera, the sink for an
// attached one, a message for a peer. Effects for a camera that has been removed meanwhile are
// skipped.
void LvHub::applyEffects(const LvFanOutEffects& effects) {
    for (const auto& effect : effects) {
        if (effect.kind == LvFanOutEffect::Kind::requestKeyframe) {
            requestSourceKeyframe(effect.camera, effect.layer);
            continue;
        }
        auto it = cameras_.find(effect.camera);
        if (it == cameras_.end()) continue;
        Camera& camera = it->second;
        // The time restarts when demand goes from nothing to something, not when a layer is added.
        // The roster's camera state is worked out from it and the last frame.
        if (camera.demand.empty() && !effect.demand.empty()) camera.demandSince = clock_.nanos();
        camera.demand = effect.demand;
        if (camera.peerId == kSelf) {
            outputs_.onLocalDemand(effect.demand);
        } else if (camera.peerId == kAttached) {
            if (auto sink = attached_.find(effect.camera); sink != attached_.end())
                sink->second.onDemand(effect.demand);
        } else {
            // Demand travels as one byte of layer bits: preview and full together are 3, nobody
            // watching is 0.
            const std::uint8_t raw = effect.demand.raw();
            sendControl(camera.peerId, LvEnvelope::encode(LvMessageType::layerDemand, std::span(&raw, 1)));
        }
    }
}

void LvHub::requestSourceKeyframe(std::uint32_t camera, LvLayer layer) {
    auto it = cameras_.find(camera);
    if (it == cameras_.end()) return;
    const auto now = clock_.nanos();
    if (!throttle_.allow(camera, layer, now)) {
        // Held back, not lost: a viewer whose drop began just after the last keyframe would
        // otherwise wait for one its source is never asked for.
        const LvMediaKey flow{camera, layer};
        // One timer per camera and layer is enough: further requests during the wait are met by
        // the same keyframe.
        if (deferredKeyframes_.count(flow) != 0) return;
        // The wait comes in nanoseconds and the queue takes seconds: 400,000,000 becomes 0.4.
        const double wait = static_cast<double>(throttle_.waitNanos(camera, layer, now)) / 1e9;
        deferredKeyframes_[flow] = queue_.postDelayed(wait, [weak = weakFactory_.getWeakPtr(), flow] {
            auto* hub = weak.get();
            if (!hub || hub->stopped_) return;
            // Removed before the retry, which would otherwise take this very entry for a pending
            // request and return without asking.
            hub->deferredKeyframes_.erase(flow);
            hub->requestSourceKeyframe(flow.camera, flow.layer);
        });
        return;
    }
    // The source is being asked now, so a request held back for the same flow has no purpose left.
    deferredKeyframes_.erase(LvMediaKey{camera, layer});
    const std::string& source = it->second.peerId;
    if (source == kSelf) {
        outputs_.onLocalKeyframe(layer);
    } else if (source == kAttached) {
        if (auto sink = attached_.find(camera); sink != attached_.end()) sink->second.onKeyframe(layer);
    } else {
        sendControl(source, LvEnvelope::keyframeRequest(camera, layer));
    }
}

void LvHub::localSubscriptionChanged(std::uint32_t camera, std::optional<LvLayer> layer) {
    // A wish for a camera that does not exist yet is left to subscribeLocal. An empty layer
    // passes, so ending a subscription works after the camera is gone.
    if (stopped_ || (layer && cameras_.count(camera) == 0)) return;
    applyEffects(fanOut_.subscribe(kLocal, camera, layer));
    rosterDirty_ = true;
}

void LvHub::localKeyframeNeeded(std::uint32_t camera, LvLayer) {
    if (stopped_) return;
    applyEffects(fanOut_.needsKeyframe(kLocal, camera));
}

// ---- Timer, roster, state ----

void LvHub::startTimer() {
    timer_ = queue_.postDelayed(0.25, [weak = weakFactory_.getWeakPtr()] {
        if (auto* hub = weak.get()) {
            if (hub->stopped_) return;
            // Armed again before the work is done, so a stop() called from within the tick cancels
            // the new timer and not the one that has already fired.
            hub->startTimer();
            hub->onTick();
        }
    });
}

// The ids are copied, because closing a peer changes peers_. Each tick checks timeouts and roster,
// every fourth sends pings and statistics, about once a second, and every twentieth checks the
// passes, about every 5 seconds.
void LvHub::onTick() {
    if (stopped_) return;
    ++tick_;
    const auto now = clock_.nanos();
    std::vector<std::string> ids;
    for (const auto& [id, peer] : peers_) ids.push_back(id);
    for (const auto& id : ids) {
        Peer* peer = findPeer(id);
        if (!peer) continue;
        // Gives 0 when phaseSince is not in the past, where a plain unsigned subtraction would
        // wrap to a huge age and close the peer.
        const auto age = now > peer->phaseSince ? now - peer->phaseSince : 0;
        switch (peer->phase) {
        case PeerPhase::awaitingOpen:
            if (age > config_.limits.openTimeoutNanos) closeWith(id, {"E_LV_NETWORK", "Ověření nedoběhlo včas"});
            break;
        case PeerPhase::awaitingHello:
            if (age > config_.limits.helloTimeoutNanos) closeWith(id, {"E_LV_NETWORK", "Ověření nedoběhlo včas"});
            break;
        case PeerPhase::active:
            // A leaving peer already has its bye on the way; sending another would cut its grace.
            if (peer->leaving) break;
            // Input that has got stuck is answered with a bye. A peer that no longer answers pings
            // is closed directly.
            if (peer->link->hasStalledInput(now, config_.limits.stalledInputNanos, config_.limits.partialMaxAgeNanos))
                refuse(id, {"E_LV_NETWORK", "Nedokončená data se zasekla"});
            else if (peer->unansweredSince && now - *peer->unansweredSince > config_.limits.pongTimeoutNanos)
                closeWith(id, {"E_LV_NETWORK", "Protistrana přestala odpovídat"});
            break;
        }
    }
    if (tick_ % 20 == 0) checkPassExpiry();
    if (tick_ % 4 == 0) {
        ids.clear();
        for (const auto& [id, peer] : peers_)
            if (peer.phase == PeerPhase::active) ids.push_back(id);
        const auto ping = LvEnvelope::ping(now);
        for (const auto& id : ids) {
            Peer* peer = findPeer(id);
            if (!peer) continue;
            // pingSentAt moves with each ping, unansweredSince stays at the first one without an
            // answer. After pings at 10, 11 and 12 s with no pong they are 12 and 10, and the pong
            // timeout runs from 10.
            peer->pingSentAt = now;
            if (!peer->unansweredSince) peer->unansweredSince = now;
            sendControl(id, ping);
        }
    }
    // Collects the changes of a quarter second into one roster. It also catches camera states that
    // change by the passing of time alone.
    broadcastRoster(false);
    if (tick_ % 4 == 0) publishState();
}

// Passes are checked at the hello, but a connection can outlive them. Peers get 300 seconds of
// grace: a pass that expires at 1000 is refused from 1301 on.
void LvHub::checkPassExpiry() {
    const auto now = clock_.unixSeconds();
    std::vector<std::string> expired;
    for (const auto& [id, peer] : peers_)
        if (peer.phase == PeerPhase::active && !peer.leaving && peer.claims && peer.claims->expiresAt + 300 < now)
            expired.push_back(id);
    for (const auto& id : expired) refuse(id, kPassExpired);
    // The earlier of the hub's two expiry times counts. The app is told once and those already
    // connected stay.
    const auto own = std::min(config_.hubPassClaims.expiresAt, config_.hubClaims.expiresAt);
    if (!ownPassExpiredReported_ && own + 300 < now) {
        ownPassExpiredReported_ = true;
        outputs_.onError({"E_LV_PASS_EXPIRED",
                          "Průkaz hubu vypršel, noví lidé se nepřipojí. Připoj hub k internetu a spusť ho znovu."});
    }
}

LvRoster LvHub::buildRoster() {
    LvRoster roster;
    const auto now = clock_.nanos();
    for (const auto& [id, camera] : cameras_) {
        LvRosterCamera c;
        c.cameraId = id;
        c.peerId = camera.peerId;
        c.userId = camera.claims.userId;
        c.deviceId = camera.deviceId;
        c.name = camera.claims.name;
        c.title = camera.claims.title;
        c.avatar = camera.claims.avatar;
        c.sourceKind = camera.sourceKind;
        c.sourceKey = camera.sourceKey;
        c.label = camera.label;
        const LvTileTiming timing{!fanOut_.demand(id).empty(), camera.sourceOk, camera.demandSince, camera.lastFrame};
        c.state = std::string(rawValue(lvTileState(timing, now)));
        c.viewers = static_cast<std::int64_t>(fanOut_.subscriberCount(id));
        c.width = camera.width;
        c.height = camera.height;
        c.fps = camera.fps;
        roster.cameras.push_back(std::move(c));
    }
    std::vector<const Peer*> listed;
    for (const auto& [id, peer] : peers_)
        if (peer.phase == PeerPhase::active && peer.claims) listed.push_back(&peer);
    // Two sorts, the second stable: by admission, then by name. "Eva" with 4, "Adam" with 7 and
    // "Eva" with 2 end as Adam 7, Eva 2, Eva 4. The fixed order also matters to broadcastRoster,
    // which would take a mere reshuffle for a change.
    std::sort(listed.begin(), listed.end(), [](const Peer* a, const Peer* b) { return a->admission < b->admission; });
    std::stable_sort(listed.begin(), listed.end(), [this](const Peer* a, const Peer* b) {
        return nameOrder_->before(a->claims->name, b->claims->name);
    });
    for (const Peer* peer : listed) {
        LvRosterPeer p;
        p.peerId = peer->peerId;
        p.userId = peer->claims->userId;
        p.deviceId = peer->deviceId;
        p.name = peer->claims->name;
        p.title = peer->claims->title;
        p.avatar = peer->claims->avatar;
        p.role = std::string(roleText(peer->claims->role));
        p.kind = peer->cameraId ? "sender" : "viewer";
        roster.peers.push_back(std::move(p));
    }
    return roster;
}

// Without force, a roster equal to the last one is not sent again. Joins and departures force it,
// so that they are reported without waiting for the next tick.
void LvHub::broadcastRoster(bool force) {
    if (stopped_) return;
    auto roster = buildRoster();
    if (!force && lastRoster_ && *lastRoster_ == roster) {
        rosterDirty_ = false;
        return;
    }
    rosterDirty_ = false;
    // Stored before sending, because a send may close a peer and so start another broadcast from
    // inside this one.
    lastRoster_ = roster;
    if (auto message = lvEncodeJSON(LvMessageType::roster, roster)) {
        std::vector<std::string> ids;
        for (const auto& [id, peer] : peers_)
            if (peer.phase == PeerPhase::active) ids.push_back(id);
        for (const auto& id : ids) sendControl(id, *message);
    }
    publishState();
}

// Links count bytes from their beginning, while the rates need the growth since the last call, so
// lastBytes_ keeps in and out per peer. If in goes from 1000 to 1500, down grows by 500. A new
// peer starts from 0 and adds all it has moved so far.
void LvHub::publishState() {
    const auto now = clock_.nanos();
    std::int64_t up = 0;
    std::int64_t down = 0;
    std::int64_t dropped = droppedBase_;
    std::optional<double> rtt;
    for (const auto& [id, peer] : peers_) {
        const auto in = peer.link->bytesIn();
        const auto out = peer.link->bytesOut();
        auto [last, inserted] = lastBytes_.try_emplace(id, 0, 0);
        up += out - last->second.second;
        down += in - last->second.first;
        last->second = {in, out};
        dropped += peer.link->droppedFrames();
        // The slowest peer is shown, as an average would hide one bad connection.
        if (peer.rttMs && (!rtt || *peer.rttMs > *rtt)) rtt = peer.rttMs;
    }
    localUp_.add(up, now);
    localDown_.add(down, now);
    LvHubState state;
    state.hubId = config_.hubId;
    state.hubName = config_.hubName;
    state.fingerprint = config_.fingerprint;
    // Before the first broadcast there is no stored roster, so one is built for this state.
    const LvRoster roster = lastRoster_ ? *lastRoster_ : buildRoster();
    state.cameras = roster.cameras;
    state.peers = roster.peers;
    // Keeps one decimal: 12.34 becomes 123.4, rounds to 123 and ends as 12.3.
    if (rtt) state.stats.rttMs = std::round(*rtt * 10.0) / 10.0;
    state.stats.upKbps = std::round(localUp_.kbps(now));
    state.stats.downKbps = std::round(localDown_.kbps(now));
    state.stats.droppedFrames = dropped;
    outputs_.onState(state);
}

} // namespace tarn::liveview
