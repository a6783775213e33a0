/*
 * Checks the PTP/IP client from whole sessions down to single socket reads. Session tests set up a
 * PTPIPCameraSimulator, open a real PTPIPSession to it over loopback, and compare what the calls
 * return with what the simulator recorded. The data limit test feeds a PTPIPConnection from memory
 * through PacketSource, so it can count the bytes taken; the stream and connection tests that need
 * data talk to ChunkPeer, which controls how the bytes are split. Simulator settings are read on
 * its own threads, so each test fills them in before it connects.
 */
#include "camlink/ptpip_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "camlink/ptpip_simulator_test_support.h"
#include "camlink/sshd_test_support.h"

namespace tarn::liveview {
namespace {

using namespace ptpip;
using testing::PTPIPCameraSimulator;
using testing::SimReply;

const PTPBytes kGuid(16, 0x11);

std::unique_ptr<PTPIPSession> openSession(PTPIPCameraSimulator& sim) {
    auto s = std::make_unique<PTPIPSession>("127.0.0.1", static_cast<std::uint16_t>(sim.port()));
    auto info = s->open(kGuid, "Tarn Live View", 5);
    EXPECT_TRUE(info) << info.error().describe();
    return s;
}

TEST(PTPIPSession, HandshakeGivesTheCameraAndKeepsTheLast500Events) {
    PTPIPCameraSimulator sim;
    // The events carry 0 to 500, one more than the log holds, so exactly the event with 0 has to
    // go: the log then starts at 1 and ends at 500.
    for (std::uint32_t i = 0; i < 501; ++i) sim.eventsAfterAck.push_back(Event{0xC203, 0, {i}});
    sim.eventsAfterAck.push_back(ProbeRequest{});
    auto s = openSession(sim);
    ASSERT_TRUE(s->info());
    EXPECT_EQ(*s->info(), (PTPIPSessionInfo{1, "ILCE-7M4", PTPBytes(16, 0x5A)}));
    EXPECT_EQ(s->endpoint(), "127.0.0.1:" + std::to_string(sim.port()));
    // The simulator records the probe's answer on another thread, so the test polls for it, 200
    // times 10 ms or about 2 s at most, before it looks at the event log.
    for (int i = 0; i < 200 && sim.eventConnectionPackets().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The probe was answered, so every event before it was read.
    ASSERT_EQ(sim.eventConnectionPackets().size(), 1u);
    EXPECT_TRUE(sim.eventConnectionPackets()[0].as<ProbeResponse>());
    auto events = s->events();
    ASSERT_EQ(events.size(), 500u);
    EXPECT_EQ(events.front().second, std::vector<std::uint32_t>{1});
    EXPECT_EQ(events.back().second, std::vector<std::uint32_t>{500});
}

TEST(PTPIPSession, TransactionIdsRunFromOneAndWrapPastZeroAndMax) {
    PTPIPCameraSimulator sim;
    auto s = openSession(sim);
    ASSERT_TRUE(s->execute(0x1001, {}, std::nullopt, false, 5));
    // The fourth argument asks for transaction id 0. Such a call takes no number from the
    // sequence, so the operation after it gets 2, not 3.
    ASSERT_TRUE(s->execute(0x1002, {1}, std::nullopt, true, 5));
    ASSERT_TRUE(s->execute(0x9201, {1, 0, 0}, std::nullopt, false, 5));
    // Jumps to the end of the range: 0xFFFFFFFE is still used, then 0xFFFFFFFF and 0 are passed
    // over and the count goes on at 1, which leaves 2 as the next id.
    s->setNextTransactionID(0xFFFFFFFE);
    ASSERT_TRUE(s->execute(0x9209, {}, std::nullopt, false, 5));
    ASSERT_TRUE(s->execute(0x9209, {1, 2, 3, 4, 5, 6}, std::nullopt, false, 5));
    auto r = sim.requests();
    ASSERT_EQ(r.size(), 5u);
    std::vector<std::uint32_t> ids;
    ids.reserve(r.size());
    for (const auto& q : r) ids.push_back(q.transactionID);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 0, 2, 0xFFFFFFFE, 1}));
    EXPECT_EQ(r[4].params, (std::vector<std::uint32_t>{1, 2, 3, 4, 5})); // the first five are sent
    EXPECT_EQ(s->nextTransactionID(), 2u);
}

