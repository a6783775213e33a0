#pragma once
// Tests only: a link whose network is the test, listeners and incoming
// connections the test drives, and passes signed with a key made per run.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "transport/lv_client.h"
#include "transport/lv_clock.h"
#include "transport/lv_envelope.h"
#include "transport/lv_hub_listener.h"
#include "transport/lv_link.h"
#include "transport/lv_pass.h"
#include "transport/lv_stream_parser.h"

namespace tarn::liveview {

class LvFakeLink final : public LvLink {
public:
    struct Media {
        LvBytes message;
        const std::uint8_t* data = nullptr; // where the sender's bytes were: shared buffers show here
        std::uint32_t camera = 0;
        LvLayer layer = LvLayer::preview;
        bool isKeyframe = false;
    };

    LvFakeLink(LvTransport transport, bool isClient, TaskQueue& queue, std::shared_ptr<LvByteBudget> budget,
               LvClock clock, Handlers handlers = {});

    // What was sent.
    std::vector<LvEnvelope> control;       // sendControl, decoded
    std::optional<LvEnvelope> lastMessage; // closeAfterSending
    std::vector<Media> media;
    std::vector<std::pair<std::uint32_t, LvLayer>> closedMedia;
    std::optional<std::optional<LvFailure>> closedWith; // set once closed

    // The test's side of the network.
    std::optional<std::string> fingerprint;
    std::optional<std::string> host;
    bool controlUp = true;
    bool dropMedia = false;

    void controlReady();
    // One message through the gates a real link's parser applies.
    void receive(const LvEnvelope& envelope);
    void receive(LvMessageType type, std::span<const std::uint8_t> body);
    // Raw bytes through a stream parser, charged to the budget like a real link.
    void receiveBytes(std::span<const std::uint8_t> bytes);
    void peerCloses(std::optional<LvFailure> failure) { close(std::move(failure)); }
    std::vector<LvMessageType> controlTypes() const;

    void sendControl(std::span<const std::uint8_t> message) override;
    bool sendMedia(std::span<const std::uint8_t> message, std::uint32_t camera, LvLayer layer,
                   bool isKeyframe) override;
    void closeMediaStream(std::uint32_t camera, LvLayer layer) override;
    std::optional<std::string> peerFingerprint() const override { return fingerprint; }
    std::optional<std::string> remoteHost() const override { return host; }

protected:
    bool hasControl() const override { return controlUp; }
    void sendLastMessage(std::span<const std::uint8_t> message) override;
    void cancelNetwork() override;
    void parserGatesChanged() override;

private:
    void deliverChecked(const LvEnvelope& envelope);
    LvClock clock_;
    LvStreamParser parser_;
};

class LvFakeIncoming final : public LvIncomingConnection {
public:
    LvFakeIncoming(LvTransport transport, std::optional<std::string> host, std::string fingerprint, LvClock clock)
        : transport_(transport),
          host_(std::move(host)),
          fingerprint_(std::move(fingerprint)),
          clock_(std::move(clock)) {}
    std::optional<std::string> remoteHost() const override { return host_; }
    void cancel() override { *cancelled = true; }
    std::shared_ptr<LvLink> makeLink(std::shared_ptr<LvByteBudget> budget, TaskQueue& queue) override;

    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    std::shared_ptr<std::shared_ptr<LvFakeLink>> made = std::make_shared<std::shared_ptr<LvFakeLink>>();

private:
    LvTransport transport_;
    std::optional<std::string> host_;
    std::string fingerprint_;
    LvClock clock_;
};

class LvFakeListenerFactory final : public LvListenerFactory {
public:
    struct Made {
        LvListenerSpec spec;
        LvListener::Handlers handlers;
        bool started = false;
        bool cancelled = false;
    };
    Expected<std::unique_ptr<LvListener>, std::string> create(const LvListenerSpec& spec, TaskQueue& queue,
                                                              LvListener::Handlers handlers) override;
    std::vector<LvIPv6> localIPv6Addresses() override { return {}; }

    // Transports whose listener cannot be created.
    std::vector<LvTransport> failing;
    std::vector<std::shared_ptr<Made>> made;
};

class LvFakeConnector final : public LvLinkConnector {
public:
    struct Attempt {
        LvEndpoint endpoint;
        LvTransport transport = LvTransport::quic;
        std::optional<std::string> pin;
        std::shared_ptr<LvFakeLink> link;
    };
    explicit LvFakeConnector(LvClock clock, std::string hubFingerprint)
        : clock_(std::move(clock)), fingerprint(std::move(hubFingerprint)) {}
    std::shared_ptr<LvLink> connect(const LvEndpoint& endpoint, LvTransport transport,
                                    const std::optional<std::string>& pinnedFingerprint,
                                    std::shared_ptr<LvByteBudget> budget, TaskQueue& queue,
                                    LvLink::Handlers handlers) override;

    std::vector<Attempt> attempts;

private:
    LvClock clock_;

public:
    std::string fingerprint; // what the hub's certificate shows
};

// Signs passes with a P-256 key made for this run.
class LvTestPassIssuer {
public:
    LvTestPassIssuer();
    ~LvTestPassIssuer();
    LvTestPassIssuer(const LvTestPassIssuer&) = delete;
    LvTestPassIssuer& operator=(const LvTestPassIssuer&) = delete;

    LvPassVerifier verifier() const;
    std::string sign(const Json& payload) const;
    // A user pass: role "editor" or "viewer".
    std::string userPass(const std::string& userId, const std::string& name, const std::string& role,
                         const std::string& fingerprint, std::int64_t issuedAt, std::int64_t lifetime = 3600,
                         const std::string& project = "proj") const;
    std::string hubPass(const std::string& fingerprint, std::int64_t issuedAt, std::int64_t lifetime = 3600,
                        const std::string& project = "proj") const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
    LvPassKeyCoordinates coordinates_;
};

// One issuer of test passes for the whole test run.
const LvTestPassIssuer& issuer();

// A 43-character fingerprint made of one repeated byte.
std::string lvTestFingerprint(std::uint8_t byte);

} // namespace tarn::liveview
