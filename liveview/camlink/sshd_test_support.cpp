/*
 * Runs the local peers for the camera link's tests: a real sshd as a child process, a port that
 * refuses connections, and an echo server on a thread. TestSshd::start checks its prerequisites,
 * makes a host key in a temporary folder, then writes a config and launches the server, on a newly
 * picked port per attempt, until a connection succeeds. stop() ends the server with its
 * descendants, and the destructor calls it. The echo server's thread shares a State with its owner
 * and leaves its loop when a pipe becomes readable.
 */
#include "camlink/sshd_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "security/crypto.h"

namespace tarn::liveview::testing {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kTestUser = "tarn-lvtest";
constexpr const char* kPasswordFile = "/var/lib/tarn-lvtest/password";

// Gathers 6 bits per character and emits a byte once 8 are there. Characters outside the alphabet,
// such as padding, are skipped and leftover bits dropped. "TWE=" yields 19, 22, 4: after W the 12
// bits hold 1238, and 1238 >> 4 is 77; after E the next byte is 97, and 2 bits are dropped.
std::vector<std::uint8_t> sshdTestBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // acc is never cleared, so older bits still sit above the wanted 8; the cast cuts them
            // off.
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

int sshdTestFreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port is 0 and bind lets the kernel choose one; getsockname then
    // tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    // The port is no longer held here: another process can take it before sshd binds it, which is
    // one reason start() makes several attempts.
    return port;
}

