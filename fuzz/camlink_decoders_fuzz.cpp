// The camera link's decoders of what a camera sends, one per target
// (TARN_FUZZ_DECODER): the PTP/IP framer with every packet body, and the
// PTP byte codec's reads, and the Sony datasets. Nothing may crash or read outside the input.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "camlink/ptp_bytes.h"
#include "camlink/ptpip_packet.h"
#include "camlink/sony_parsers.h"

namespace {

using namespace tarn::liveview;

using Outcome = std::optional<PTPIPPacket>; // nothing: a body that did not decode

// Every packet (or bad body) until the stream ends or breaks, feeding `step` bytes at a time.
std::vector<Outcome> framerOutcomes(std::span<const std::uint8_t> bytes, std::size_t step, bool& broken) {
    std::vector<Outcome> out;
    PTPIPFramer f;
    std::size_t fed = 0;
    for (;;) {
        auto r = f.nextPacket();
        if (!r) {
            if (r.error().kind == PTPIPFramerError::Kind::invalidLength) {
                if (f.nextPacket()) std::abort(); // the error stays
                broken = true;
                return out;
            }
            out.emplace_back();
            continue;
        }
        if (r->has_value()) {
            const PTPIPPacket& p = **r;
            auto bytes = p.encode();
            auto again = PTPIPPacket::decode(p.rawType(), std::span<const std::uint8_t>(bytes).subspan(8));
            if (!again) std::abort(); // what decoded encodes to something that decodes
            out.push_back(std::move(**r));
            continue;
        }
        if (fed >= bytes.size()) return out;
        std::size_t n = std::min(step, bytes.size() - fed);
        f.append(bytes.subspan(fed, n));
        fed += n;
    }
}

// Cutting the stream at the places the first byte chooses changes nothing.
void framer(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    auto bytes = input.subspan(1);
    bool brokenWhole = false;
    bool brokenPieces = false;
    auto whole = framerOutcomes(bytes, bytes.size() + 1, brokenWhole);
    auto pieces = framerOutcomes(bytes, 1 + input[0] % 16, brokenPieces);
    if (whole != pieces || brokenWhole != brokenPieces) std::abort();
}

void codec(std::span<const std::uint8_t> input) {
    PTPByteReader r(input);
    while (!r.isAtEnd()) {
        auto op = r.readUInt8();
        if (!op) return;
        std::int64_t before = r.offset;
        bool ok = true;
        switch (*op % 7) {
        case 0: ok = r.readUInt16().has_value(); break;
        case 1: ok = r.readUInt32().has_value(); break;
        case 2: ok = r.readUInt64().has_value(); break;
        case 3: ok = r.readUTF16Z().has_value(); break;
        case 4: ok = r.readPTPString().has_value(); break;
        case 5: ok = r.readBytes(static_cast<std::int8_t>(*op)).has_value(); break;
        default: ok = r.skip(*op % 5).has_value(); break;
        }
        if (r.offset < before || r.offset > static_cast<std::int64_t>(r.data.size())) std::abort();
        if (!ok && *op % 7 != 3 && *op % 7 != 4 && r.offset != before) std::abort();
    }
}

// The camera's datasets: device information, the live-view object, the property table.
void sonyDatasets(std::span<const std::uint8_t> input) {
    if (auto info = SonyDeviceInfo::parse(input)) {
        if (!sonyIsValidCameraKey(info->cameraKey())) std::abort();
    }
    if (auto frame = SonyLiveViewParser::parse(input)) {
        if (frame->jpeg.empty() || frame->jpeg.size() > input.size() || frame->focusFrames.size() > 1000) std::abort();
    }
    auto [table, error] = SonyPropParser::parse(input);
    for (const auto& [code, prop] : table) {
        if (code != prop.code) std::abort();
        (void)prop.current.describe();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
#if TARN_FUZZ_DECODER == 1
    framer(input);
#elif TARN_FUZZ_DECODER == 2
    codec(input);
#else
    sonyDatasets(input);
#endif
    return 0;
}
