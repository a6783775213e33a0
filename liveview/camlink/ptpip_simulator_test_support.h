#pragma once
// A PTP/IP responder on 127.0.0.1 for tests and benches: it answers the
// Init Command and Init Event handshake and hands each operation to a
// handler that says what the camera answers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "camlink/ptpip_packet.h"

namespace tarn::liveview::testing {

struct SimReply {
    std::uint16_t code = 0x2001;
    std::vector<std::uint32_t> params;
    std::optional<PTPBytes> data;           // a data-in phase
    std::optional<std::uint64_t> announced; // the Start Data length, when not the data's own
    std::vector<PTPIPPacket> before;        // sent before the answer (probes, other ids)
    bool silent = false;                    // no answer at all
    bool endlessEmptyData = false;          // Start Data, then empty Data packets until the connection ends
};

class PTPIPCameraSimulator {
public:
    using Handler = std::function<SimReply(const ptpip::OperationRequest&, const std::optional<PTPBytes>& dataOut)>;

    PTPIPCameraSimulator();
    ~PTPIPCameraSimulator();
    PTPIPCameraSimulator(const PTPIPCameraSimulator&) = delete;
    PTPIPCameraSimulator& operator=(const PTPIPCameraSimulator&) = delete;

    int port() const { return port_; }

    // Set before a client connects.
    Handler onOperation = [](const ptpip::OperationRequest&, const std::optional<PTPBytes>&) { return SimReply{}; };
    std::optional<PTPIPPacket> commandAnswer; // instead of the Init Command Ack
    std::optional<PTPIPPacket> eventAnswer;   // instead of the Init Event Ack
    bool silentCommandAck = false;
    std::vector<PTPIPPacket> eventsAfterAck; // sent on the event connection once it is set up
    std::string cameraName = "ILCE-7M4";
    PTPBytes cameraGUID = PTPBytes(16, 0x5A);

    // What reached the camera.
    std::vector<ptpip::OperationRequest> requests() const;
    std::vector<PTPIPPacket> eventConnectionPackets() const;
    int commandConnections() const { return commandConnections_; }
    // Ends every open connection, as a camera switched off does.
    void dropConnections();

private:
    struct Conn;
    void serve(int fd);

    int listener_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex lock_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_;
    std::vector<ptpip::OperationRequest> requests_;
    std::vector<PTPIPPacket> eventPackets_;
    std::atomic<int> commandConnections_{0};
};

} // namespace tarn::liveview::testing
