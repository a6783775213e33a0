// Feeds arbitrary bytes to the LAN client's input rules: pin parsing, the
// health URL, URL and path checks, upload header checks and the health
// rule. Nothing may crash, and a header list that passes carries no byte
// that could split a request.
#include <cstdint>
#include <string>
#include <string_view>

#include "lan/lan_pin.h"
#include "lan/lan_url.h"
#include "lan/probe_rules.h"
#include "lan/request_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarn::lan;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto pin = LanPin::parse(text)) {
        if (pin->hex.size() != 64 || !pin->matches(pin->digest)) __builtin_trap();
    }
    std::int64_t port = size > 0 ? static_cast<std::int64_t>(data[0]) * 257 : 0;
    (void)healthUrl(text, port);
    (void)checkHttpsUrl(text);
    (void)checkLocalFile(text);
    (void)isHealthyBody(text);

    // Split the input into a name and a value at the first NUL-free '='.
    auto eq = text.find('=');
    std::string name(text.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1));
    if (auto headers = uploadHeaders({{name, value}, {"X-Fixed", "1"}}, static_cast<std::int64_t>(size))) {
        for (const auto& line : headerLines(*headers))
            if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) __builtin_trap();
    }
    return 0;
}
