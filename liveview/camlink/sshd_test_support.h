#pragma once
// A real OpenSSH server on 127.0.0.1 for the camera link's tests: a free
// port, a throwaway host key, the test user prepared by
// scripts/sshd-test-user.sh, forwarding only to the ports a test names.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace tarn::liveview::testing {

struct TestSshdOptions {
    bool keyboardInteractive = true;
    bool password = true;
    bool publicKeyOnly = false;  // neither of the two above is offered
    std::vector<int> permitOpen; // loopback ports direct-tcpip may reach
};

class TestSshd {
public:
    // A started server, or nothing with the reason it could not start.
    static std::unique_ptr<TestSshd> start(const TestSshdOptions& options, std::string& whyNot);
    ~TestSshd();
    TestSshd(const TestSshd&) = delete;
    TestSshd& operator=(const TestSshd&) = delete;

    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // SHA-256 of the host key blob, as a client computes it.
    const std::array<std::uint8_t, 32>& hostKeySha256() const { return hostKeySha256_; }
    // Ends the server and every connection it serves.
    void stop();

private:
    TestSshd() = default;
    testutil::TempDir dir_;
    int pid_ = -1;
    int port_ = 0;
    std::string user_;
    std::string password_;
    std::array<std::uint8_t, 32> hostKeySha256_{};
};

// A loopback port that refuses connections: bound, never listening, held until destroyed.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Starts `var` (a std::unique_ptr<TestSshd>) or skips the test with the reason.
#define START_SSHD_OR_SKIP(var, options)                                                                               \
    std::string var##Why;                                                                                              \
    auto var = ::tarn::liveview::testing::TestSshd::start(options, var##Why);                                          \
    if (!var) GTEST_SKIP() << var##Why

// A loopback TCP echo server on a thread of its own; `closeAfter` bytes
// echoed, it closes the connection (0: never).
class TestEchoServer {
public:
    explicit TestEchoServer(std::size_t closeAfter = 0);
    ~TestEchoServer();
    int port() const { return port_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    int port_ = 0;
};

} // namespace tarn::liveview::testing
