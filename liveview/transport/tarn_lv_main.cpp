// tarn-lv: a live-view hub, sender or viewer in one process, to try live
// view by hand and to run several processes against each other in tests.
//
//   tarn-lv hub  --pass-key FILE [--bind ADDR] [--port N] [--port-file FILE] [--quic-port N]
//                [--quic-port-file FILE] [--no-mdns] [--document ID] [--name NAME]
//                (standard input: "kick PEER", "revoke PEER", "block PEER")
//   tarn-lv send --pass-key FILE (--hub HOST:PORT | --discover ID) [--transport tcp|quic] [--fps N] [--size BYTES]
//   tarn-lv view --pass-key FILE (--hub HOST:PORT | --discover ID) [--transport tcp|quic] [--layer preview|full]
//                [--frames N]
//   tarn-lv pass --pass-key FILE --account UUID --project UUID [--fingerprint FP] [--name NAME]
//                [--role editor|viewer]
//
// `pass` makes what Tarn's Live View screen needs to try live view without
// the organisation's pass server: one line of JSON with the public key
// ("keys"), the project, the account, the device fingerprint and the
// account's passes ("pass", and for an editor "hubPass"), valid for 12 hours.
// The key is the FILE's, made (0600) when there is none, so every instance
// trusts the passes of the others. The fingerprint is the one the screen
// shows, or without --fingerprint the account's device identity in this
// TARN_HOME.
//
// --hub names the port of one transport: TLS over TCP unless --transport says
// quic. With --discover, --transport keeps only that transport's service.
//
// The hub makes the pass key for its run and writes it (0600) to FILE; the
// sender and the viewer sign their own passes with it. Frames are synthetic:
// every byte follows from the frame's layer and time, and the viewer checks
// them. Each process keeps its TLS identity in its own home. Ends on SIGINT
// or SIGTERM, or, for a client, when the hub ends the session.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "net/event_queue.h"
#include "net/mdns_avahi.h"
#include "security/crypto.h"
#include "transport/lv_base64url.h"
#include "transport/lv_hub.h"
#include "transport/lv_identifiers.h"
#include "transport/lv_link_core.h"
#include "transport/lv_net_connector.h"
#include "transport/lv_net_listener.h"
#include "transport/lv_synthetic_frames_test_support.h"

