#pragma once
// The failure of every LAN transfer operation: an "E_LAN_" code and a Czech
// message, turned into the module error "TarnLanError" unchanged.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tarn::lan {

struct LanFailure {
    std::string code;
    std::string message;
    bool operator==(const LanFailure&) const = default;
};

template <class T>
using LanResult = Expected<T, LanFailure>;

inline constexpr std::string_view kLanErrorName = "TarnLanError";

inline constexpr std::string_view kInvalidArgument = "E_LAN_INVALID_ARGUMENT";
inline constexpr std::string_view kUnreachable = "E_LAN_UNREACHABLE";
inline constexpr std::string_view kTimeout = "E_LAN_TIMEOUT";
inline constexpr std::string_view kCancelled = "E_LAN_CANCELLED";
inline constexpr std::string_view kPinning = "E_LAN_PINNING";
inline constexpr std::string_view kNetwork = "E_LAN_NETWORK";
inline constexpr std::string_view kIo = "E_LAN_IO";

namespace msg {
inline constexpr std::string_view kWholeNumbers = "Offset a délka musí být celá čísla";
inline constexpr std::string_view kHttpsOnly = "Přenos po místní síti vyžaduje adresu https://";
inline constexpr std::string_view kFilePath = "Očekávána cesta k souboru (file://)";
inline constexpr std::string_view kOutsidePath = "Cesta leží mimo složky aplikace";
inline constexpr std::string_view kPinLength = "Otisk certifikátu musí mít 64 hex znaků";
inline constexpr std::string_view kPinCharacters = "Otisk certifikátu obsahuje neplatné znaky";
inline constexpr std::string_view kBadRange = "Neplatný rozsah části souboru";
inline constexpr std::string_view kRangePastEnd = "Rozsah části přesahuje velikost souboru";
inline constexpr std::string_view kDuplicateId = "Přenos se stejným ID už běží";
inline constexpr std::string_view kBadHeader = "Neplatná hlavička požadavku";
inline constexpr std::string_view kTimedOut = "Server na místní síti neodpověděl včas";
inline constexpr std::string_view kCancelledText = "Přenos byl zrušen";
inline constexpr std::string_view kPinMismatch = "Server na místní síti se neprokázal očekávaným certifikátem";
inline constexpr std::string_view kNoHttpResponse = "Server neposlal HTTP odpověď";
inline constexpr std::string_view kHandshakeCut = "Server přerušil spojení při jeho zabezpečování";
inline constexpr std::string_view kHeaderTooLarge = "Server poslal příliš velkou hlavičku odpovědi";
inline constexpr std::string_view kUnknownSize = "Neznámá velikost souboru";
inline constexpr std::string_view kCannotOpen = "Soubor se nepodařilo otevřít";
inline constexpr std::string_view kNoTemporary = "Nelze vytvořit dočasný soubor";
inline constexpr std::string_view kStagingFailed = "Část souboru se nepodařilo připravit";
inline constexpr std::string_view kSourceShort = "Soubor skončil dřív, než se čekalo";
inline constexpr std::string_view kNoDownloadedFile = "Stažení skončilo bez souboru";
inline constexpr std::string_view kStoreFailed = "Stažený soubor se nepodařilo uložit";
} // namespace msg

LanFailure failure(std::string_view code, std::string_view message);
inline LanFailure invalidArgument(std::string_view message) { return failure(kInvalidArgument, message); }

// A file operation the system refused (errno `err`): "<what>: <Czech phrase>";
// the path and the system's own text go to the log.
LanFailure ioFailure(std::string_view what, const std::filesystem::path& path, int err);

// The module error of a failure: code and message unchanged.
Error exception(const LanFailure& f);

// How a finished curl transfer failed. `cancelledByUs` is set when our own
// cancel (by id, by the caller or by shutdown) aborted it; curl's own text
// goes only to the log, the message comes from our table.
LanFailure failureForCurlCode(int curlCode, bool cancelledByUs);

// The probe's failure word of a failure code ("pinning", "timeout", ...).
std::string_view probeReason(std::string_view code);

} // namespace tarn::lan
