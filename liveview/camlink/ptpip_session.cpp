/*
 * Opens a camera session over two connections, runs operations on the command connection and
 * collects events from the other one on a background thread. The handshake on the command
 * connection yields a connection number, which the event connection then presents. Each operation
 * sends its request and optional data, then reads packets until the response with its transaction
 * id arrives. The mutex guards the transaction counter, the event list and the session info, but
 * not the connections. open() must succeed before events are read, and close() ends the thread.
 */
#include "camlink/ptpip_session.h"

#include <algorithm>
#include <cstdio>

namespace tarn::liveview {

std::string PTPResponse::name(std::uint16_t code) {
    switch (code) {
    case 0x2001: return "OK";
    case 0x2002: return "General_Error";
    case 0x2003: return "Session_Not_Open";
    case 0x2004: return "Invalid_TransactionID";
    case 0x2005: return "Operation_Not_Supported";
    case 0x2006: return "Parameter_Not_Supported";
    case 0x2009: return "Invalid_ObjectHandle";
    case 0x200F: return "Access_Denied";
    case 0x2019: return "Device_Busy";
    case 0x201E: return "Session_Already_Open";
    case 0xA101: return "Authentication_Failed";
    default: {
        // Eight bytes suffice: "0x", four digits for a 16-bit code and the terminating zero make
        // seven.
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", code);
        return text;
    }
    }
}

namespace {

using namespace ptpip;

// The separator is put before each element except the first, so an empty list prints as "[]".
std::string ptpipSessionList(const std::vector<std::uint32_t>& params) {
    std::string out = "[";
    for (std::size_t i = 0; i < params.size(); ++i) out += (i ? ", " : "") + std::to_string(params[i]);
    return out + "]";
}

std::string ptpipSessionOpLabel(std::uint16_t code) {
    char text[48];
    std::snprintf(text, sizeof text, "odpověď na operaci 0x%04X", code);
    return text;
}

// Has one overload for each alternative of PTPIPPacket::Body; std::visit does not compile if an
// alternative has no matching overload. GUIDs and payloads appear as byte counts, which keeps
// messages short, and codes are decimal, so 0x2001 prints as 8193.
struct PtpipSessionDescriber {
    std::string operator()(const InitCommandRequest& p) const {
        return "initCommandRequest(guid: " + std::to_string(p.guid.size()) + " bytes, friendlyName: \"" +
               p.friendlyName + "\", protocolVersion: " + std::to_string(p.protocolVersion) + ")";
    }
    std::string operator()(const InitCommandAck& p) const {
        return "initCommandAck(connectionNumber: " + std::to_string(p.connectionNumber) +
               ", guid: " + std::to_string(p.guid.size()) + " bytes, friendlyName: \"" + p.friendlyName +
               "\", protocolVersion: " + std::to_string(p.protocolVersion) + ")";
    }
    std::string operator()(const InitEventRequest& p) const {
        return "initEventRequest(connectionNumber: " + std::to_string(p.connectionNumber) + ")";
    }
    std::string operator()(const InitEventAck&) const { return "initEventAck"; }
    std::string operator()(const InitFail& p) const { return "initFail(reason: " + std::to_string(p.reason) + ")"; }
    std::string operator()(const OperationRequest& p) const {
        return "operationRequest(phase: " + std::to_string(static_cast<std::uint32_t>(p.phase)) +
               ", code: " + std::to_string(p.code) + ", transactionID: " + std::to_string(p.transactionID) +
               ", params: " + ptpipSessionList(p.params) + ")";
    }
    std::string operator()(const OperationResponse& p) const {
        return "operationResponse(code: " + std::to_string(p.code) +
               ", transactionID: " + std::to_string(p.transactionID) + ", params: " + ptpipSessionList(p.params) + ")";
    }
    std::string operator()(const Event& p) const {
        return "event(code: " + std::to_string(p.code) + ", transactionID: " + std::to_string(p.transactionID) +
               ", params: " + ptpipSessionList(p.params) + ")";
    }
    std::string operator()(const StartData& p) const {
        return "startData(transactionID: " + std::to_string(p.transactionID) +
               ", totalLength: " + std::to_string(p.totalLength) + ")";
    }
    std::string operator()(const Data& p) const {
        return "data(transactionID: " + std::to_string(p.transactionID) +
               ", payload: " + std::to_string(p.payload.size()) + " bytes)";
    }
    std::string operator()(const Cancel& p) const {
        return "cancel(transactionID: " + std::to_string(p.transactionID) + ")";
    }
    std::string operator()(const EndData& p) const {
        return "endData(transactionID: " + std::to_string(p.transactionID) +
               ", payload: " + std::to_string(p.payload.size()) + " bytes)";
    }
    std::string operator()(const ProbeRequest&) const { return "probeRequest"; }
    std::string operator()(const ProbeResponse&) const { return "probeResponse"; }
    std::string operator()(const Unknown& p) const {
        return "unknown(type: " + std::to_string(p.type) + ", payload: " + std::to_string(p.payload.size()) + " bytes)";
    }
};

// One packet within the time-out; the time-out closes the connection.
PTPIPResult<PTPIPPacket> ptpipSessionReceiveOne(PTPIPConnection& c, double seconds, const std::string& label) {
    // Both lambdas hold the connection by reference, so it must outlive the call. After a time-out
    // the connection is closed, and a retry needs a new one.
    return ptpWithTimeout<PTPIPPacket>(
        seconds, label, [&c] { c.close(); }, [&c]() -> PTPIPResult<PTPIPPacket> { return c.receive(); });
}

} // namespace

std::string ptpipDescribe(const PTPIPPacket& packet) { return std::visit(PtpipSessionDescriber{}, packet.body); }

// Takes ownership of two ready-made streams; endpoint is just stored as text for endpoint().
PTPIPSession::PTPIPSession(std::unique_ptr<PTPIPStream> command, std::unique_ptr<PTPIPStream> event,
                           std::string endpoint)
    : endpoint_(std::move(endpoint)), command_(std::move(command)), eventChannel_(std::move(event)) {}

// Both connections go to the same host and port; the handshake is what tells them apart.
PTPIPSession::PTPIPSession(const std::string& host, std::uint16_t port)
    : endpoint_(host + ":" + std::to_string(port)), command_(host, port), eventChannel_(host, port) {}

// close() also joins the event thread; destroying a std::thread that is still joinable would
// terminate the program.
PTPIPSession::~PTPIPSession() { close(); }

// Each step returns its error at once and leaves closing to close() or the destructor. The long,
// caller-chosen wait applies to the command ack; connecting and the event ack use fixed limits.
PTPIPResult<PTPIPSessionInfo> PTPIPSession::open(const PTPBytes& guid, const std::string& name, double timeoutSeconds) {
    if (auto r = command_.open(kConnectSeconds); !r) return unexpected(r.error());
    if (auto r = command_.send(InitCommandRequest{guid, name, protocolVersion}); !r) return unexpected(r.error());
    auto ack = ptpipSessionReceiveOne(command_, timeoutSeconds, "Init Command Ack (párování?)");
    if (!ack) return unexpected(ack.error());
    const auto* commandAck = ack->as<InitCommandAck>();
    if (!commandAck) {
        // A refusal by the camera is reported with its reason code, apart from a packet that does
        // not belong at this point.
        if (const auto* fail = ack->as<InitFail>()) return unexpected(PTPIPError::initFailed(fail->reason));
        return unexpected(PTPIPError::protocolViolation("čekal jsem Init Command Ack, přišlo " + ptpipDescribe(*ack)));
    }
    PTPIPSessionInfo info{commandAck->connectionNumber, commandAck->friendlyName, commandAck->guid};

    if (auto r = eventChannel_.open(kConnectSeconds); !r) return unexpected(r.error());
    // The camera's connection number ties this second connection to the first, so the command
    // handshake has to be finished before this request.
    if (auto r = eventChannel_.send(InitEventRequest{info.connectionNumber}); !r) return unexpected(r.error());
    auto eventAck = ptpipSessionReceiveOne(eventChannel_, kEventAckSeconds, "Init Event Ack");
    if (!eventAck) return unexpected(eventAck.error());
    if (!eventAck->as<InitEventAck>()) {
        if (const auto* fail = eventAck->as<InitFail>()) return unexpected(PTPIPError::initFailed(fail->reason));
        return unexpected(
            PTPIPError::protocolViolation("čekal jsem Init Event Ack, přišlo " + ptpipDescribe(*eventAck)));
    }
    {
        // info() may be called from another thread, so the value is published under the lock, and
        // not before both handshakes have succeeded.
        std::lock_guard lock(lock_);
        info_ = info;
    }
    // The reader starts after the event ack has been received; started earlier, it would compete
    // for that packet.
    startEventLoop();
    return info;
}

std::uint32_t PTPIPSession::takeTransactionID() {
    std::lock_guard lock(lock_);
    // A fresh counter of 0 hands out 1 and becomes 2. After 0xFFFFFFFE is handed out the counter
    // returns to 1, which keeps counting clear of 0 and 0xFFFFFFFF.
    std::uint32_t id = nextTransactionID_ == 0 ? 1 : nextTransactionID_;
    nextTransactionID_ = id >= 0xFFFFFFFEu ? 1 : id + 1;
    return id;
}

// Gives the stored counter, which is 0 before the first transaction although that transaction will
// get 1.
std::uint32_t PTPIPSession::nextTransactionID() const {
    std::lock_guard lock(lock_);
    return nextTransactionID_;
}

// The value is stored unchecked; 0 makes the next transaction start at 1.
void PTPIPSession::setNextTransactionID(std::uint32_t id) {
    std::lock_guard lock(lock_);
    nextTransactionID_ = id;
}

PTPIPResult<PTPResult> PTPIPSession::execute(std::uint16_t code, const std::vector<std::uint32_t>& params,
                                             const std::optional<PTPBytes>& data, bool zeroTransactionID,
                                             double timeoutSeconds, std::uint64_t maxDataLength) {
    // An operation sent with id 0 leaves the counter untouched, so the numbering of later
    // transactions does not shift.
    std::uint32_t id = zeroTransactionID ? 0 : takeTransactionID();
    // The phase depends on whether data is given, not on its size: an empty but present buffer
    // still announces a data-out phase of 0 bytes.
    auto phase = data ? PTPIPDataPhase::dataOut : PTPIPDataPhase::noDataOrDataIn;
    if (auto r = command_.send(OperationRequest{phase, code, id, params}); !r) return unexpected(r.error());
    if (data) {
        // Start Data announces the full size, and a single End Data carries all of the bytes
        // without any Data packets between them.
        if (auto r = command_.send(StartData{id, data->size()}); !r) return unexpected(r.error());
        if (auto r = command_.send(EndData{id, *data}); !r) return unexpected(r.error());
    }
    // The time-out covers the wait for the answer, not the sends above. When it expires the
    // command connection is closed, so a late answer cannot be taken for that of a later
    // operation.
    return ptpWithTimeout<PTPResult>(
        timeoutSeconds, ptpipSessionOpLabel(code), [this] { command_.close(); },
        [this, id, maxDataLength] { return awaitResponse(command_, id, maxDataLength); });
}

// Reads until the Operation Response with this id arrives; End Data alone does not finish the
// transaction. Packets with another id are skipped. It has no time limit of its own: execute()
// supplies one, and closing the connection is meant to end the wait.
PTPIPResult<PTPResult> PTPIPSession::awaitResponse(PTPIPConnection& connection, std::uint32_t transactionID,
                                                   std::uint64_t maxDataLength) {
    // With a maxDataLength of 100, one packet may have 112 bytes. At the default the extra 12 are
    // cut off again by the framer's maximum, so data of the full size has to come in more than one
    // packet.
    const std::uint64_t limit = std::min(maxDataLength, kMaxDataLength);
    // A Data packet's header and transaction id, then its payload.
    const auto packetLimit =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(limit + 12, PTPIPFramer::maxPacketLength));
    PTPBytes data;
    // Empty until Start Data arrives, which differs from a Start Data that carries
    // kUnannouncedLength. In both cases the operation's limit is the sole bound.
    std::optional<std::uint64_t> announced;
    auto tooLong = [limit](std::uint64_t length) {
        return unexpected(PTPIPError::protocolViolation("délka dat " + std::to_string(length) + " přesahuje limit " +
                                                        std::to_string(limit)));
    };
    // A data phase never holds more than it announced, nor more than the
    // operation's limit: a camera cannot grow the hub without bound.
    auto take = [&](PTPBytes& payload) -> PTPIPVoid {
        // The new total is checked before anything is appended. With 10 bytes announced and 8
        // held, a payload of 3 would make 11 and is refused.
        const std::uint64_t after = std::uint64_t{data.size()} + payload.size();
        if (announced && *announced != kUnannouncedLength && after > *announced)
            return unexpected(PTPIPError::protocolViolation("délka dat " + std::to_string(after) + " ≠ ohlášená " +
                                                            std::to_string(*announced)));
        if (after > limit) return tooLong(after);
        // The first payload is moved instead of copied, so data that comes in one packet costs no
        // second buffer. This is why the payload is passed as a mutable reference.
        if (data.empty()) {
            data = std::move(payload);
        } else {
            data.insert(data.end(), payload.begin(), payload.end());
        }
        return {};
    };
    for (;;) {
        auto packet = connection.receive(packetLimit);
        if (!packet) return unexpected(packet.error());
        if (const auto* r = packet->as<OperationResponse>(); r && r->transactionID == transactionID) {
            // Data collected so far goes back with the code even when the code is an error; isOK()
            // leaves that decision to the caller.
            return PTPResult{r->code, r->params, std::move(data)};
        }
        if (const auto* s = packet->as<StartData>(); s && s->transactionID == transactionID) {
            announced = s->totalLength;
            // More than may come is refused before any of it is read.
            if (s->totalLength != kUnannouncedLength && s->totalLength > limit) return tooLong(s->totalLength);
            // Passing the check above does not mean that the length is real: kUnannouncedLength
            // gets here too, and this bound keeps it from being reserved.
            if (s->totalLength <= 0x3FFFFFF) data.reserve(s->totalLength);
        } else if (auto* d = std::get_if<Data>(&packet->body); d && d->transactionID == transactionID) {
            if (auto ok = take(d->payload); !ok) return unexpected(ok.error());
        } else if (auto* e = std::get_if<EndData>(&packet->body); e && e->transactionID == transactionID) {
            if (auto ok = take(e->payload); !ok) return unexpected(ok.error());
            // take() has already refused a surplus, so this catches a shortfall, such as 8 bytes
            // where 10 were announced.
            if (announced && *announced != kUnannouncedLength && data.size() != *announced) {
                return unexpected(PTPIPError::protocolViolation("délka dat " + std::to_string(data.size()) +
                                                                " ≠ ohlášená " + std::to_string(*announced)));
            }
        } else if (packet->as<ProbeRequest>()) {
            // A probe can arrive in the middle of a transaction and is answered on the same
            // connection; the wait then goes on.
            if (auto r = connection.send(ProbeResponse{}); !r) return unexpected(r.error());
        }
    }
}