namespace tarn::liveview {
namespace {

// The hub and both client roles use this project id, and it is the default for the passes; only
// the `pass` command puts a project of its own in them.
constexpr std::string_view kProject = "tarn-lv";
// In seconds: 12 * 3600 = 43200, added to the current Unix time to give a pass its `exp`.
constexpr std::int64_t kPassLifetime = 12 * 3600;

// Called from the main thread and from queue callbacks, so the lock keeps lines whole. The flush
// matters when stdout is a pipe or a file: without it the line would sit in the buffer, and a
// process waiting for "listening" or "started" would not see it yet.
void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The parsed command line. Keys keep their leading dashes, so lookups use "--port", not "port".
struct Options {
    std::string command;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    // Sees only options that take a value; a bare flag such as "--no-mdns" gives the fallback here
    // and must be asked for with has().
    std::string get(const std::string& key, const std::string& fallback = {}) const {
        auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
    bool has(const std::string& key) const { return values.count(key) != 0 || flags.count(key) != 0; }
};

// Takes the command first, then flags and key-value pairs in any order. An unknown "--key value"
// pair is stored and ignored, and a repeated key keeps its last value. None is returned for a
// missing command, a stray word or a key at the end with no value.
std::optional<Options> parseOptions(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options o;
    o.command = argv[1];
    static const std::set<std::string> kFlags = {"--no-mdns"};
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (kFlags.count(key) != 0) {
            o.flags.insert(key);
        } else if (key.rfind("--", 0) == 0 && i + 1 < argc) {
            // The next argument is taken as the value whatever it looks like, so "--name --port"
            // sets the name to "--port". The increment skips it in the loop.
            o.values[key] = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// Accepts a decimal number only if the text is used up to its end and lies within min and max,
// both included. For a port, "8080" gives 8080, while "80a", "" and "70000" give none.
std::optional<long> number(const std::string& text, long min, long max) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // On overflow strtol returns LONG_MAX or LONG_MIN, which the range check below turns away for
    // the narrower limits used here.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < min || v > max) return std::nullopt;
    return v;
}

// ---- Passes signed with the run's key ----

class PassKey {
public:
    // Generates a new key and replaces whatever the file held. The key is returned only once it is
    // on disk, so a process that holds it can count on others being able to read the same one.
    static std::optional<PassKey> make(const fs::path& file) {
        auto key = security::P256PrivateKey::generate();
        if (!key) return std::nullopt;
        auto der = key->pkcs8();
        if (!der) return std::nullopt;
        if (!writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(der->data()), der->size())))
            return std::nullopt;
        return PassKey(std::move(*key));
    }
    // The counterpart of make(): parses the PKCS#8 bytes and never creates a key, so the file has
    // to exist first.
    static std::optional<PassKey> read(const fs::path& file) {
        auto bytes = readFile(file);
        if (!bytes) return std::nullopt;
        auto key = security::P256PrivateKey::fromPkcs8(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (!key) return std::nullopt;
        return PassKey(std::move(*key));
    }

    // Builds the checker for passes signed by this key. Its key id "run" has to equal the `kid`
    // that sign() writes, or the passes would name a key the verifier does not know.
    LvPassVerifier verifier() const {
        // An uncompressed X9.63 point is 65 bytes: one format byte, 32 bytes of x, then 32 of y.
        // Hence the offsets 1 and 33; the fallback has the same length, so both slices stay in
        // range.
        const auto point = key_.publicX963().value_or(security::Bytes(65, 0));
        LvPassKeyCoordinates c{lvBase64URLEncode(std::span(point).subspan(1, 32)),
                               lvBase64URLEncode(std::span(point).subspan(33, 32))};
        auto verifier = LvPassVerifier::create({{"run", c}});
        return verifier ? *verifier : *LvPassVerifier::create({});
    }
    // The same public key as verifier() uses, as JSON for another program: key id, then x and y in
    // base64url.
    Json keys() const {
        const auto point = key_.publicX963().value_or(security::Bytes(65, 0));
        return Json{{"run",
                     {{"x", lvBase64URLEncode(std::span(point).subspan(1, 32))},
                      {"y", lvBase64URLEncode(std::span(point).subspan(33, 32))}}}};
    }
    std::string userPass(const std::string& userId, const std::string& name, const std::string& role,
                         const std::string& fingerprint, std::string_view project = kProject) const {
        // With `iat` five seconds in the past, a reader whose clock runs up to five seconds behind
        // does not meet an issue time in its future. `exp` counts from the present, so the two are
        // 43205 seconds apart.
        const auto now = LvClock::system().unixSeconds();
        // `cnf` with `x5t#S256` ties the pass to one certificate by its SHA-256 thumbprint. The
        // fingerprint given must therefore be that of the identity which will present the pass.
        return sign(Json{{"aud", "tarn-liveview"},
                         {"iss", "tarn"},
                         {"iat", now - 5},
                         {"exp", now + kPassLifetime},
                         {"pid", project},
                         {"sub", userId},
                         {"role", role},
                         {"name", name},
                         {"cnf", Json{{"x5t#S256", fingerprint}}}});
    }
    std::string hubPass(const std::string& fingerprint, std::string_view project = kProject) const {
        const auto now = LvClock::system().unixSeconds();
        // Differs from a user pass in its audience and its fixed subject "hub", and carries no
        // name. runHub checks the two kinds with different verifier calls, so they cannot be
        // swapped.
        return sign(Json{{"aud", "tarn-liveview-hub"},
                         {"iss", "tarn"},
                         {"iat", now - 5},
                         {"exp", now + kPassLifetime},
                         {"pid", project},
                         {"sub", "hub"},
                         {"role", "editor"},
                         {"cnf", Json{{"x5t#S256", fingerprint}}}});
    }

private:
    // Private, so a PassKey comes only from make() or read() and holds a key that was generated or
    // parsed successfully.
    explicit PassKey(security::P256PrivateKey key) : key_(std::move(key)) {}

    static std::string b64(std::string_view text) {
        return lvBase64URLEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // Makes a compact JWT: header, payload and signature, each in base64url and joined by dots. An
    // empty string means that signing failed.
    std::string sign(const Json& payload) const {
        const Json header{{"alg", "ES256"}, {"kid", "run"}, {"typ", "JWT"}};
        // The signature covers this exact encoded text, so it has to be built once and reused in
        // the result; dumping the JSON again could give other bytes.
        const std::string input = b64(json::dumpJson(header)) + "." + b64(json::dumpJson(payload));
        // ES256 in a JWT takes the raw r and s values side by side, not the DER form.
        auto sig = key_.signRaw(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
        if (!sig) return {};
        return input + "." + lvBase64URLEncode(*sig);
    }

    security::P256PrivateKey key_;
};

// ---- Signals ----

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits for a stop signal or for `done`, checking every 50 ms; with `onLine`,
// hands it each line read from standard input meanwhile.
void waitUntil(const std::atomic<bool>& done, const std::function<void(const std::string&)>& onLine = nullptr) {
    const sigset_t set = stopSignals();
    const timespec none{0, 0};
    const timespec step{0, 50'000'000};
    // While input is read, the signal check returns at once and poll() below supplies the 50 ms
    // pause. Without input, sigtimedwait itself does the waiting, so the loop never spins.
    bool reading = static_cast<bool>(onLine);
    std::string pending;
    while (!done.load()) {
        if (sigtimedwait(&set, nullptr, reading ? &none : &step) > 0) return;
        if (!reading) continue;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        // Zero is a timeout and a negative result an error or interruption; either way the loop
        // goes round to check `done` and the signals again.
        if (poll(&in, 1, 50) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            reading = false; // end of input: signals only
            continue;
        }
        // A read can end in the middle of a line. If it brings "kick a\nrev", the line "kick a" is
        // handed on and "rev" stays in `pending` until its newline arrives.
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const auto line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty()) onLine(line);
        }
    }
}

std::string describe(const std::optional<LvFailure>& failure) {
    return failure ? failure->code + " " + failure->message : std::string("none");
}

// Loads the TLS identity stored under this account name and prints its fingerprint. On failure the
// error is already printed, so callers just return.
std::optional<LvTLSIdentity> loadIdentity(const std::string& account) {
    auto identity = LvTLSIdentity::load(account);
    if (!identity) {
        say("error " + identity.error().code + " " + identity.error().message);
        return std::nullopt;
    }
    say("identity " + identity->fingerprint);
    return std::move(*identity);
}

// A null result is not fatal for the hub, which then runs without discovery; for a client that was
// given --discover, findTarget() refuses it.
std::unique_ptr<net::AvahiMdns> makeMdns() {
    auto mdns = net::AvahiMdns::create();
    if (!mdns) say("mdns unavailable");
    return mdns;
}

// ---- hub ----

int runHub(const Options& o) {
    // Zero is the default and is accepted here, unlike in --hub. The port really in use is the one
    // reported through onListening.
    const auto port = number(o.get("--port", "0"), 0, 65535);
    const auto quicPort = number(o.get("--quic-port", "0"), 0, 65535);
    if (!o.has("--pass-key") || !port || !quicPort) return 2;
    // Made afresh on every run, so passes signed with an earlier key no longer verify and clients
    // have to read the file after this point.
    auto passKey = PassKey::make(o.get("--pass-key"));
    if (!passKey) {
        say("error the pass key cannot be written");
        return 1;
    }
    auto identity = loadIdentity("hub@tarn-lv");
    if (!identity) return 1;
    std::unique_ptr<net::AvahiMdns> mdns = o.has("--no-mdns") ? nullptr : makeMdns();

    const auto verifier = passKey->verifier();
    const auto now = LvClock::system().unixSeconds();
    LvHubConfig config;
    config.hubId = lvRandomHexId();
    config.projectId = std::string(kProject);
    config.documentId = o.get("--document", "tarn-lv");
    config.salt = lvRandomSalt();
    config.hubName = o.get("--name", "tarn-lv");
    config.hubPass = passKey->hubPass(identity->fingerprint);
    config.identityPass = passKey->userPass("hub-operator", "Operátor", "editor", identity->fingerprint);
    // The hub checks its own passes just as it would those of others. This yields the parsed
    // claims the configuration needs, and it stops the start early if signing or the key went
    // wrong.
    auto hubClaims = verifier.verifyHubPass(config.hubPass, kProject, now);
    auto operatorClaims = verifier.verifyClientPass(config.identityPass, kProject, now);
    if (!hubClaims || !operatorClaims) {
        say("error the run's passes do not verify");
        return 1;
    }
    config.hubPassClaims = *hubClaims;
    config.hubClaims = *operatorClaims;
    config.deviceId = lvNewLinkId();
    config.fingerprint = identity->fingerprint;
    config.verifier = verifier;

    LvNetListenerSettings settings;
    settings.bindHost = o.get("--bind", "::");
    settings.tcpPort = static_cast<std::uint16_t>(*port);
    settings.quicPort = static_cast<std::uint16_t>(*quicPort);
    const std::string portFile = o.get("--port-file");
    const std::string quicPortFile = o.get("--quic-port-file");
    // The lambda holds copies of the file names, since it is kept in the settings passed to the
    // factory and runs later.
    settings.onListening = [portFile, quicPortFile](LvTransport transport, std::uint16_t p) {
        say("listening " + std::string(lvTransportText(transport)) + " " + std::to_string(p));
        const std::string& file = transport == LvTransport::tcp ? portFile : quicPortFile;
        // The atomic write lets a script poll for the file: it sees no new file or the whole
        // number with its newline, never half of it. A failed write does not stop the hub.
        if (!file.empty()) (void)writeFileAtomically(file, std::to_string(p) + "\n");
    };
    auto factory = std::make_shared<LvNetListenerFactory>(*identity, mdns.get(), settings);

    net::EventQueue queue("cz.tarn.app.liveview.hub");
    LvFrameBus bus;
    // Set from the queue and watched by waitUntil(), so an error in the hub ends the main loop
    // just as a stop signal does, and decides the exit code.
    std::atomic<bool> failed{false};
    // Created, used and destroyed only in tasks on `queue`. The main thread must not touch it
    // directly, only post work.
    std::unique_ptr<LvHub> hub;
    LvHubOutputs outputs;
    // Shared, so that every copy of the callback compares with the same last line. States that
    // leave the summary unchanged print nothing.
    auto lastSummary = std::make_shared<std::string>();
    outputs.onState = [lastSummary](const LvHubState& state) {
        std::string summary =
            "state peers=" + std::to_string(state.peers.size()) + " cameras=" + std::to_string(state.cameras.size());
        for (const auto& peer : state.peers) summary += " " + peer.peerId + ":" + peer.kind;
        if (summary != *lastSummary) say(summary);
        *lastSummary = summary;
    };
    outputs.onError = [&failed](const LvFailure& f) {
        say("error " + f.code + " " + f.message);
        failed = true;
    };
    say("hub " + config.hubId);
    // Construction and start run on the queue, so the hub's work is confined to it from its first
    // moment.
    queue.post([&] {
        hub = std::make_unique<LvHub>(config, bus, outputs, queue, factory);
        hub->start([&failed](std::optional<LvFailure> f) {
            if (f) {
                say("error " + f->code + " " + f->message);
                failed = true;
            } else {
                say("started");
            }
        });
    });
    waitUntil(failed, [&](const std::string& line) {
        // "kick PEER", "revoke PEER" or "block PEER" on standard input.
        const auto space = line.find(' ');
        // Without a space, `space` is npos and the verb is the whole line. "kick ab" gives "kick"
        // and "ab"; "kick" alone leaves the peer empty and is refused below.
        const auto verb = line.substr(0, space);
        const auto peer = space == std::string::npos ? std::string() : line.substr(space + 1);
        const auto mode = verb == "kick"     ? std::optional(LvKickMode::kick)
                          : verb == "revoke" ? std::optional(LvKickMode::revoke)
                          : verb == "block"  ? std::optional(LvKickMode::blockSending)
                                             : std::nullopt;
        if (!mode || peer.empty()) {
            say("unknown command");
            return;
        }
        // This callback runs on the main thread, so the kick is posted. Peer, verb and mode are
        // copied, because the line is gone by the time the task runs.
        queue.post([&hub, peer, verb, mode] {
            auto done = hub ? hub->kickPeer(peer, *mode) : Expected<void, LvFailure>{};
            say(done ? verb + " " + peer : "error " + done.error().code + " " + done.error().message);
        });
    });
    say("stopping");
    // Stopping comes first and destruction after the pause below; resetting the hub at once would
    // leave the farewell no time to go out.
    queue.post([&] { hub->stop(); });
    // The peers' bye goes out and their links close a second later.
    const sigset_t none = stopSignals();
    // 1.3 seconds, a little over the second that the links need. Sleeping in sigtimedwait means a
    // second Ctrl-C cuts the pause short.
    const timespec grace{1, 300'000'000};
    (void)sigtimedwait(&none, nullptr, &grace);
    // The main thread waits for this flag because the posted tasks refer to local variables of
    // this function, which must outlive them.
    std::atomic<bool> gone{false};
    queue.post([&] {
        hub.reset();
        gone = true;
    });
    while (!gone.load()) {
        const timespec step{0, 10'000'000};
        nanosleep(&step, nullptr);
    }
    say("stopped");
    return failed ? 1 : 0;
}

// ---- pass ----

bool isUuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // A dash must stand at the four positions and nowhere else, and other characters must be
        // hex digits. At index 8 an "a" fails the first test; at index 9 a "-" does.
        if (dash != (s[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(s[i])))) return false;
    }
    return true;
}

std::string lowered(std::string s) {
    // The cast matters: std::tolower is undefined for negative values other than EOF, which a
    // plain char can hold for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int runPass(const Options& o) {
    // Lower case before anything else, so the same UUID typed in capitals yields the same account,
    // identity name and claims.
    const std::string account = lowered(o.get("--account"));
    const std::string project = lowered(o.get("--project"));
    const std::string role = o.get("--role", "editor");
    if (!o.has("--pass-key") || !isUuid(account) || !isUuid(project) || (role != "editor" && role != "viewer"))
        return 2;
    const std::string keyFile = o.get("--pass-key");
    // Unlike the hub, this keeps an existing key, so repeated calls for several accounts give
    // passes that verify against one another. A file that exists but cannot be parsed is an error
    // and is not overwritten.
    auto passKey = fs::exists(keyFile) ? PassKey::read(keyFile) : PassKey::make(keyFile);
    if (!passKey) {
        // Errors go to stderr so that stdout carries nothing but the JSON line.
        std::fputs(("error the pass key " + keyFile + " cannot be read or made\n").c_str(), stderr);
        return 1;
    }
    std::string fingerprint = o.get("--fingerprint");
    if (fingerprint.empty()) {
        // Called directly rather than through loadIdentity(), which would print extra lines on
        // stdout.
        auto identity = LvTLSIdentity::load(account);
        if (!identity) {
            std::fputs(("error " + identity.error().code + " " + identity.error().message + "\n").c_str(), stderr);
            return 1;
        }
        fingerprint = identity->fingerprint;
    }
    Json out{{"keys", passKey->keys()},
             {"project", project},
             {"account", account},
             {"fingerprint", fingerprint},
             {"pass", passKey->userPass(account, o.get("--name", "Zkušební uživatel"), role, fingerprint, project)}};
    // Only an editor gets a hub pass; a viewer's output has no such key at all, which the check
    // below allows for.
    if (role == "editor") out["hubPass"] = passKey->hubPass(fingerprint, project);
    // What it made must verify as the app will check it.
    const auto now = LvClock::system().unixSeconds();
    const auto verifier = passKey->verifier();
    if (!verifier.verifyClientPass(out["pass"].get<std::string>(), project, now) ||
        (out.contains("hubPass") && !verifier.verifyHubPass(out["hubPass"].get<std::string>(), project, now))) {
        std::fputs("error the passes do not verify (is the fingerprint 43 characters of base64url?)\n", stderr);
        return 1;
    }
    say(json::dumpJson(out));
    return 0;
}

// ---- send and view ----

std::optional<LvHubTarget> findTarget(const Options& o, net::Mdns* mdns) {
    const std::string transport = o.get("--transport");
    if (!transport.empty() && transport != "tcp" && transport != "quic") return std::nullopt;
    if (o.has("--hub")) {
        const std::string text = o.get("--hub");
        // The last colon divides host and port, so IPv6 hosts work: "[::1]:4433" gives "[::1]" and
        // 4433, and the brackets are then removed to leave "::1".
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        auto host = text.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        const auto port = number(text.substr(colon + 1), 1, 65535);
        if (!port) return std::nullopt;
        const LvEndpoint endpoint{host, static_cast<std::uint16_t>(*port)};
        // The second field is the QUIC endpoint and the third the TCP one. Just one is filled,
        // because a given port belongs to a single transport.
        if (transport == "quic") return LvHubTarget{"", endpoint, std::nullopt};
        return LvHubTarget{"", std::nullopt, endpoint};
    }
    if (!o.has("--discover") || !mdns) return std::nullopt;
    net::EventQueue queue("cz.tarn.app.liveview.discovery");
    std::mutex mutex;
    // Written by the discovery callback on the queue and read here on the main thread, hence the
    // mutex. The flag is raised only after the hub is stored.
    std::optional<LvDiscoveredHub> found;
    std::atomic<bool> done{false};
    LvDiscovery discovery(
        *mdns, queue,
        [&](const std::vector<LvDiscoveredHub>& hubs) {
            if (hubs.empty()) return;
            std::lock_guard lock(mutex);
            // The first hub of the list is taken; another list that arrives before discovery stops
            // may replace it.
            found = hubs.front();
            done = true;
        },
        [&](const LvFailure& f) { say("error " + f.code + " " + f.message); });
    say("looking for hubs of " + o.get("--discover"));
    discovery.start(o.get("--discover"));
    waitUntil(done);
    discovery.stop();
    std::lock_guard lock(mutex);
    if (!found) return std::nullopt;
    say("found hub " + found->hubId);
    auto target = lvHubTarget(*found);
    // Dropping the other endpoint forces the chosen transport; without --transport both that were
    // found stay in the target.
    if (transport == "tcp") target.quic.reset();
    if (transport == "quic") target.tcp.reset();
    return target;
}

std::string layerText(LvLayer layer) { return layer == LvLayer::full ? "full" : "preview"; }

// Joins the layers in a fixed order: both give "preview+full", an empty set gives "none".
std::string layersText(LvLayerSet set) {
    std::string out;
    for (auto layer : {LvLayer::preview, LvLayer::full})
        if (set.contains(layer)) out += (out.empty() ? "" : "+") + layerText(layer);
    return out.empty() ? "none" : out;
}

// The state line: round trip and the roster's size.
std::string stateLine(const LvClientState& s) {
    std::string line = "state peer=" + s.peerId + " cameras=" + std::to_string(s.roster.cameras.size()) +
                       " peers=" + std::to_string(s.roster.peers.size());
    // Left out until a round trip has been measured, so the line has no rtt field at first.
    if (s.stats.rttMs) {
        char rtt[32];
        std::snprintf(rtt, sizeof rtt, " rtt=%.2fms", *s.stats.rttMs);
        line += rtt;
    }
    return line;
}

// Runs the sender and the viewer alike; `sender` decides the role, the pass and which callbacks
// matter. Returns 0 for a normal end, 1 for a key, identity or frame mismatch, 2 for bad arguments
// or no target, and 3 for a failed connection or session.
int runClient(const Options& o, bool sender) {
    if (!o.has("--pass-key")) return 2;
    // Numeric options and the layer are checked for both roles, so a bad --fps is refused for a
    // viewer too, although it sends nothing.
    const auto fps = number(o.get("--fps", "30"), 1, 120);
    const auto size = number(o.get("--size", "4000"), 1, 4'000'000);
    const auto wanted = number(o.get("--frames", "0"), 0, 1'000'000'000);
    const std::string layerName = o.get("--layer", "preview");
    if (!fps || !size || !wanted || (layerName != "preview" && layerName != "full")) return 2;
    const LvLayer tileLayer = layerName == "full" ? LvLayer::full : LvLayer::preview;
    auto passKey = PassKey::read(o.get("--pass-key"));
    if (!passKey) {
        say("error the pass key cannot be read");
        return 1;
    }
    const std::string role = sender ? "sender" : "viewer";
    // The account name contains the role, so a sender and a viewer sharing one home still have
    // separate identities.
    auto identity = loadIdentity(role + "@tarn-lv");
    if (!identity) return 1;
    std::unique_ptr<net::AvahiMdns> mdns = o.has("--discover") ? makeMdns() : nullptr;
    auto target = findTarget(o, mdns.get());
    if (!target) return 2;

    LvClient::Config config;
    config.projectId = std::string(kProject);
    // One user per identity: a kicked user who comes back from the same home stays refused.
    config.pass = passKey->userPass(role + "-" + identity->fingerprint.substr(0, 8), sender ? "Odesílatel" : "Divák",
                                    sender ? "editor" : "viewer", identity->fingerprint);
    config.verifier = passKey->verifier();
    config.deviceId = lvNewLinkId();
    if (sender) config.offer = LvSenderOffer{"external", "Syntetická kamera"};

    net::EventQueue queue("cz.tarn.app.liveview.client");
    LvFrameBus bus;
    std::atomic<bool> finished{false};
    std::atomic<int> exitCode{0};
    std::unique_ptr<LvClient> client;

    // Sender state (queue only).
    LvLayerSet demand;
    // Requests wait here until the next frame of that layer goes out; asking twice before then
    // counts once.
    std::set<LvLayer> keyframeWanted;
    std::uint64_t index = 0;
    TaskHandle frameTimer;
    // One tick: sends a frame for each demanded layer, then posts itself again. It has to start on
    // the queue, and the null check ends the chain once the client is gone.
    std::function<void()> sendFrames = [&] {
        if (!client) return;
        for (auto layer : {LvLayer::preview, LvLayer::full}) {
            if (!demand.contains(layer)) continue;
            // Indexes 0, 60, 120 and so on are key frames, which at 30 fps is one every two
            // seconds. Between them, erase() takes a waiting request out of the set and makes this
            // frame a key frame.
            const bool key = index % 60 == 0 || keyframeWanted.erase(layer) != 0;
            // With the default size of 4000, a full frame has 4000 bytes and a preview 4000 / 4 +
            // 1 = 1001. The added one keeps a preview from being empty when the size is below 4.
            const auto bytes = static_cast<std::size_t>(layer == LvLayer::full ? *size : *size / 4 + 1);
            client->sendFrame(lvSyntheticFrame(0, layer, index, bytes, key));
        }
        // Advances even when nothing is demanded, and both layers of a tick share one index, so a
        // layer demanded later joins at the current position rather than at zero.
        ++index;
        frameTimer = queue.postDelayed(1.0 / static_cast<double>(*fps), sendFrames);
    };

    // Viewer state: tiles per camera; the sinks run on the client's queue.
    std::set<std::uint32_t> tiled;
    std::atomic<long> good{0};
    std::atomic<long> bad{0};
    auto sink = [&](const LvFrame& f) {
        if (!lvIsSyntheticFrame(f)) {
            // A mismatch is counted and fixes the exit code at 1, but the session goes on, so
            // later frames are still checked.
            ++bad;
            say("frame mismatch camera=" + std::to_string(f.camera));
            exitCode = 1;
            return;
        }
        const long n = ++good;
        if (n == 1 || n % 30 == 0)
            say("frame camera=" + std::to_string(f.camera) + " layer=" + layerText(f.layer) +
                " pts=" + std::to_string(f.ptsMicros) + (f.isKeyframe ? " key" : ""));
        // Only prints; the viewer keeps running until a signal or the end of the session. Zero,
        // the default, turns the message off.
        if (*wanted > 0 && n == *wanted) say("verified " + std::to_string(n) + " frames, all identical");
    };

    LvClientOutputs outputs;
    auto lastState = std::make_shared<std::string>();
    outputs.onState = [&, lastState](const LvClientState& s) {
        const auto line = stateLine(s);
        if (line != *lastState) say(line);
        *lastState = line;
        // A sender only logs the state; tiles are for viewers.
        if (sender) return;
        for (const auto& camera : s.roster.cameras) {
            if (!tiled.insert(camera.cameraId).second) continue;
            say("tile camera=" + std::to_string(camera.cameraId) + " " + camera.label);
            bus.registerTile(camera.cameraId, tileLayer, sink);
        }
    };
    outputs.onClosed = [&](const std::optional<LvFailure>& f) {
        say("closed " + describe(f));
        // A mismatch seen earlier keeps its code 1; otherwise a session that ends with a failure
        // gives 3, and one that ends without leaves 0.
        if (f && exitCode == 0) exitCode = 3;
        finished = true;
    };
    outputs.onDemand = [&](LvLayerSet d) {
        say("demand " + layersText(d));
        // The new set replaces the old one, and sendFrames reads it at its next tick.
        demand = d;
    };
    outputs.onKeyframe = [&](LvLayer layer) {
        say("keyframe " + layerText(layer));
        keyframeWanted.insert(layer);
    };

    auto connector = std::make_shared<LvNetConnector>(*identity);
    queue.post([&] {
        client = std::make_unique<LvClient>(config, bus, outputs, queue, connector);
        client->connect(*target, [&](std::optional<LvFailure> f) {
            if (f) {
                say("error " + f->code + " " + f->message);
                exitCode = 3;
                finished = true;
                return;
            }
            say("welcome " + role + " " + std::string(lvTransportText(client->transport())));
            // The first tick, started only after the hub has accepted the client; from here the
            // timer carries it on.
            if (sender) sendFrames();
        });
    });
    waitUntil(finished);
    std::atomic<bool> gone{false};
    queue.post([&] {
        // The timer is cancelled before the client goes, and all of it runs on the queue, so no
        // tick can fall between these steps.
        frameTimer.cancel();
        // Says goodbye only while the session is active; after a failed connection or a close by
        // the hub there is nothing left to close.
        if (client && client->phase() == LvClient::Phase::active) client->close();
        client.reset();
        gone = true;
    });
    while (!gone.load()) {
        const timespec step{0, 10'000'000};
        nanosleep(&step, nullptr);
    }
    if (!sender) say("received " + std::to_string(good.load()) + " bad " + std::to_string(bad.load()));
    return exitCode;
}

} // namespace
} // namespace tarn::liveview

