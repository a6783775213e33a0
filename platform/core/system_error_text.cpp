/*
 * Turns a numeric failure into two texts: a Czech message returned in the Error and a log line
 * with the system's wording, the path and the refused call. Both public error builders look up
 * their phrase in a switch and pass it to one shared helper, which logs first and then builds the
 * Error. Codes without a phrase of their own still get Czech text.
 */
#include "core/system_error_text.h"

#include <cerrno>
#include <cstring>

#include "core/logger.h"

namespace tarn {

namespace {

// The phrase goes only into the returned message, while systemText, path and call go only into the
// log, so neither reader gets the other's details.
Error loggedError(std::string code, std::string_view what, const std::filesystem::path& path, std::string phrase,
                  std::string_view systemText, const Logger& log, std::string_view call = {}) {
    std::string where = path.string();
    // With path "/dev/video0" and call "VIDIOC_S_FMT" this gives "/dev/video0, VIDIOC_S_FMT"; with
    // no path, the call stands alone without a comma.
    if (!call.empty()) where.append(where.empty() ? "" : ", ").append(call);
    // Neither path nor call was given, so the empty parentheses are left out.
    if (where.empty()) {
        log.error(what, ": ", systemText);
    } else {
        log.error(what, " (", where, "): ", systemText);
    }
    std::string message(what);
    message.append(": ").append(phrase);
    return Error{std::move(code), std::move(message)};
}

} // namespace

std::string systemErrorText(int err) {
    // Codes that mean the same to a user share one phrase. Labels must differ in value: on Linux
    // EWOULDBLOCK equals EAGAIN, so adding it as a case would not compile.
    switch (err) {
    case EACCES:
    case EPERM: return "chybí oprávnění";
    case ENOENT: return "soubor nebo složka neexistuje";
    case ENOTDIR: return "cesta nevede do složky";
    case EISDIR: return "na místě souboru je složka";
    case EEXIST: return "soubor toho jména už existuje";
    case ENOSPC:
    case EDQUOT: return "na disku není dost místa";
    case EROFS: return "disk je jen pro čtení";
    case EIO: return "disk hlásí chybu čtení nebo zápisu";
    case ELOOP: return "cesta vede přes symbolický odkaz";
    case ENAMETOOLONG: return "název nebo cesta je příliš dlouhá";
    case EMFILE:
    case ENFILE: return "je otevřeno příliš mnoho souborů";
    case ENOMEM: return "nedostatek paměti";
    case EFBIG: return "soubor je příliš velký";
    case EBUSY:
    case ETXTBSY: return "soubor právě používá jiný program";
    case EXDEV: return "cesta vede na jiný disk";
    case ENOTEMPTY: return "složka není prázdná";
    case EAGAIN: return "soubor teď není k dispozici";
    case ENXIO:
    case ENODEV: return "zařízení není k dispozici";
    case ESTALE: return "soubor na síťovém disku už není k dispozici";
    case ETIMEDOUT: return "vypršel časový limit";
    case EINTR: return "operace byla přerušena";
    case EINVAL: return "s tímto souborem to nejde";
    case ECONNREFUSED: return "druhá strana spojení odmítla";
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE: return "druhá strana spojení přerušila";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN: return "zařízení v síti není dosažitelné";
    // The number is kept so that an unlisted code can still be identified: 9999 reads "systémová
    // chyba č. 9999".
    default: return "systémová chyba č. " + std::to_string(err);
    }
}

std::string imageReadErrorText(int readerError) {
    // QImageReader::ImageReaderError, whose values Qt keeps stable.
    switch (readerError) {
    case 1: return "soubor neexistuje";                 // FileNotFoundError
    case 2: return "soubor nejde přečíst";              // DeviceError
    case 3: return "tento formát obrázku neumíme číst"; // UnsupportedFormatError
    case 4: return "obrázek je poškozený";              // InvalidDataError
    // Also catches 0 and any value outside 1 to 4.
    default: return "obrázek nejde přečíst";            // UnknownError
    }
}

Error systemError(std::string code, std::string_view what, const std::filesystem::path& path, int err,
                  const Logger& log, std::string_view call) {
    // Callers must pass errno as saved right after the failing call, since later library calls may
    // change it.
    return loggedError(std::move(code), what, path, systemErrorText(err), std::strerror(err), log, call);
}

Error imageReadError(std::string code, std::string_view what, const std::filesystem::path& path, int readerError,
                     std::string_view readerText, const Logger& log) {
    return loggedError(std::move(code), what, path, imageReadErrorText(readerError), readerText, log);
}

} // namespace tarn
