// Feeds arbitrary service results to the discovery's filters: the input is
// cut into length-prefixed strings; the first is a service name, the next a
// document id, the rest TXT strings. Also reads the first string as an
// address literal. Nothing may crash; oversized records must be refused.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/mdns.h"
#include "net/socket_address.h"
#include "transport/lv_discovery.h"
#include "transport/lv_identifiers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> strings;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        strings.emplace_back(reinterpret_cast<const char*>(data + at + 1), n);
        at += 1 + n;
    }
    if (strings.empty()) return 0;
    const std::string& name = strings[0];
    const bool isHub = tarn::liveview::lvIsHubServiceName(name);
    if (isHub && (name.size() != 16 || tarn::liveview::lvContainsNonHex(name))) std::abort();
    (void)tarn::net::SocketAddress::parse(name, 1);

    const std::string document = strings.size() > 1 ? strings[1] : std::string();
    std::vector<std::string> txtStrings(strings.begin() + std::min<std::size_t>(2, strings.size()), strings.end());
    std::size_t total = 0;
    for (const auto& s : txtStrings) total += s.size() + 1;
    auto txt = tarn::net::parseTxtRecord(txtStrings);
    if (txt.has_value() != (total <= tarn::net::kMaxTxtRecordSize)) std::abort();
    if (txt) {
        const std::map<std::string, std::string> record(txt->begin(), txt->end());
        (void)tarn::liveview::lvTXTMatchesDocument(record, document);
    }
    return 0;
}
