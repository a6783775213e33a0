#include "usd/usd_layer.h"

namespace tarn::usd {

UsdResult<Layer> readUsdc(std::string_view) { return unexpected(UsdError{"Binární vrstvy USDC se zatím nečtou"}); }

} // namespace tarn::usd