TEST(PTPIPSession, DataPhasesAndTheAnswerCollector) {
    PTPIPCameraSimulator sim;
    std::optional<PTPBytes> seenOut;
    // Runs on the simulator's connection thread. seenOut is written before the answer goes out,
    // and the test reads it only after execute has returned with that answer.
    sim.onOperation = [&](const OperationRequest& q, const std::optional<PTPBytes>& out) {
        SimReply reply;
        switch (q.code) {
        case 0x9207: // data out
            seenOut = out;
            break;
        case 0x1001:
            reply.data = PTPBytes{1, 2, 3, 4, 5};
            reply.params = {7};
            // Another transaction's answer and a probe come first.
            reply.before = {OperationResponse{0x2002, q.transactionID + 100, {}}, ProbeRequest{},
                            Data{q.transactionID + 1, {9, 9}}};
            break;
        case 0x1009:
            reply.data = PTPBytes(8, 1);
            reply.announced = 10;
            break;
        // An announced length of all ones means the length is not known, so the 8 bytes that
        // follow are accepted as they are.
        case 0x100A:
            reply.data = PTPBytes(8, 1);
            reply.announced = 0xFFFFFFFFFFFFFFFFULL;
            break;
        case 0x2000: reply.code = 0x2019; break;
        }
        return reply;
    };
    auto s = openSession(sim);
    auto out = s->execute(0x9207, {}, PTPBytes{}, false, 5);
    ASSERT_TRUE(out);
    ASSERT_TRUE(seenOut);
    EXPECT_TRUE(seenOut->empty()); // an empty buffer still has its Start Data and End Data
    EXPECT_EQ(sim.requests()[0].phase, PTPIPDataPhase::dataOut);

    auto in = s->execute(0x1001, {}, std::nullopt, false, 5);
    ASSERT_TRUE(in) << in.error().describe();
    // The Data packet with 9, 9 carries the next transaction's id and the 0x2002 answer one 100
    // higher, so neither may show up in the result of this operation.
    EXPECT_TRUE(in->isOK());
    EXPECT_EQ(in->data, (PTPBytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(in->params, std::vector<std::uint32_t>{7});

    auto shortData = s->execute(0x1009, {}, std::nullopt, false, 5);
    ASSERT_FALSE(shortData);
    EXPECT_EQ(shortData.error(), PTPIPError::protocolViolation("délka dat 8 ≠ ohlášená 10"));

    // Not answered: a new session, as the owner would make.
    auto s2 = openSession(sim);
    auto unannounced = s2->execute(0x100A, {}, std::nullopt, false, 5);
    ASSERT_TRUE(unannounced);
    EXPECT_EQ(unannounced->data.size(), 8u);
    // A refusal by the camera is a successful execute: the link worked, and only the response code
    // says no. Errors are kept for the connection and the protocol.
    auto busy = s2->execute(0x2000, {}, std::nullopt, false, 5);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->isOK());
    EXPECT_EQ(PTPResponse::name(busy->code), "Device_Busy");
}

// A camera inside the process: hands out the packets `next` makes, one read
// each, until it makes none (then the stream is closed). Counts what it gave.
class PacketSource final : public PTPIPStream {
public:
    // next gets the number of the read, counted from 0, so one function can send a Start Data
    // first and Data packets after it.
    explicit PacketSource(std::function<std::optional<PTPIPPacket>(int)> next) : next_(std::move(next)) {}
    PTPIPVoid open(double) override { return {}; }
    PTPIPVoid write(std::span<const std::uint8_t>) override { return {}; }
    PTPIPResult<PTPBytes> read() override {
        auto packet = next_(reads_++);
        if (!packet) return unexpected(PTPIPError::closed());
        auto bytes = packet->encode();
        handedOut_ += bytes.size();
        return bytes;
    }
    void close() override {}
    std::uint64_t handedOut() const { return handedOut_; }

private:
    std::function<std::optional<PTPIPPacket>(int)> next_;
    int reads_ = 0;
    std::uint64_t handedOut_ = 0;
};

TEST(PTPIPSession, ADataPhaseNeverTakesMoreThanItMay) {
    constexpr std::size_t kChunk = 16 * 1024 * 1024;
    constexpr std::uint64_t kCap = PTPIPSession::kMaxDataLength;
    constexpr std::uint64_t kMiB = 1024 * 1024;
    auto violation = [](const std::string& text) { return PTPIPError::protocolViolation(text).describe(); };
    auto pastLimit = [&](std::uint64_t length, std::uint64_t limit) {
        return violation("délka dat " + std::to_string(length) + " přesahuje limit " + std::to_string(limit));
    };
    struct Case {
        const char* name;
        std::optional<std::uint64_t> announced; // Start Data first, with this length
        std::size_t chunk;                      // then Data packets of this size, without end
        std::uint64_t limit;                    // the operation's
        std::string error;
        // Caps how late the refusal may come. Start Data takes 20 bytes and a Data packet 12 plus
        // its payload, so announcing 10 and sending 6 twice hands out 20 + 18 + 18 = 56 bytes,
        // within the 100 allowed.
        std::uint64_t mostHandedOut; // what the stream may have given before the failure
    };
    // Worked through for 512 KiB packets under a 1 MiB limit: the second packet brings the total
    // to exactly 1 MiB, which is still allowed, and the third to 1.5 MiB, which is the length in
    // the expected error.
    const Case cases[] = {
        {"announced 10, 11 came", 10, 11, kCap, violation("délka dat 11 ≠ ohlášená 10"), 100},
        {"announced 10, 6 and 6 came", 10, 6, kCap, violation("délka dat 12 ≠ ohlášená 10"), 100},
        {"not announced", PTPIPSession::kUnannouncedLength, kChunk, kCap, pastLimit(kCap + kChunk, kCap),
         kCap + 2 * kChunk},
        {"no Start Data", std::nullopt, kChunk, kCap, pastLimit(kCap + kChunk, kCap), kCap + 2 * kChunk},
        // Refused from the announcement: nothing of the data is read.
        {"announced past the limit", std::uint64_t{1} << 40, kChunk, kCap, pastLimit(std::uint64_t{1} << 40, kCap),
         100},
        {"announced past the operation's limit", 2 * kMiB, 64 * 1024, kMiB, pastLimit(2 * kMiB, kMiB), 100},
        {"sent past the operation's limit", PTPIPSession::kUnannouncedLength, kMiB / 2, kMiB,
         pastLimit(3 * kMiB / 2, kMiB), 2 * kMiB},
        // A packet longer than the data may be is refused from its header.
        {"one packet past the operation's limit", std::nullopt, 2 * kMiB, kMiB,
         PTPIPError::framerError({PTPIPFramerError::Kind::invalidLength, 2 * kMiB + 12, {}}).describe(),
         2 * kMiB + 100},
    };
    for (const auto& c : cases) {
        // The camera would go on for 96 MiB (or a thousand packets), then close.
        const int dataPackets = static_cast<int>(std::min<std::size_t>((96u << 20) / c.chunk, 1000));
        auto source = std::make_unique<PacketSource>([&c, dataPackets](int i) -> std::optional<PTPIPPacket> {
            if (c.announced && i == 0) return PTPIPPacket(StartData{7, *c.announced});
            if (c.announced) --i;
            if (i >= dataPackets) return std::nullopt;
            return PTPIPPacket(Data{7, PTPBytes(c.chunk, 0xAB)});
        });
        // Taken before the move, because the connection owns the source afterwards. It is used
        // only while that connection is alive, up to the end of this pass.
        PacketSource* camera = source.get();
        PTPIPConnection connection(std::move(source));
        // awaitResponse is static, so the data limits are tried here with no handshake and no
        // socket; 7 is the transaction id the packets carry.
        auto r = PTPIPSession::awaitResponse(connection, 7, c.limit);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().describe(), c.error) << c.name;
        EXPECT_LE(camera->handedOut(), c.mostHandedOut) << c.name;
    }
}

