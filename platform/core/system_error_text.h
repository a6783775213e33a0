#pragma once
// What a user reads when the system refuses a file operation or a picture
// does not decode: a Czech phrase of ours. The system's own English text and
// the file's path belong in the log only.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tarn {

class Logger;

// errno as a Czech phrase that may follow a colon ("chybí oprávnění").
std::string systemErrorText(int err);

// QImageReader::error() (its ImageReaderError value) as such a phrase; core has no Qt Gui.
std::string imageReadErrorText(int readerError);

// The error a module rejects with: "<what>: <phrase of err>". `what` is Czech
// and names no path; the path and strerror's text are logged on `log`, and
// so is `call`, the system call that refused (an ioctl's name), when given.
Error systemError(std::string code, std::string_view what, const std::filesystem::path& path, int err,
                  const Logger& log, std::string_view call = {});

// The same for a picture QImageReader could not read; `readerText` is its errorString().
Error imageReadError(std::string code, std::string_view what, const std::filesystem::path& path, int readerError,
                     std::string_view readerText, const Logger& log);

} // namespace tarn
