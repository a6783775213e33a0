/*
 * Translates PTP/IP packets to bytes and back, and cuts a growing byte buffer into packets. On the
 * wire a packet is a little-endian 32-bit length that counts itself, a 32-bit type and a body.
 * Encoding visits the packet's variant twice, for the type number and for the fields, then fills
 * in the length. In the other direction nextPacket() checks the header, waits for the whole packet
 * and hands its body to decode(). The type numbers and field order are spelled out separately for
 * writing and reading, so a change to one side needs the same change on the other.
 */
#include "camlink/ptpip_packet.h"

#include <algorithm>

namespace tarn::liveview {

// The range is checked before the cast, so 0 and 15 give nullopt instead of an enum value without
// a name.
std::optional<PTPIPPacketType> ptpipPacketType(std::uint32_t raw) {
    if (raw < 1 || raw > 14) return std::nullopt;
    return static_cast<PTPIPPacketType>(raw);
}

namespace {

using namespace ptpip;

// Writes exactly kGuidLength bytes, filling a short GUID with zeros and cutting a long one. The
// decoder reads that fixed number, so any other length would shift the fields after it.
void ptpipWriteGuid(PTPByteWriter& w, const PTPBytes& guid) {
    PTPBytes fixed(kGuidLength, 0);
    std::copy_n(guid.begin(), std::min(guid.size(), kGuidLength), fixed.begin());
    w.writeData(fixed);
}

// Parameters beyond the cap are dropped without an error: seven with a cap of five write the first
// five.
void ptpipWriteParams(PTPByteWriter& w, const std::vector<std::uint32_t>& params, std::size_t cap) {
    for (std::size_t i = 0; i < params.size() && i < cap; ++i) w.writeUInt32(params[i]);
}

// Parameters while 4 bytes remain, at most five; what follows is ignored.
std::vector<std::uint32_t> ptpipReadParams(PTPByteReader& r) {
    // With 10 bytes left this reads two parameters and leaves 2 bytes unread. The check of
    // remaining() is what allows the result to be dereferenced without a test.
    std::vector<std::uint32_t> params;
    while (params.size() < kMaxParams && r.remaining() >= 4) params.push_back(*r.readUInt32());
    return params;
}

// For a field at the end of a body that the sender may leave out: fewer than 4 remaining bytes
// give 0 instead of an error.
std::uint32_t ptpipOptionalUInt32(PTPByteReader& r) { return r.remaining() >= 4 ? *r.readUInt32() : 0; }

// std::visit needs an overload for each alternative, so a packet kind added to the variant does
// not compile until it has a number here. The switch in decode() gets no such check.
struct PtpipTypeOf {
    std::uint32_t operator()(const InitCommandRequest&) const { return 1; }
    std::uint32_t operator()(const InitCommandAck&) const { return 2; }
    std::uint32_t operator()(const InitEventRequest&) const { return 3; }
    std::uint32_t operator()(const InitEventAck&) const { return 4; }
    std::uint32_t operator()(const InitFail&) const { return 5; }
    std::uint32_t operator()(const OperationRequest&) const { return 6; }
    std::uint32_t operator()(const OperationResponse&) const { return 7; }
    std::uint32_t operator()(const Event&) const { return 8; }
    std::uint32_t operator()(const StartData&) const { return 9; }
    std::uint32_t operator()(const Data&) const { return 10; }
    std::uint32_t operator()(const Cancel&) const { return 11; }
    std::uint32_t operator()(const EndData&) const { return 12; }
    std::uint32_t operator()(const ProbeRequest&) const { return 13; }
    std::uint32_t operator()(const ProbeResponse&) const { return 14; }
    // Keeps the number it arrived with, so an unrecognised packet can be encoded again under its
    // own type.
    std::uint32_t operator()(const Unknown& u) const { return u.type; }
};

// Writes only the body, with the fields in wire order; encode() has already written the header
// into the same writer.
struct PtpipBodyWriter {
    PTPByteWriter& w;
    void operator()(const InitCommandRequest& p) const {
        ptpipWriteGuid(w, p.guid);
        w.writeUTF16Z(p.friendlyName);
        w.writeUInt32(p.protocolVersion);
    }
    void operator()(const InitCommandAck& p) const {
        w.writeUInt32(p.connectionNumber);
        ptpipWriteGuid(w, p.guid);
        w.writeUTF16Z(p.friendlyName);
        w.writeUInt32(p.protocolVersion);
    }
    void operator()(const InitEventRequest& p) const { w.writeUInt32(p.connectionNumber); }
    void operator()(const InitEventAck&) const {}
    void operator()(const InitFail& p) const { w.writeUInt32(p.reason); }
    // The fixed fields take 4 + 2 + 4 = 10 bytes. With the 8-byte header and three parameters the
    // packet is 30 bytes long.
    void operator()(const OperationRequest& p) const {
        w.writeUInt32(static_cast<std::uint32_t>(p.phase));
        w.writeUInt16(p.code);
        w.writeUInt32(p.transactionID);
        ptpipWriteParams(w, p.params, kMaxParams);
    }
    void operator()(const OperationResponse& p) const {
        w.writeUInt16(p.code);
        w.writeUInt32(p.transactionID);
        ptpipWriteParams(w, p.params, kMaxParams);
    }
    // The cap is lower than the one for reading, so decoding and encoding an event again may
    // shorten it.
    void operator()(const Event& p) const {
        w.writeUInt16(p.code);
        w.writeUInt32(p.transactionID);
        ptpipWriteParams(w, p.params, kMaxEventParamsWritten);
    }
    void operator()(const StartData& p) const {
        w.writeUInt32(p.transactionID);
        w.writeUInt64(p.totalLength);
    }
    void operator()(const Data& p) const {
        w.writeUInt32(p.transactionID);
        w.writeData(p.payload);
    }
    void operator()(const Cancel& p) const { w.writeUInt32(p.transactionID); }
    void operator()(const EndData& p) const {
        w.writeUInt32(p.transactionID);
        w.writeData(p.payload);
    }
    void operator()(const ProbeRequest&) const {}
    void operator()(const ProbeResponse&) const {}
    void operator()(const Unknown& p) const { w.writeData(p.payload); }
};

// Types 1 and 2 differ only in the connection number, which comes before the GUID. The caller has
// already read it for type 2, and its presence selects the acknowledgement. The GUID and name are
// required, the version is not.
PTPByteResult<PTPIPPacket> ptpipDecodeInitCommand(PTPByteReader& r, std::optional<std::uint32_t> connection) {
    auto guid = r.readBytes(static_cast<std::int64_t>(kGuidLength));
    if (!guid) return unexpected(guid.error());
    auto name = r.readUTF16Z();
    if (!name) return unexpected(name.error());
    std::uint32_t version = ptpipOptionalUInt32(r);
    if (connection) return PTPIPPacket(InitCommandAck{*connection, std::move(*guid), std::move(*name), version});
    return PTPIPPacket(InitCommandRequest{std::move(*guid), std::move(*name), version});
}

// Code, transaction id and parameters: the shared shape of types 6, 7 and 8.
struct PtpipCodeFields {
    std::uint16_t code = 0;
    std::uint32_t transactionID = 0;
    std::vector<std::uint32_t> params;
};

// The code and transaction id are required, 6 bytes together; the rest is parameters. A 13-byte
// input gives one parameter, and its last 3 bytes are ignored.
PTPByteResult<PtpipCodeFields> ptpipDecodeCodeFields(PTPByteReader& r) {
    auto code = r.readUInt16();
    if (!code) return unexpected(code.error());
    auto tid = r.readUInt32();
    if (!tid) return unexpected(tid.error());
    return PtpipCodeFields{*code, *tid, ptpipReadParams(r)};
}

} // namespace

std::uint32_t PTPIPPacket::rawType() const { return std::visit(PtpipTypeOf{}, body); }

// The length is known only after the body is written, so four zero bytes hold its place and are
// overwritten at the end. A Cancel becomes 8 + 4 = 12 bytes and starts with 0C 00 00 00.
PTPBytes PTPIPPacket::encode() const {
    PTPByteWriter w;
    w.writeUInt32(0);
    w.writeUInt32(rawType());
    std::visit(PtpipBodyWriter{w}, body);
    auto length = static_cast<std::uint32_t>(w.data.size());
    for (int i = 0; i < 4; ++i) w.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    // The data is a member of a local object, not a local itself, so without std::move it would be
    // copied.
    return std::move(w.data);
}

// Expects the body without its 8-byte header. It fails only when a required field is cut short;
// surplus bytes after the fields of a fixed layout are ignored.
PTPByteResult<PTPIPPacket> PTPIPPacket::decode(std::uint32_t type, std::span<const std::uint8_t> body) {
    if (type == 10 || type == 12) {
        // Frames travel in these: their payload is copied once, straight from the body.
        if (body.size() < 4) return unexpected(PTPByteError::outOfBounds(4, static_cast<std::int64_t>(body.size())));
        std::uint32_t tid = 0;
        for (std::size_t i = 0; i < 4; ++i) tid |= static_cast<std::uint32_t>(body[i]) << (8 * i);
        // A body of exactly 4 bytes is valid and gives an empty payload.
        PTPBytes payload(body.begin() + 4, body.end());
        if (type == 10) return PTPIPPacket(Data{tid, std::move(payload)});
        return PTPIPPacket(EndData{tid, std::move(payload)});
    }
    PTPByteReader r(body);
    switch (type) {
    case 1: return ptpipDecodeInitCommand(r, std::nullopt);
    case 2: {
        auto connection = r.readUInt32();
        if (!connection) return unexpected(connection.error());
        return ptpipDecodeInitCommand(r, *connection);
    }
    case 3: {
        auto connection = r.readUInt32();
        if (!connection) return unexpected(connection.error());
        return PTPIPPacket(InitEventRequest{*connection});
    }
    case 4: return PTPIPPacket(InitEventAck{});
    case 5: return PTPIPPacket(InitFail{ptpipOptionalUInt32(r)});
    case 6: {
        auto phase = r.readUInt32();
        if (!phase) return unexpected(phase.error());
        // Only 1 and 2 may reach the cast to PTPIPDataPhase. Any other phase keeps the whole body,
        // phase included, as Unknown, so encoding it again loses nothing.
        if (*phase != 1 && *phase != 2) return PTPIPPacket(Unknown{6, PTPBytes(body.begin(), body.end())});
        auto f = ptpipDecodeCodeFields(r);
        if (!f) return unexpected(f.error());
        return PTPIPPacket(
            OperationRequest{static_cast<PTPIPDataPhase>(*phase), f->code, f->transactionID, std::move(f->params)});
    }
    case 7: {
        auto f = ptpipDecodeCodeFields(r);
        if (!f) return unexpected(f.error());
        return PTPIPPacket(OperationResponse{f->code, f->transactionID, std::move(f->params)});
    }
    case 8: {
        auto f = ptpipDecodeCodeFields(r);
        if (!f) return unexpected(f.error());
        return PTPIPPacket(Event{f->code, f->transactionID, std::move(f->params)});
    }
    case 9: {
        auto tid = r.readUInt32();
        if (!tid) return unexpected(tid.error());
        auto total = r.readUInt64();
        if (!total) return unexpected(total.error());
        return PTPIPPacket(StartData{*tid, *total});
    }
    case 11: {
        auto tid = r.readUInt32();
        if (!tid) return unexpected(tid.error());
        return PTPIPPacket(Cancel{*tid});
    }
    case 13: return PTPIPPacket(ProbeRequest{});
    case 14: return PTPIPPacket(ProbeResponse{});
    // An unfamiliar type is not an error, so the caller can pass over it and go on reading.
    default: return PTPIPPacket(Unknown{type, PTPBytes(body.begin(), body.end())});
    }
}

std::string PTPIPFramerError::describe() const {
    if (kind == Kind::invalidLength) return "invalidLength(" + std::to_string(length) + ")";
    return "decode(TarnLiveView.PTPByteError." + error.describe() + ")";
}

// Has three outcomes: a packet, an empty optional when more bytes are needed, or an error. The
// caller appends bytes to the buffer and asks again after an empty one.
Expected<std::optional<PTPIPPacket>, PTPIPFramerError> PTPIPFramer::nextPacket(std::uint32_t maxLength) {
    if (buffer.size() < 8) return std::optional<PTPIPPacket>{};
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        length |= static_cast<std::uint32_t>(buffer[i]) << (8 * i);
        type |= static_cast<std::uint32_t>(buffer[4 + i]) << (8 * i);
    }
    // Checked before waiting for the body, so a huge length is refused after 8 bytes. It also
    // keeps length - 8 below from wrapping around. The buffer is left alone, so the same call
    // fails again; maxLength can only tighten the general limit. A packet refused just for
    // maxLength would pass in a later call with a larger one.
    if (length < 8 || length > maxPacketLength || length > maxLength) {
        return unexpected(PTPIPFramerError{PTPIPFramerError::Kind::invalidLength, length, {}});
    }
    if (buffer.size() < length) return std::optional<PTPIPPacket>{};
    // The span points into the buffer, so decoding has to come before the erase.
    auto packet = PTPIPPacket::decode(type, std::span<const std::uint8_t>(buffer).subspan(8, length - 8));
    // Removed even when decoding failed: the length was valid, so the next packet starts right
    // behind. With 30 bytes buffered and a length of 12, 18 remain for the next call.
    buffer.erase(buffer.begin(), buffer.begin() + length);
    if (!packet) return unexpected(PTPIPFramerError{PTPIPFramerError::Kind::decode, 0, packet.error()});
    return std::optional<PTPIPPacket>(std::move(*packet));
}

} // namespace tarn::liveview