bool sshdTestConnects(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The result depends on `wait`: with it, the exit code, or -1 if a signal ended the child; without
// it, the child's pid, which the caller must reap. A failed fork gives -1 either way.
int sshdTestRun(const std::vector<std::string>& argv, bool wait) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv needs the closing null and returns only on failure; _exit(127) then ends the child
        // without running the parent's exit handlers or flushing its copied stdio buffers.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (!wait || pid < 0) return pid;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::unique_ptr<TestSshd> TestSshd::start(const TestSshdOptions& options, std::string& whyNot) {
    if (::access(kSshd, X_OK) != 0) {
        whyNot = "no OpenSSH server (install openssh-server)";
        return nullptr;
    }
    // sshd checks passwords against the system's accounts, which only root may read.
    if (::geteuid() != 0) {
        whyNot = "sshd needs root to check the test user's password";
        return nullptr;
    }
    const char* file = std::getenv("TARN_SSHD_TEST_PASSWORD_FILE");
    std::ifstream in(file ? file : kPasswordFile);
    std::string password;
    if (!std::getline(in, password) || password.empty()) {
        whyNot = "no test user's password (run scripts/sshd-test-user.sh as root)";
        return nullptr;
    }
    ::mkdir("/run/sshd", 0755); // the privilege-separation folder the server insists on

    // From here an early return destroys the object, whose stop() does nothing while pid_ is -1.
    std::unique_ptr<TestSshd> s(new TestSshd());
    s->user_ = kTestUser;
    s->password_ = password;
    auto key = s->dir_ / "host_key";
    if (sshdTestRun({"/usr/bin/ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-f", key.string()}, true) != 0) {
        whyNot = "ssh-keygen failed";
        return nullptr;
    }
    // The public key file reads "type base64 comment"; the hash covers the decoded second field,
    // not its text.
    std::ifstream pub(key.string() + ".pub");
    std::string kind, blob;
    pub >> kind >> blob;
    auto blobBytes = sshdTestBase64(blob);
    s->hostKeySha256_ = security::sha256(blobBytes);

    std::string open;
    for (int p : options.permitOpen) open += " 127.0.0.1:" + std::to_string(p) + " localhost:" + std::to_string(p);
    // publicKeyOnly overrides both flags. Public keys stay on offer in every case, but
    // AuthorizedKeysFile none means no key file is consulted.
    bool kbd = options.keyboardInteractive && !options.publicKeyOnly;
    bool pw = options.password && !options.publicKeyOnly;
    for (int attempt = 0; attempt < 5; ++attempt) {
        s->port_ = sshdTestFreePort();
        auto config = s->dir_ / "sshd_config";
        std::ofstream c(config);
        c << "ListenAddress 127.0.0.1\nPort " << s->port_ << "\nHostKey " << key.string() << "\nPidFile "
          << (s->dir_ / "pid").string()
          // Keyboard-interactive needs PAM; passwords without it skip PAM's delay after a failure.
          << "\nUsePAM " << (kbd ? "yes" : "no") << "\nKbdInteractiveAuthentication " << (kbd ? "yes" : "no")
          << "\nPasswordAuthentication " << (pw ? "yes" : "no")
          << "\nPubkeyAuthentication yes\nAuthorizedKeysFile none\nAllowUsers " << kTestUser
          << "\nAllowTcpForwarding local\nPermitOpen" << (open.empty() ? " none" : open)
          << "\nPermitTTY no\nX11Forwarding no\nAllowAgentForwarding no\nStrictModes no\nMaxStartups 50\n"
          << "LoginGraceTime 20\nClientAliveInterval 0\nLogLevel ERROR\n";
        // Closing flushes the text to disk before sshd reads it.
        c.close();
        // -D keeps sshd in the foreground, so this pid is the server itself and not a parent that
        // exits after forking.
        s->pid_ = sshdTestRun({kSshd, "-D", "-f", config.string(), "-E", (s->dir_ / "log").string()}, false);
        // Up to 200 probes with 10 ms pauses give each attempt about 2 seconds.
        for (int i = 0; i < 200; ++i) {
            if (sshdTestConnects(s->port_)) return s;
            int status = 0;
            // The server has exited and is now reaped, so its pid may be reused; -1 keeps stop()
            // from signalling a stranger.
            if (::waitpid(s->pid_, &status, WNOHANG) == s->pid_) {
                s->pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Ends a server that ran but never accepted, so that the next attempt starts without it.
        s->stop();
    }
    std::ifstream log(s->dir_ / "log");
    std::stringstream text;
    text << log.rdbuf();
    whyNot = "sshd did not start: " + text.str();
    return nullptr;
}

// The processes below `root`: sshd's connection children start sessions of their own.
std::vector<int> sshdTestDescendants(int root) {
    // One snapshot of /proc, taken before the tree is walked. A process that vanishes meanwhile
    // yields an empty line and is skipped below.
    std::vector<std::pair<int, int>> parents; // pid, ppid
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself contain spaces or ")", so parsing
        // starts after the last one: "812 (a) b) S 790" gives state S and parent 790.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        parents.emplace_back(std::stoi(name), ppid);
    }
    std::vector<int> found{root};
    // Breadth-first walk over a list that grows as it is read, hence the index. With root 10 and
    // pairs (11, 10), (12, 11) it becomes 10, 11, 12; the root is then removed.
    for (std::size_t i = 0; i < found.size(); ++i)
        for (auto [pid, ppid] : parents)
            if (ppid == found[i]) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

void TestSshd::stop() {
    // Makes a second call harmless, and keeps -1 away from kill(), where it would mean every
    // process the caller may signal.
    if (pid_ <= 0) return;
    // Descendants are collected while the server lives: once it dies they get another parent and
    // the walk from pid_ would miss them.
    for (int child : sshdTestDescendants(pid_)) ::kill(child, SIGTERM);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

TestSshd::~TestSshd() { stop(); }

// With no listen() call, the kernel answers connection attempts with a reset, while the open
// socket keeps others off the port.
RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

// Lives on the heap and is reached by the thread through a plain pointer, so it must outlive the
// join. A descriptor of -1 was never opened.
struct TestEchoServer::State {
    int listener = -1;
    int wake[2] = {-1, -1};
    std::size_t closeAfter = 0;
    std::thread thread;
};

TestEchoServer::TestEchoServer(std::size_t closeAfter) : state_(std::make_unique<State>()) {
    state_->closeAfter = closeAfter;
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(state_->listener, 8) == 0 &&
        ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
    // Without the pipe the thread could not be woken, so none is started; the destructor then only
    // closes descriptors.
    if (::pipe2(state_->wake, O_CLOEXEC) != 0) return;
    state_->thread = std::thread([st = state_.get()] {
        // Slot 0 is the listener, slot 1 the wake pipe, and connections start at 2. `echoed` runs
        // parallel to `fds`, so both must grow and shrink together.
        std::vector<pollfd> fds{{st->listener, POLLIN, 0}, {st->wake[0], POLLIN, 0}};
        std::vector<std::size_t> echoed{0, 0};
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[1].revents) break;
            if (fds[0].revents & POLLIN) {
                int c = ::accept4(st->listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    fds.push_back({c, POLLIN, 0});
                    echoed.push_back(0);
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                // A connection accepted just above has revents 0 and waits for the next poll.
                if (!fds[i].revents) continue;
                char buf[65536];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                bool done = n <= 0;
                if (n > 0) {
                    ssize_t at = 0;
                    // write may take only part of the buffer, so the rest is sent in further
                    // rounds.
                    while (at < n) {
                        ssize_t w = ::write(fds[i].fd, buf + at, static_cast<std::size_t>(n - at));
                        if (w <= 0) break;
                        at += w;
                    }
                    echoed[i] += static_cast<std::size_t>(n);
                    // Checked after a whole chunk: with closeAfter 10 and a read of 16 bytes, all
                    // 16 are echoed before the close.
                    done = st->closeAfter && echoed[i] >= st->closeAfter;
                }
                if (done) {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    echoed.erase(echoed.begin() + static_cast<std::ptrdiff_t>(i));
                    // The next connection has moved into slot i; stepping back keeps it from being
                    // passed over.
                    --i;
                }
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
    });
}

TestEchoServer::~TestEchoServer() {
    if (state_->thread.joinable()) {
        char b = 1;
        (void)!::write(state_->wake[1], &b, 1);
        // The thread polls these descriptors until it ends, so the join must come before they are
        // closed.
        state_->thread.join();
    }
    for (int fd : {state_->listener, state_->wake[0], state_->wake[1]})
        if (fd >= 0) ::close(fd);
}

} // namespace tarn::liveview::testing
