/*
 * Exercises the C++ session class against an SSH server started by the test, and against plain TCP
 * ports for connection failures. A successful run connects, authenticates and only then opens the
 * command and event streams. The tunnel tests put a simulated camera behind the server, so bytes
 * pass through the streams and SSH to the simulator and back. Several expectations compare the
 * Czech messages word for word, so rewording one breaks tests here.
 */
#include "camlink/sony_ssh_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "camlink/ptpip_session.h"
#include "camlink/ptpip_simulator_test_support.h"
#include "camlink/sshd_test_support.h"

namespace tarn::liveview {
namespace {

using namespace ptpip;
using testing::PTPIPCameraSimulator;
using testing::SimReply;
using testing::TestEchoServer;
using testing::TestSshd;
using testing::TestSshdOptions;

TEST(SonySSHSession, FingerprintAndErrorTexts) {
    // Base64 without padding turns 256 bits into 43 characters: 42 carry 6 bits each (252) and the
    // last carries the remaining 4, filled up with two zero bits.
    EXPECT_EQ(SonyHostKey::fingerprint({}), "SHA256:" + std::string(43, 'A'));
    std::array<std::uint8_t, 32> ff;
    ff.fill(0xFF);
    // With all bits set, 42 groups of 63 give '/', and the last group is 111100, which is 60 and
    // encodes as '8'.
    EXPECT_EQ(SonyHostKey::fingerprint(ff), "SHA256:" + std::string(42, '/') + "8");
    EXPECT_EQ(SonySSHError::of(SonySSHError::Kind::handshake, "kód -3").describe(),
              "Šifrované spojení s kamerou se nepodařilo (kód -3).");
    EXPECT_EQ(SonySSHError::of(SonySSHError::Kind::closed).asPTPIP(), PTPIPError::closed());
    // A channel error keeps its message across the conversion, whereas closed turns into the
    // PTP/IP layer's own value.
    EXPECT_EQ(SonySSHError::of(SonySSHError::Kind::channel, "x").asPTPIP().describe(),
              "Kamera nepovolila spojení pro živý obraz (x).");
}

TEST(SonySSHSession, ConnectFailures) {
    testing::RefusingPort refusing;
    auto refused = SonySSHSession::connect("127.0.0.1", refusing.port(), 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SonySSHError::Kind::connect);
    // The port tried is the one named.
    EXPECT_EQ(refused.error().describe(), "Kamera neodpovídá na SSH (port " + std::to_string(refusing.port()) +
                                              "). Je zapnuté Remote Shooting a Access Authen.?");
    EXPECT_EQ(SonySSHError::of(SonySSHError::Kind::connect, "22").describe(),
              "Kamera neodpovídá na SSH (port 22). Je zapnuté Remote Shooting a Access Authen.?");

    TestEchoServer notSsh(1);
    auto garbled = SonySSHSession::connect("127.0.0.1", notSsh.port(), 2);
    ASSERT_FALSE(garbled);
    // The number in the message is SONYSSH_ERR_HANDSHAKE: TCP connected, but the peer did not
    // speak SSH.
    EXPECT_EQ(garbled.error().describe(), "Šifrované spojení s kamerou se nepodařilo (kód -3).");
}

TEST(SonySSHSession, HostKeyPinAndCredentials) {
    // Passwords without PAM: a refusal is not delayed.
    START_SSHD_OR_SKIP(sshd, (TestSshdOptions{false, true, false, {}}));
    auto s = SonySSHSession::connect("127.0.0.1", sshd->port(), 6);
    ASSERT_TRUE(s);
    auto& session = **s;
    EXPECT_EQ(session.hostKey().sha256, sshd->hostKeySha256());
    EXPECT_EQ(session.hostKey().methods[1], "ecdsa-sha2-nistp256");
    auto own = SonyHostKey::fingerprint(session.hostKey().sha256);
    // 7 characters of "SHA256:" plus 43 of Base64.
    EXPECT_EQ(own.size(), 50u);
    EXPECT_TRUE(session.verifyHostKey(std::nullopt));
    EXPECT_TRUE(session.verifyHostKey(own));

    auto wrong = session.authenticate(sshd->user(), "not the password");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().describe(),
              "Kamera odmítla jméno nebo heslo (Network → Network Option → Access Authen. Info).");
    // The session stays open for its owner: its host key is still there, and closing is its owner's.
    EXPECT_TRUE(session.verifyHostKey(own));

    // A mismatch closes the session, so it is tried on a second connection. The server is the same
    // one, so the key it shows must again give `own`.
    auto other = SonySSHSession::connect("127.0.0.1", sshd->port(), 6);
    ASSERT_TRUE(other);
    auto mismatch = (*other)->verifyHostKey("SHA256:" + std::string(43, 'A'));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(),
              (SonySSHError{SonySSHError::Kind::hostKeyMismatch, {}, "SHA256:" + std::string(43, 'A'), own}));
    (*other)->close(); // already closed: nothing happens
    // The credentials are the right ones, so the failure comes from the session being closed.
    EXPECT_FALSE((*other)->authenticate(sshd->user(), sshd->password()));
}