TEST(PTPIPSession, ATimeOutClosesTheCommandConnection) {
    PTPIPCameraSimulator sim;
    sim.onOperation = [](const OperationRequest& q, const std::optional<PTPBytes>&) {
        SimReply r;
        // Only 0x9209 goes unanswered; the simulator keeps its connection open and would answer
        // 0x1001. The failure of the second call below therefore comes from the session having
        // closed its own end after the time-out.
        r.silent = q.code == 0x9209;
        return r;
    };
    auto s = openSession(sim);
    auto started = std::chrono::steady_clock::now();
    auto r = s->execute(0x9209, {}, std::nullopt, false, 0.2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PTPIPError::timeout("odpověď na operaci 0x9209"));
    EXPECT_EQ(r.error().describe(), "Vypršel čas: odpověď na operaci 0x9209");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    auto after = s->execute(0x1001, {}, std::nullopt, false, 1);
    ASSERT_FALSE(after);
    EXPECT_NE(after.error().kind, PTPIPError::Kind::timeout);
}

TEST(PTPIPSession, HandshakeRefusals) {
    struct Case {
        const char* name;
        std::optional<PTPIPPacket> commandAnswer;
        // Comes into play only after the command connection was acknowledged, so rows that use it
        // leave commandAnswer unset and get the normal Init Command Ack.
        std::optional<PTPIPPacket> eventAnswer;
        bool silent;
        std::string description;
    };
    const Case cases[] = {
        {"busy", InitFail{2}, std::nullopt, false,
         "Kamera spojení odmítla (Init Fail, důvod 2: kamera je obsazená jiným spojením)"},
        {"odd reason", InitFail{7}, std::nullopt, false, "Kamera spojení odmítla (Init Fail, důvod 7: neznámý kód)"},
        {"event refused", std::nullopt, InitFail{1}, false,
         "Kamera spojení odmítla (Init Fail, důvod 1: odmítnuto (zařízení není spárované nebo ho kameraman "
         "nepovolil))"},
        {"response instead of ack", OperationResponse{0x2001, 0, {}}, std::nullopt, false,
         "Neočekávaná odpověď kamery: čekal jsem Init Command Ack, přišlo operationResponse(code: 8193, "
         "transactionID: 0, params: [])"},
        {"event answered wrongly", std::nullopt, ProbeResponse{}, false,
         "Neočekávaná odpověď kamery: čekal jsem Init Event Ack, přišlo probeResponse"},
        {"no pairing answer", std::nullopt, std::nullopt, true, "Vypršel čas: Init Command Ack (párování?)"},
    };
    for (const auto& c : cases) {
        PTPIPCameraSimulator sim;
        sim.commandAnswer = c.commandAnswer;
        sim.eventAnswer = c.eventAnswer;
        sim.silentCommandAck = c.silent;
        PTPIPSession s("127.0.0.1", static_cast<std::uint16_t>(sim.port()));
        // Only the silent camera waits out its time-out; the others answer at once.
        auto info = s.open(kGuid, "Tarn Live View", c.silent ? 0.3 : 10);
        ASSERT_FALSE(info) << c.name;
        EXPECT_EQ(info.error().describe(), c.description) << c.name;
    }
}

