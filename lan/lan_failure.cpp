/*
 * Builds the failures LAN transfers report and translates curl result codes into them.
 * failureForCurlCode() tries our own cancel first, then the tables and single codes, and ends in a
 * general network failure, so every code gets a message. exception() and probeReason() then turn a
 * failure into the module error or the probe's word.
 */
#include "lan/lan_failure.h"

#include <array>
#include <utility>

#include "core/logger.h"
#include "core/system_error_text.h"

namespace tarn::lan {

namespace {

// Czech descriptions of the connection errors curl reports; curl's English
// text is logged, never shown.
constexpr std::array<std::pair<int, std::string_view>, 5> kUnreachableTexts{{
    {6, "Název serveru se nepodařilo přeložit na adresu"},
    {7, "K serveru se nepodařilo připojit"},
    {18, "Spojení se serverem skončilo před koncem přenosu"},
    {55, "Data se nepodařilo odeslat, spojení bylo přerušeno"},
    {56, "Data se nepodařilo přijmout, spojení bylo přerušeno"},
}};

constexpr std::array<std::pair<int, std::string_view>, 8> kNetworkTexts{{
    {3, "Adresa serveru má chybný tvar"},
    {16, "Chyba protokolu HTTP/2"},
    {23, "Přijatá data se nepodařilo zapsat"},
    {25, "Odesílaná data se nepodařilo připravit"},
    {26, "Odesílaný soubor se nepodařilo číst"},
    // libcurl reports a response header line past its limit as lack of memory.
    {27, msg::kHeaderTooLarge},
    {47, "Příliš mnoho přesměrování"},
    {63, "Odpověď serveru je příliš velká"},
}};

constexpr std::array<int, 6> kPinningCodes{35, 58, 60, 83, 90, 91};

// Returns an empty view when the code is not listed. Callers take empty to mean "not found", so a
// table entry must never have an empty text.
template <std::size_t N>
std::string_view lookup(const std::array<std::pair<int, std::string_view>, N>& table, int code) {
    for (const auto& [c, text] : table)
        if (c == code) return text;
    return {};
}

} // namespace

LanFailure failure(std::string_view code, std::string_view message) {
    return LanFailure{std::string(code), std::string(message)};
}

LanFailure ioFailure(std::string_view what, const std::filesystem::path& path, int err) {
    // Static, so the logger is built once, on the first failure, and shared by later calls.
    static const Logger log("cz.tarn.app", "lan");
    Error e = systemError(std::string(kIo), what, path, err, log);
    return LanFailure{std::move(e.code), std::move(e.message)};
}

Error exception(const LanFailure& f) { return Error{f.code, f.message, std::string(kLanErrorName)}; }

LanFailure failureForCurlCode(int curlCode, bool cancelledByUs) {
    // Comes first because a transfer we aborted also ends with some curl code, which would
    // otherwise be reported as a network fault.
    if (cancelledByUs) return failure(kCancelled, msg::kCancelledText);
    if (auto text = lookup(kUnreachableTexts, curlCode); !text.empty()) return failure(kUnreachable, text);
    if (curlCode == 28) return failure(kTimeout, msg::kTimedOut);
    for (int c : kPinningCodes)
        if (c == curlCode) return failure(kPinning, msg::kPinMismatch);
    if (curlCode == 8 || curlCode == 52) return failure(kNetwork, msg::kNoHttpResponse);
    if (auto text = lookup(kNetworkTexts, curlCode); !text.empty()) return failure(kNetwork, text);
    // Keeps the number for codes without a text of their own: 99 gives "Chyba sítě (kód 99)".
    return failure(kNetwork, "Chyba sítě (kód " + std::to_string(curlCode) + ")");
}

std::string_view probeReason(std::string_view code) {
    if (code == kPinning) return "pinning";
    if (code == kTimeout) return "timeout";
    if (code == kUnreachable) return "unreachable";
    if (code == kInvalidArgument) return "invalid_argument";
    if (code == kCancelled) return "cancelled";
    // Covers kNetwork, kIo and any code not listed above.
    return "network";
}

} // namespace tarn::lan