TEST(SonySSHSession, ChannelsRefusedCarryTheServersText) {
    START_SSHD_OR_SKIP(sshd, TestSshdOptions{}); // forwards nowhere
    auto s = SonySSHSession::connect("127.0.0.1", sshd->port(), 6);
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->authenticate(sshd->user(), sshd->password()));
    auto streams = (*s)->openPTPStreams(15740);
    ASSERT_FALSE(streams);
    EXPECT_EQ(streams.error().kind, SonySSHError::Kind::channel);
    // Only its presence is checked, because the wording is not this project's.
    EXPECT_NE(streams.error().text, "");
}

struct SshTunnel {
    std::unique_ptr<TestSshd> sshd;
    std::shared_ptr<SonySSHSession> ssh;
    std::unique_ptr<PTPIPStream> command;
    std::unique_ptr<PTPIPStream> event;
};

TEST(SonySSHSession, PTPIPSessionThroughTheTunnel) {
    PTPIPCameraSimulator sim;
    const PTPBytes frame = [] {
        PTPBytes b(300000);
        // i * 31 alone repeats every 256 bytes; adding i / 97 breaks that up, so a lost or swapped
        // block shows. At i = 97 the sum is 3007 + 1 = 3008, stored as 192.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 97);
        return b;
    }();
    sim.onOperation = [&](const OperationRequest& q, const std::optional<PTPBytes>& out) {
        SimReply r;
        if (q.code == 0x1009) r.data = frame;
        // Returns only the size received, which lets the client confirm that the whole upload
        // arrived.
        if (q.code == 0x9207 && out) r.params = {static_cast<std::uint32_t>(out->size())};
        return r;
    };
    START_SSHD_OR_SKIP(sshd, (TestSshdOptions{true, true, false, {sim.port()}}));
    auto ssh = SonySSHSession::connect("127.0.0.1", sshd->port(), 6);
    ASSERT_TRUE(ssh);
    ASSERT_TRUE((*ssh)->authenticate(sshd->user(), sshd->password()));
    auto streams = (*ssh)->openPTPStreams(sim.port());
    ASSERT_TRUE(streams) << streams.error().describe();
    // An empty write completes at once.
    EXPECT_TRUE(streams->first->write({}));

    // The session takes over both streams, so from here on they are reached only through it.
    PTPIPSession session(std::move(streams->first), std::move(streams->second), "ssh:127.0.0.1");
    auto info = session.open(PTPBytes(16, 1), "Tarn Live View", 5);
    ASSERT_TRUE(info) << info.error().describe();
    EXPECT_EQ(info->cameraName, "ILCE-7M4");
    // A frame of 300000 bytes is more than four times kReadChunk (65536), so it cannot arrive in
    // one read. Repeating the request shows that one reply leaves no stray bytes in front of the
    // next.
    for (int i = 0; i < 3; ++i) {
        auto r = session.execute(0x1009, {0xFFFFC002}, std::nullopt, false, 5);
        ASSERT_TRUE(r) << r.error().describe();
        EXPECT_EQ(r->data, frame);
    }
    // A write bigger than the channel takes at once.
    auto big = session.execute(0x9207, {}, PTPBytes(500000, 7), false, 5);
    ASSERT_TRUE(big) << big.error().describe();
    EXPECT_EQ(big->params, std::vector<std::uint32_t>{500000});

    // The camera goes away: the next transaction ends with closed, not a hang.
    sim.dropConnections();
    auto after = session.execute(0x1001, {}, std::nullopt, false, 5);
    ASSERT_FALSE(after);
    // The read sees the end (closed), or the request's write does (the stream's own closed).
    EXPECT_TRUE(after.error() == PTPIPError::closed() || after.error().describe() == "Kamera spojení ukončila.")
        << after.error().describe();
}

TEST(SonySSHSession, ClosingOneStreamEndsBoth) {
    PTPIPCameraSimulator sim;
    START_SSHD_OR_SKIP(sshd, (TestSshdOptions{true, true, false, {sim.port()}}));
    auto ssh = SonySSHSession::connect("127.0.0.1", sshd->port(), 6);
    ASSERT_TRUE(ssh);
    ASSERT_TRUE((*ssh)->authenticate(sshd->user(), sshd->password()));
    auto streams = (*ssh)->openPTPStreams(sim.port());
    ASSERT_TRUE(streams);
    // Both streams share one SSH connection, so closing the command stream must end the event
    // stream too: its read reports closed, and its write gives the stream's own message.
    streams->first->close();
    auto read = streams->second->read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), PTPIPError::closed());
    auto write = streams->second->write(PTPBytes{1});
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().describe(), "Kamera spojení ukončila.");
    (*ssh)->close();
}

} // namespace
} // namespace tarn::liveview
