/*
 * Tests the C layer directly, without the C++ session class on top. Argument and connection
 * failures run against no server or a plain echo server; the rest log in to an SSH server started
 * by the test and forward channels to echo servers behind it. Login and channel opening happen in
 * blocking mode, and the data tests then switch the session to non-blocking and alternate reads,
 * writes and waits. The owning pointers rely on declaration order: a channel declared after its
 * session is destroyed before it, as the layer requires.
 */
#include "camlink/sonyssh.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "camlink/sshd_test_support.h"

namespace tarn::liveview {
namespace {

using testing::TestEchoServer;
using testing::TestSshd;
using testing::TestSshdOptions;

// Lets a unique_ptr end the session on each way out of a test, including an early return from a
// failed ASSERT.
struct SessionCloser {
    void operator()(sonyssh_session* s) const { sonyssh_session_close(s); }
};
struct ChannelCloser {
    void operator()(sonyssh_channel* c) const { sonyssh_channel_close(c); }
};
using Session = std::unique_ptr<sonyssh_session, SessionCloser>;
using Channel = std::unique_ptr<sonyssh_channel, ChannelCloser>;

Session openSession(const TestSshd& sshd, int timeoutMs = 5000) {
    // 99 is none of the layer's codes, so the check below also proves that success was written to
    // `code`.
    int code = 99;
    Session s(sonyssh_session_open("127.0.0.1", sshd.port(), timeoutMs, &code));
    EXPECT_EQ(code, SONYSSH_OK);
    return s;
}

// Writes everything and reads back as many bytes, in non-blocking mode with waits.
std::string roundTrip(sonyssh_session* s, sonyssh_channel* c, const std::string& out) {
    std::size_t written = 0;
    std::string in;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (in.size() < out.size() && std::chrono::steady_clock::now() < deadline) {
        if (written < out.size()) {
            // Offers the unsent rest from the same position after SONYSSH_AGAIN, as libssh2
            // expects of a repeated write.
            auto n = sonyssh_channel_write(c, out.data() + written, out.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (n != SONYSSH_AGAIN)
                return "write " + std::to_string(n);
        }
        char buf[32768];
        auto n = sonyssh_channel_read(c, buf, sizeof buf);
        if (n > 0)
            in.append(buf, static_cast<std::size_t>(n));
        else if (n != SONYSSH_AGAIN && n != 0)
            return "read " + std::to_string(n);
        // Waits only once a read has found nothing. The wait watches the socket alone and would
        // not notice data that libssh2 has already taken in.
        if (n == SONYSSH_AGAIN) (void)sonyssh_session_wait(s, -1, 100);
    }
    return in;
}

TEST(SonySSH, ArgumentsAreCheckedWithoutTheNetwork) {
    int code = 0;
    EXPECT_EQ(sonyssh_session_open("127.0.0.1", 0, 100, &code), nullptr);
    EXPECT_EQ(code, SONYSSH_ERR_ARG);
    EXPECT_EQ(sonyssh_session_open("127.0.0.1", 65536, 100, &code), nullptr);
    EXPECT_EQ(code, SONYSSH_ERR_ARG);
    EXPECT_EQ(sonyssh_session_open(nullptr, 22, 100, &code), nullptr);
    EXPECT_EQ(code, SONYSSH_ERR_ARG);
    // A null `code` is allowed: the failure then shows only in the null result.
    EXPECT_EQ(sonyssh_session_open(nullptr, 22, 100, nullptr), nullptr);
    unsigned char hash[32];
    EXPECT_EQ(sonyssh_hostkey_sha256(nullptr, hash), SONYSSH_ERR_ARG);
    EXPECT_STREQ(sonyssh_session_method(nullptr, 0), "");
    EXPECT_EQ(sonyssh_userauth(nullptr, "u", "p"), SONYSSH_ERR_ARG);
    EXPECT_EQ(sonyssh_channel_open(nullptr, "localhost", 1, &code), nullptr);
    EXPECT_EQ(code, SONYSSH_ERR_ARG);
    char b;
    EXPECT_EQ(sonyssh_channel_read(nullptr, &b, 1), SONYSSH_ERR_ARG);
    EXPECT_EQ(sonyssh_channel_write(nullptr, &b, 1), SONYSSH_ERR_ARG);
    EXPECT_EQ(sonyssh_session_wait(nullptr, -1, 0), SONYSSH_ERR_ARG);
    EXPECT_STREQ(sonyssh_session_last_error(nullptr), "");
    // Each of these accepts null and does nothing, so reaching the end of the test is the check.
    sonyssh_session_close(nullptr);
    sonyssh_channel_close(nullptr);
    sonyssh_keepalive_send(nullptr);
    sonyssh_session_set_blocking(nullptr, 0);
}

TEST(SonySSH, NothingListeningIsASocketErrorAtOnce) {
    testing::RefusingPort refusing;
    int code = 0;
    auto started = std::chrono::steady_clock::now();
    // A time-out of 0 selects the default of 8000 ms. Finishing in under 2 seconds therefore shows
    // that the refusal itself ended the attempt.
    EXPECT_EQ(sonyssh_session_open("127.0.0.1", refusing.port(), 0, &code), nullptr);
    EXPECT_EQ(code, SONYSSH_ERR_SOCKET);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Not a numeric address, so it fails before a socket is created and gives the same code as a
    // refused connection.
    EXPECT_EQ(sonyssh_session_open("name.invalid", 22, 100, &code), nullptr);
    EXPECT_EQ(code, SONYSSH_ERR_SOCKET);
}

TEST(SonySSH, AServerThatIsNotSSHFailsTheHandshake) {
    TestEchoServer echo(1); // answers the banner with itself, then hangs up
    int code = 0;
    EXPECT_EQ(sonyssh_session_open("127.0.0.1", echo.port(), 2000, &code), nullptr);
    EXPECT_EQ(code, SONYSSH_ERR_HANDSHAKE);
}

TEST(SonySSH, OnlyNumericAddressesAreReachedNeverNames) {
    // A name that would resolve to the listening server is not looked up.
    const std::pair<const char*, int> cases[] = {
        {"127.0.0.1", SONYSSH_ERR_HANDSHAKE},
        {"localhost", SONYSSH_ERR_SOCKET},
        {"+127.0.0.1", SONYSSH_ERR_SOCKET},
        // The resolver's old numeric forms of 127.0.0.1 are not addresses here.
        {"127.1", SONYSSH_ERR_SOCKET},
        {"0x7f.1", SONYSSH_ERR_SOCKET},
        {"0177.0.0.1", SONYSSH_ERR_SOCKET},
        {"2130706433", SONYSSH_ERR_SOCKET},
    };
    // A listener waits in every case, so an entry that did get resolved to it would give the
    // handshake code. The first entry is the control: its handshake error proves that the listener
    // can be reached.
    for (const auto& [host, want] : cases) {
        TestEchoServer echo(1);
        int code = 0;
        EXPECT_EQ(sonyssh_session_open(host, echo.port(), 2000, &code), nullptr) << host;
        EXPECT_EQ(code, want) << host;
    }
}

TEST(SonySSH, OpensWithTheFixedAlgorithmsAndTheHostKeyHash) {
    START_SSHD_OR_SKIP(sshd, TestSshdOptions{});
    auto s = openSession(*sshd);
    ASSERT_TRUE(s);
    unsigned char hash[32];
    ASSERT_EQ(sonyssh_hostkey_sha256(s.get(), hash), SONYSSH_OK);
    EXPECT_EQ(std::memcmp(hash, sshd->hostKeySha256().data(), 32), 0);
    // The EtM names libssh2 1.10 does not know are dropped, not fatal.
    const char* expected[] = {"ecdh-sha2-nistp256", "ecdsa-sha2-nistp256", "aes256-ctr",
                              "aes256-ctr",         "hmac-sha2-256",       "hmac-sha2-256"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(sonyssh_session_method(s.get(), i), expected[i]) << i;
    // The valid indexes are 0 to 5; the values just outside give an empty string, not null.
    EXPECT_STREQ(sonyssh_session_method(s.get(), 6), "");
    EXPECT_STREQ(sonyssh_session_method(s.get(), -1), "");
}

TEST(SonySSH, EachAuthenticationPathAndAWrongPassword) {
    struct Case {
        const char* name;
        // The flags are, in order, keyboard-interactive, password and public key; the list at the
        // end holds the ports the server may forward to.
        TestSshdOptions options;
        bool rightPassword;
        int expected;
    };
    // With both methods offered, keyboard-interactive is used first. The two wrong-password cases
    // offer one method each, so neither can be rescued by the other, and with public keys alone no
    // password is tried at all.
    const Case cases[] = {
        {"keyboard-interactive", {true, false, false, {}}, true, SONYSSH_OK},
        {"password", {false, true, false, {}}, true, SONYSSH_OK},
        {"both offered", {true, true, false, {}}, true, SONYSSH_OK},
        {"wrong password, keyboard-interactive", {true, false, false, {}}, false, SONYSSH_ERR_AUTH},
        {"wrong password, password", {false, true, false, {}}, false, SONYSSH_ERR_AUTH},
        {"public key only", {false, false, true, {}}, true, SONYSSH_ERR_AUTH},
    };
    for (const auto& c : cases) {
        // Every case starts its own server, because the methods on offer are part of the server's
        // options.
        START_SSHD_OR_SKIP(sshd, c.options);
        auto s = openSession(*sshd);
        ASSERT_TRUE(s) << c.name;
        std::string password = c.rightPassword ? sshd->password() : sshd->password() + "x";
        EXPECT_EQ(sonyssh_userauth(s.get(), sshd->user().c_str(), password.c_str()), c.expected) << c.name;
    }
}

TEST(SonySSH, DirectTcpipRoundTripInNonBlockingMode) {
    TestEchoServer echo;
    START_SSHD_OR_SKIP(sshd, (TestSshdOptions{true, true, false, {echo.port()}}));
    auto s = openSession(*sshd);
    ASSERT_TRUE(s);
    ASSERT_EQ(sonyssh_userauth(s.get(), sshd->user().c_str(), sshd->password().c_str()), SONYSSH_OK);
    int code = 99;
    // Opened while the session is still blocking, so the result is final: a channel or an error.
    Channel c(sonyssh_channel_open(s.get(), "localhost", echo.port(), &code));
    ASSERT_TRUE(c) << sonyssh_session_last_error(s.get());
    EXPECT_EQ(code, SONYSSH_OK);

    // A port the server does not permit is refused with the library's text.
    Channel refused(sonyssh_channel_open(s.get(), "localhost", sshd->port(), &code));
    EXPECT_FALSE(refused);
    EXPECT_EQ(code, SONYSSH_ERR_CHANNEL);
    EXPECT_STRNE(sonyssh_session_last_error(s.get()), "");

    sonyssh_session_set_blocking(s.get(), 0);
    char buf[16];
    // The echo server speaks only when spoken to, so an open but silent channel has to answer
    // SONYSSH_AGAIN, not 0 or closed.
    EXPECT_EQ(sonyssh_channel_read(c.get(), buf, sizeof buf), SONYSSH_AGAIN); // nothing yet
    std::string payload(300000, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 251 makes a missing or swapped block visible
    // in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
    EXPECT_EQ(roundTrip(s.get(), c.get(), payload), payload);
    sonyssh_keepalive_send(s.get()); // sent without disturbing the channel
    // The server's answer to the keepalive arrives on the same connection; a clean second echo
    // shows that it does not end up in the channel's data.
    EXPECT_EQ(roundTrip(s.get(), c.get(), "after keepalive"), "after keepalive");
}

TEST(SonySSH, WakePipeAndTimeOut) {
    TestEchoServer echo;
    START_SSHD_OR_SKIP(sshd, (TestSshdOptions{true, true, false, {echo.port()}}));
    auto s = openSession(*sshd);
    ASSERT_TRUE(s);
    ASSERT_EQ(sonyssh_userauth(s.get(), sshd->user().c_str(), sshd->password().c_str()), SONYSSH_OK);
    int code = 0;
    Channel c(sonyssh_channel_open(s.get(), "localhost", echo.port(), &code));
    ASSERT_TRUE(c);
    sonyssh_session_set_blocking(s.get(), 0);
    int pipe[2];
    // Non-blocking is required here: the wait drains the pipe until a read fails, and on a
    // blocking pipe that last read would hang.
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
    // What the server sends after the login is taken in by reads; then the wait times out.
    int quiet = 1;
    // Starts at 1 so that the loop is entered, and stops at the first wait that times out. At most
    // 50 rounds are made, so a server that never falls silent fails the check below instead of
    // hanging the test.
    for (int i = 0; i < 50 && quiet != 0; ++i) {
        char buf[64];
        (void)sonyssh_channel_read(c.get(), buf, sizeof buf);
        quiet = sonyssh_session_wait(s.get(), pipe[0], 50);
    }
    EXPECT_EQ(quiet, 0);
    ASSERT_EQ(::write(pipe[1], "xyz", 3), 3);
    // Three bytes written give one wake-up: the result is 2, and the wait empties the pipe,
    // however many wakes were queued.
    EXPECT_EQ(sonyssh_session_wait(s.get(), pipe[0], 5000), 2);
    char b;
    EXPECT_EQ(::read(pipe[0], &b, 1), -1); // drained
    // With -1 only the socket is polled, and the quiet connection runs into the time-out.
    EXPECT_EQ(sonyssh_session_wait(s.get(), -1, 50), 0);
    // Data on the channel makes the socket ready.
    ASSERT_EQ(sonyssh_channel_write(c.get(), "ping", 4), 4);
    // The wake pipe is empty by now, so the 1 comes from the socket, where the echo arrives.
    EXPECT_EQ(sonyssh_session_wait(s.get(), pipe[0], 5000), 1);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

TEST(SonySSH, RemoteCloseOfTheChannelAndOfTheServer) {
    TestEchoServer closing(5); // hangs up after echoing 5 bytes
    TestEchoServer echo;
    START_SSHD_OR_SKIP(sshd, (TestSshdOptions{true, true, false, {closing.port(), echo.port()}}));
    auto s = openSession(*sshd);
    ASSERT_TRUE(s);
    ASSERT_EQ(sonyssh_userauth(s.get(), sshd->user().c_str(), sshd->password().c_str()), SONYSSH_OK);
    int code = 0;
    Channel c(sonyssh_channel_open(s.get(), "127.0.0.1", closing.port(), &code));
    Channel other(sonyssh_channel_open(s.get(), "127.0.0.1", echo.port(), &code));
    ASSERT_TRUE(c && other);
    sonyssh_session_set_blocking(s.get(), 0);
    // Exactly the 5 bytes after which the first echo server hangs up; they must arrive in full
    // before the end is reported.
    EXPECT_EQ(roundTrip(s.get(), c.get(), "hello"), "hello");
    ssize_t last = SONYSSH_AGAIN;
    // Both SONYSSH_AGAIN and 0 mean "not yet", so the loop goes on until the close arrives, for at
    // most 100 rounds.
    for (int i = 0; i < 100 && (last == SONYSSH_AGAIN || last == 0); ++i) {
        char buf[16];
        last = sonyssh_channel_read(c.get(), buf, sizeof buf);
        if (last == SONYSSH_AGAIN) (void)sonyssh_session_wait(s.get(), -1, 100);
    }
    EXPECT_EQ(last, SONYSSH_ERR_CLOSED);
    // The other channel is untouched by that.
    EXPECT_EQ(roundTrip(s.get(), other.get(), "still"), "still");

    // The whole server goes: reads fail with the library's text, and the layer closes nothing itself.
    sshd->stop();
    // Starting from SONYSSH_AGAIN enters the loop, which then reads until the lost connection
    // shows up.
    ssize_t n = SONYSSH_AGAIN;
    for (int i = 0; i < 50 && (n == SONYSSH_AGAIN || n == 0); ++i) {
        char buf[16];
        n = sonyssh_channel_read(other.get(), buf, sizeof buf);
        if (n == SONYSSH_AGAIN) (void)sonyssh_session_wait(s.get(), -1, 100);
    }
    // Losing the connection is a library error (-5), unlike the orderly end of a single channel
    // above, which gave SONYSSH_ERR_CLOSED (-6).
    EXPECT_EQ(n, SONYSSH_ERR_CHANNEL);
    EXPECT_STRNE(sonyssh_session_last_error(s.get()), "");
}

} // namespace
} // namespace tarn::liveview
