/*
 * Assembles a hub on virtual time with fake listeners, and plays the clients that connect to it.
 * The hub's outputs are appended to the world's vectors for a test to inspect. start() must come
 * before connect() or join(), because those use listener records that exist once the hub has
 * created its listeners. A join then goes through connection, control channel and hello in that
 * order.
 */
#include "transport/lv_hub_world_test_support.h"

#include "transport/lv_json_bodies.h"

namespace tarn::liveview {

LvHubConfig LvHubWorld::config() const {
    // Inside the struct this is the member issuer(), which has a key of its own. Passes from the
    // free issuer() would not verify here.
    const auto& passes = issuer();
    // Pass times follow the virtual clock, so advancing it can expire them.
    const auto now = nowSeconds();
    LvHubConfig c;
    c.verifier = passes.verifier();
    c.hubId = "0123456789abcdef";
    c.projectId = "proj";
    c.documentId = "doc-1";
    c.salt = {1, 2, 3, 4, 5, 6, 7, 8};
    c.hubName = "Stage A";
    c.hubPass = passes.hubPass(lvTestFingerprint(1), now - 10);
    // Claims are read back by verifying the pass just signed, so project and time must suit both
    // calls; the result is dereferenced unchecked.
    c.hubPassClaims = *passes.verifier().verifyHubPass(c.hubPass, "proj", now);
    c.identityPass = passes.userPass("operator", "Operátor", "editor", lvTestFingerprint(1), now - 10);
    c.hubClaims = *passes.verifier().verifyClientPass(c.identityPass, "proj", now);
    c.deviceId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
    c.fingerprint = lvTestFingerprint(1);
    c.collationLocale = locale;
    return c;
}

void LvHubWorld::make(LvHubConfig config) {
    LvHubOutputs outputs;
    // The callbacks hold `this`, so the world must stay in place while the hub lives. The hub is
    // the last member and is destroyed first, before the vectors they fill.
    outputs.onState = [this](const LvHubState& s) { states.push_back(s); };
    outputs.onLocalDemand = [this](LvLayerSet d) { localDemands.push_back(d); };
    outputs.onLocalKeyframe = [this](LvLayer l) { localKeyframes.push_back(l); };
    outputs.onError = [this](const LvFailure& f) { errors.push_back(f); };
    hub = std::make_unique<LvHub>(std::move(config), bus, std::move(outputs), vclock, listeners, clock);
}

void LvHubWorld::start() {
    // A test wanting another configuration calls make(config) first, and that hub is kept.
    if (!hub) make();
    hub->start([this](std::optional<LvFailure> f) { started.push_back(std::move(f)); });
    // Reports the first listener ready on the network's behalf. at(0) throws if the hub created
    // none.
    listeners->made.at(0)->handlers.onState({LvListenerState::ready, {}});
}

LvHubWorld::Client LvHubWorld::connect(const std::string& host, std::uint8_t fingerprintByte, int listener) {
    auto& made = listeners->made.at(static_cast<std::size_t>(listener));
    auto incoming =
        std::make_unique<LvFakeIncoming>(made->spec.transport, host, lvTestFingerprint(fingerprintByte), clock);
    // Both shared slots are copied before the connection is moved away, then read once the hub has
    // answered.
    auto link = incoming->made;
    auto cancelled = incoming->cancelled;
    made->handlers.onConnection(std::move(incoming));
    Client client{*link, {}, cancelled};
    // The hub's peers are searched by link identity; without a match peerId stays empty.
    if (client.link)
        for (const auto& [id, peer] : hub->peers())
            if (peer.link == client.link) client.peerId = id;
    return client;
}

void LvHubWorld::sendHello(LvFakeLink& link, const std::string& pass, bool sender, const std::string& deviceId) {
    LvClientHello hello;
    hello.pass = pass;
    hello.deviceId = deviceId;
    // The offered name has outer spaces and a line break, so the hub receives untidy text.
    if (sender) hello.sender = LvSenderOffer{"external", "  Kamera\n1 "};
    link.receiveBytes(*lvEncodeJSON(LvMessageType::clientHello, hello));
}

LvHubWorld::Client LvHubWorld::join(const std::string& userId, const std::string& name, const std::string& role,
                                    bool sender, std::uint8_t fingerprintByte, const std::string& host) {
    // One byte sets both the link's fingerprint and the one in the pass, so the two agree.
    auto client = connect(host, fingerprintByte);
    client.link->controlReady();
    sendHello(*client.link,
              issuer().userPass(userId, name, role, lvTestFingerprint(fingerprintByte), nowSeconds() - 10), sender);
    return client;
}

} // namespace tarn::liveview