TEST(PTPResponse, Names) {
    EXPECT_EQ(PTPResponse::name(0x2001), "OK");
    EXPECT_EQ(PTPResponse::name(0x2019), "Device_Busy");
    EXPECT_EQ(PTPResponse::name(0xA101), "Authentication_Failed");
    // A code without a name comes out as four upper-case hex digits, so 0xabcd reads 0xABCD.
    EXPECT_EQ(PTPResponse::name(0x2007), "0x2007");
    EXPECT_EQ(PTPResponse::name(0xabcd), "0xABCD");
    EXPECT_EQ(PTPIPError::framerError({PTPIPFramerError::Kind::invalidLength, 70000, {}}).describe(),
              "Poškozená data: invalidLength(70000)");
}

// A peer that sends the given pieces, a little apart, and closes.
struct ChunkPeer {
    int listener = -1;
    int port = 0;
    std::thread thread;
    // The socket already listens when the constructor returns, so a client may connect before the
    // thread reaches accept. No port is requested, the kernel picks one, and port stays 0 if any
    // of the bind, listen and getsockname calls fails.
    explicit ChunkPeer(std::vector<PTPBytes> pieces) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        thread = std::thread([this, pieces = std::move(pieces)] {
            int fd = ::accept(listener, nullptr, nullptr);
            for (const auto& p : pieces) {
                (void)!::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(fd);
        });
    }
    ~ChunkPeer() {
        // The thread sits in accept until a client arrives, so a test has to connect once or this
        // join does not return.
        thread.join();
        ::close(listener);
    }
};

