#pragma once
// Where the model reader program (tarn-model-reader) is: beside the running
// program, in the install's "libexec/tarn", or where the build put it.
#include <filesystem>
#include <optional>

namespace tarn::previs::detail {

std::optional<std::filesystem::path> modelReaderProgram();

} // namespace tarn::previs::detail
