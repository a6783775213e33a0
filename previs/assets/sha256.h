#pragma once
// SHA-256 through the program's one cryptography library (GnuTLS).
#include <string>
#include <string_view>

namespace tarn::previs {

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

} // namespace tarn::previs
