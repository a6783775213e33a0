#pragma once
// What both transports' links share: a parser per stream, the input
// handling that charges the budget and delivers envelopes, the control-ready
// check and the client's certificate pin.
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/logger.h"
#include "transport/lv_link.h"
#include "transport/lv_stream_parser.h"

namespace tarn::liveview {

const Logger& lvLinkLog();

// A new random UUID, upper-case.
std::string lvNewLinkId();

// The fingerprint recorded by a client link's certificate check.
class LvPeerCertBox {
public:
    std::optional<std::string> value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::string v) {
        std::lock_guard lock(mutex_);
        value_ = std::move(v);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> value_;
};

// A client link's check of the hub's chain: no pin, or the pin equal to the
// leaf's fingerprint; an accepted fingerprint is recorded in `box`.
bool lvCheckPinnedChain(const std::vector<std::span<const std::uint8_t>>& chain,
                        const std::optional<std::string>& pinnedFingerprint, LvPeerCertBox& box);

LvFailure lvNetworkFailure(std::string message);

class LvLinkCore : public LvLink {
protected:
    using LvLink::LvLink;

    static constexpr StreamId kControlStream = 1;

    // Appends a received chunk to the stream's parser and delivers what it
    // completes. False when reading this stream should stop.
    bool handleInput(StreamId stream, std::span<const std::uint8_t> chunk);
    // Once per link: the control must be local and have negotiated kLvAlpn.
    void runControlReadyCheck();

    void addParser(StreamId stream);
    // Drops a stream that is not the control, returning its bytes to the budget.
    void forgetStream(StreamId stream);
    void dropParsers() { parsers_.clear(); }
    void parserGatesChanged() override;

    // Transport facts.
    virtual bool controlIsLocal() const = 0;
    virtual std::optional<std::string> negotiatedAlpn() const = 0;
    virtual std::uint64_t uptimeNanos() const = 0;
    virtual std::optional<StreamId> controlStream() const = 0;
    // A hub link without control: this inbound stream becomes the control.
    virtual void adoptControl(StreamId stream) = 0;

    std::map<StreamId, LvStreamParser> parsers_;
};

} // namespace tarn::liveview
