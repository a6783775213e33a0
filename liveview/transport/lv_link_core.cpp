/*
 * Turns the bytes arriving on a link's streams into envelopes for the link's handlers, and decides
 * when the link may be used. A chunk goes through its stream's parser, the unfinished rest is
 * charged to the byte budget, and the finished envelopes are then judged against the rules for
 * open, which on a hub link also picks the control stream. That first open leads to the check of
 * network locality and protocol version. A stream needs its parser before its bytes arrive, and a
 * failed check or a broken rule closes the link.
 */
#include "transport/lv_link_core.h"

#include "security/crypto.h"
#include "transport/lv_identifiers.h"
#include "transport/lv_tls_identity.h"

namespace tarn::liveview {

const Logger& lvLinkLog() {
    static const Logger logger("cz.tarn.app", "liveview");
    return logger;
}

std::string lvNewLinkId() {
    auto bytes = security::randomBytes(16);
    // This line and the next set the version and variant bits of a random (version 4) UUID: 0xAB
    // becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string hex = lvHexEncode(bytes);
    for (char& c : hex)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

LvFailure lvNetworkFailure(std::string message) { return LvFailure{"E_LV_NETWORK", std::move(message)}; }

bool lvCheckPinnedChain(const std::vector<std::span<const std::uint8_t>>& chain,
                        const std::optional<std::string>& pinnedFingerprint, LvPeerCertBox& box) {
    if (chain.empty()) return false;
    std::string fingerprint = lvCertificateFingerprint(chain.front());
    if (!pinnedFingerprint || lvConstantTimeEqual(*pinnedFingerprint, fingerprint)) {
        box.set(std::move(fingerprint));
        return true;
    }
    lvLinkLog().error("Live View: certifikát hubu nesouhlasí s připnutým otiskem");
    return false;
}

void LvLinkCore::addParser(StreamId stream) {
    LvStreamParser parser;
    parser.authenticated = authenticated_;
    parser.framesAllowed = acceptsFrames_;
    parsers_[stream] = std::move(parser);
}

void LvLinkCore::forgetStream(StreamId stream) {
    if (controlStream() == stream) return;
    parsers_.erase(stream);
    forgetStreamAccounting(stream);
}

void LvLinkCore::parserGatesChanged() {
    for (auto& [stream, parser] : parsers_) {
        // Authentication is only ever switched on here, while the frame gate follows
        // acceptsFrames_ both ways.
        if (authenticated_) parser.authenticated = true;
        parser.framesAllowed = acceptsFrames_;
    }
}

void LvLinkCore::runControlReadyCheck() {
    if (controlReadySignalled_ || closed_) return;
    // Set before the checks, so a repeated open on the control stream neither signals nor closes a
    // second time.
    controlReadySignalled_ = true;
    if (controlStream() && !controlIsLocal()) {
        lvLinkLog().error("Live View: protistrana není v místní síti, odmítám");
        close(lvNetworkFailure("Spojení nevede po místní síti"));
        return;
    }
    if (negotiatedAlpn() == std::string(kLvAlpn)) {
        handlers_.onControlReady();
        return;
    }
    lvLinkLog().error("Live View: protistrana nevyjednala ALPN ", kLvAlpn, ", odmítám");
    close(lvNetworkFailure("Jiná verze Live View, aktualizuj aplikaci"));
}

bool LvLinkCore::handleInput(StreamId stream, std::span<const std::uint8_t> chunk) {
    auto it = parsers_.find(stream);
    if (it == parsers_.end()) return false;
    LvStreamParser& parser = it->second;
    parser.append(chunk);
    std::vector<LvEnvelope> envelopes;
    for (;;) {
        auto next = parser.next();
        if (!next) {
            lvLinkLog().error("Live View: poškozená data od protistrany (", next.error().describe(), ")");
            close(lvNetworkFailure("Protistrana poslala neplatná data"));
            return false;
        }
        // An empty result means the rest is an unfinished message; only that rest is charged
        // below, not the envelopes already taken out.
        if (!*next) break;
        envelopes.push_back(std::move(**next));
    }
    const auto held = static_cast<std::int64_t>(parser.buffered());
    notePartial(stream, held > 0, uptimeNanos());
    if (!setBuffered(stream, held)) {
        lvLinkLog().error("Live View: protistrana posílá víc dat, než stíhám zpracovat, zavírám");
        close(lvNetworkFailure("Spojení je zahlcené"));
        return false;
    }
    if (closed_) {
        // The budget's evictor closed this very link during the charge: give back what it recorded.
        if (bufferedTotal_ != 0) budget_->adjust(id_, -bufferedTotal_);
        bufferedTotal_ = 0;
        buffered_.clear();
        return false;
    }
    for (const auto& envelope : envelopes) {
        // A handler may have closed the link while taking the previous envelope of this chunk.
        if (closed_) return false;
        // While the link is closing, envelopes are parsed and thrown away, but the stream keeps
        // being read.
        if (closing_) continue;
        bool violation = false;
        const auto control = controlStream();
        if (envelope.type != LvMessageType::open) {
            // A hub link takes nothing before the open that names its control stream.
            if (!isClient_ && !control)
                violation = true;
            else
                handlers_.onMessage(envelope);
        } else if (isClient_) {
            violation = true;
        } else if (!control) {
            adoptControl(stream);
            runControlReadyCheck();
        } else if (*control == stream) {
            runControlReadyCheck();
        } else {
            violation = true;
        }
        if (violation) {
            close(lvNetworkFailure("Protistrana porušila protokol"));
            return false;
        }
    }
    return !closed_;
}

} // namespace tarn::liveview
