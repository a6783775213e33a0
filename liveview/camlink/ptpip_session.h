#pragma once
// A PTP/IP session as the initiator: the Init Command / Init Event handshake
// over two connections, transactions with their data phases on the command
// connection, and a reader of the event connection. One transaction at a time.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camlink/ptpip_connection.h"

namespace tarn::liveview {

struct PTPIPSessionInfo {
    std::uint32_t connectionNumber = 0;
    std::string cameraName;
    PTPBytes cameraGUID;
    bool operator==(const PTPIPSessionInfo&) const = default;
};

struct PTPResult {
    std::uint16_t code = 0;
    std::vector<std::uint32_t> params;
    PTPBytes data;
    bool isOK() const { return code == 0x2001; }
};

namespace PTPResponse {
inline constexpr std::uint16_t ok = 0x2001;
inline constexpr std::uint16_t generalError = 0x2002;
inline constexpr std::uint16_t sessionNotOpen = 0x2003;
inline constexpr std::uint16_t operationNotSupported = 0x2005;
inline constexpr std::uint16_t invalidObjectHandle = 0x2009;
inline constexpr std::uint16_t accessDenied = 0x200F;
inline constexpr std::uint16_t deviceBusy = 0x2019;
inline constexpr std::uint16_t sessionAlreadyOpen = 0x201E;
inline constexpr std::uint16_t authenticationFailed = 0xA101;
// "Device_Busy", or "0x2007" for a code without a name.
std::string name(std::uint16_t code);
} // namespace PTPResponse

// "initEventAck" or "operationResponse(code: 8193, transactionID: 1, params: [])".
std::string ptpipDescribe(const PTPIPPacket& packet);

class PTPIPSession {
public:
    static constexpr std::uint32_t protocolVersion = 0x00010000;
    static constexpr std::size_t kMaxEvents = 500;
    static constexpr double kConnectSeconds = 6;
    static constexpr double kEventAckSeconds = 10;
    // Start Data's length when none is announced in advance.
    static constexpr std::uint64_t kUnannouncedLength = 0xFFFFFFFFFFFFFFFFULL;
    // The most one data phase may bring, announced or not: the framer's packet limit.
    static constexpr std::uint64_t kMaxDataLength = PTPIPFramer::maxPacketLength;

    PTPIPSession(std::unique_ptr<PTPIPStream> command, std::unique_ptr<PTPIPStream> event, std::string endpoint);
    PTPIPSession(const std::string& host, std::uint16_t port);
    ~PTPIPSession();
    PTPIPSession(const PTPIPSession&) = delete;
    PTPIPSession& operator=(const PTPIPSession&) = delete;

    // `timeoutSeconds` bounds the wait for the Init Command Ack, where the
    // camera may ask its operator to allow this device.
    PTPIPResult<PTPIPSessionInfo> open(const PTPBytes& guid, const std::string& name, double timeoutSeconds);
    // The response code is not judged here. `maxDataLength` is what the
    // operation's data-in phase may hold, at most kMaxDataLength.
    PTPIPResult<PTPResult> execute(std::uint16_t code, const std::vector<std::uint32_t>& params,
                                   const std::optional<PTPBytes>& data, bool zeroTransactionID, double timeoutSeconds,
                                   std::uint64_t maxDataLength = kMaxDataLength);
    // Collects the answer of one transaction on `connection`; a longer data
    // phase, announced or sent, and a packet that could not fit one, are refused.
    static PTPIPResult<PTPResult> awaitResponse(PTPIPConnection& connection, std::uint32_t transactionID,
                                                std::uint64_t maxDataLength = kMaxDataLength);
    // Stops the event reader, closes both connections; sends nothing.
    void close();

    // The id a transaction gets (not 0 or 0xFFFFFFFF), advancing the counter.
    std::uint32_t takeTransactionID();
    std::uint32_t nextTransactionID() const;
    void setNextTransactionID(std::uint32_t id);
    void recordEvent(std::uint16_t code, std::vector<std::uint32_t> params);
    std::vector<std::pair<std::uint16_t, std::vector<std::uint32_t>>> events() const;
    std::optional<PTPIPSessionInfo> info() const;
    const std::string& endpoint() const { return endpoint_; }
    PTPIPConnection& command() { return command_; }
    PTPIPConnection& eventChannel() { return eventChannel_; }

private:
    void startEventLoop();

    std::string endpoint_;
    PTPIPConnection command_;
    PTPIPConnection eventChannel_;
    mutable std::mutex lock_;
    std::uint32_t nextTransactionID_ = 0;
    std::deque<std::pair<std::uint16_t, std::vector<std::uint32_t>>> events_;
    std::optional<PTPIPSessionInfo> info_;
    std::thread eventThread_;
};

} // namespace tarn::liveview