TEST(PTPIPNetworkStream, ReadsChunksThenClosed) {
    ChunkPeer peer({{1, 2, 3}});
    PTPIPNetworkStream s("127.0.0.1", static_cast<std::uint16_t>(peer.port));
    ASSERT_TRUE(s.open(2));
    auto first = s.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (PTPBytes{1, 2, 3}));
    auto second = s.read();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), PTPIPError::closed());
    EXPECT_EQ(s.read().error(), PTPIPError::closed());
}

TEST(PTPIPNetworkStream, RefusedAtOnceAndDescribedWithThePortGiven) {
    testing::RefusingPort refusing;
    PTPIPNetworkStream s("127.0.0.1", static_cast<std::uint16_t>(refusing.port()));
    auto started = std::chrono::steady_clock::now();
    auto r = s.open(4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PTPIPError::Kind::network);
    EXPECT_EQ(r.error().describe(), "Chyba sítě: druhá strana spojení odmítla") << "Czech, not strerror's words";
    // Well under the 4 s given to open, so the error must come from the refusal and not from the
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(PTPIPNetworkStream("camera.local", 0).endpointDescription(), "camera.local:0");
}

TEST(PTPIPConnection, APacketInThreeChunksAndTwoInOne) {
    auto two = PTPIPPacket(Cancel{1}).encode();
    auto second = PTPIPPacket(ProbeRequest{}).encode();
    two.insert(two.end(), second.begin(), second.end());
    // The first three pieces, 3 + 6 + 3 bytes, make one Cancel: length 12, type 11, transaction id
    // 7, each little-endian. The first cut falls inside the length field, so the connection must
    // hold on to bytes it cannot yet read as a packet.
    ChunkPeer peer({{0x0c, 0, 0}, {0, 0x0b, 0, 0, 0, 7}, {0, 0, 0}, two});
    PTPIPConnection c("127.0.0.1", static_cast<std::uint16_t>(peer.port));
    ASSERT_TRUE(c.open(2));
    auto a = c.receive();
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, PTPIPPacket(Cancel{7}));
    EXPECT_EQ(*c.receive(), PTPIPPacket(Cancel{1}));
    // This packet was sent in the same piece as Cancel{1}, so it may have to come from what is
    // already buffered, with no new bytes to wait for.
    EXPECT_EQ(*c.receive(), PTPIPPacket(ProbeRequest{}));
    EXPECT_EQ(c.receive().error(), PTPIPError::closed());
}

} // namespace
} // namespace tarn::liveview