int main(int argc, char** argv) {
    using namespace tarn::liveview;
    // Stop signals are taken by sigtimedwait on the main thread only.
    const sigset_t set = stopSignals();
    // Has to come before any thread is started, because threads inherit the mask. Otherwise SIGINT
    // could reach a worker thread and kill the process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    auto options = parseOptions(argc, argv);
    // Stays 2 when parsing failed or the command is unknown, so those cases also end in the usage
    // text.
    int rc = 2;
    if (options && options->command == "hub") rc = runHub(*options);
    if (options && options->command == "send") rc = runClient(*options, true);
    if (options && options->command == "view") rc = runClient(*options, false);
    if (options && options->command == "pass") rc = runPass(*options);
    if (rc == 2)
        std::fputs(
            "usage: tarn-lv hub --pass-key FILE [--bind ADDR] [--port N] [--port-file FILE] [--quic-port N]\n"
            "                  [--quic-port-file FILE] [--no-mdns] [--document ID] [--name NAME]\n"
            "       tarn-lv send --pass-key FILE (--hub HOST:PORT | --discover DOCUMENT) [--transport tcp|quic]\n"
            "                    [--fps N] [--size BYTES]\n"
            "       tarn-lv view --pass-key FILE (--hub HOST:PORT | --discover DOCUMENT) [--transport tcp|quic]\n"
            "                    [--layer preview|full] [--frames N]\n"
            "       tarn-lv pass --pass-key FILE --account UUID --project UUID [--fingerprint FP] [--name N]\n"
            "                    [--role editor|viewer]\n",
            stderr);
    return rc;
}