void PTPIPSession::startEventLoop() {
    // Assigning to a std::thread that is still joinable terminates the program, so a running
    // reader must be ended by close() before another is started. The thread uses this object,
    // which therefore has to outlive it.
    eventThread_ = std::thread([this] {
        for (;;) {
            auto packet = eventChannel_.receive();
            // A receive error is the loop's one exit, whether it comes from close() or from the
            // connection itself.
            if (!packet) return;
            if (const auto* e = packet->as<Event>()) {
                // The event's own transaction id is not kept.
                recordEvent(e->code, e->params);
            } else if (packet->as<ProbeRequest>()) {
                (void)eventChannel_.send(ProbeResponse{});
            }
        }
    });
}

// Runs on the reader thread and may also be called from outside, hence the lock. Once kMaxEvents
// is passed the oldest entries go: the 501st event pushes out the first.
void PTPIPSession::recordEvent(std::uint16_t code, std::vector<std::uint32_t> params) {
    std::lock_guard lock(lock_);
    events_.emplace_back(code, std::move(params));
    while (events_.size() > kMaxEvents) events_.pop_front();
}

// Returns a copy, oldest first, and leaves the list as it is, so repeated calls show the same
// events again.
std::vector<std::pair<std::uint16_t, std::vector<std::uint32_t>>> PTPIPSession::events() const {
    std::lock_guard lock(lock_);
    return {events_.begin(), events_.end()};
}

// Empty until open() has succeeded; close() does not clear it.
std::optional<PTPIPSessionInfo> PTPIPSession::info() const {
    std::lock_guard lock(lock_);
    return info_;
}

// Does not take lock_, because the reader may need it in recordEvent() before it can finish, and
// holding it during the join would block both threads.
void PTPIPSession::close() {
    // Closing the event connection is what ends its reader.
    command_.close();
    eventChannel_.close();
    // Not joinable when open() never reached the event loop or when an earlier close() has joined
    // already, so a repeated call is harmless here. The reader thread itself must not call this,
    // as it would be joining itself.
    if (eventThread_.joinable()) eventThread_.join();
}

} // namespace tarn::liveview
