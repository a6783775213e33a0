#pragma once
// What a user reads when an HTTP transfer fails: a Czech sentence of ours for
// libcurl's result code. libcurl's own English text belongs in the log only.
#include <string>

namespace tarn {

std::string transferErrorText(int curlCode);

} // namespace tarn
