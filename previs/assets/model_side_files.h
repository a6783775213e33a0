#pragma once
// Files a model names (an OBJ's material library, texture images), read from
// beneath the model's own folder only: a relative name without "..", no
// symbolic link on the way, a regular file under a size cap. Shared by the
// assimp reader and the model reader program, which has no other library.
#include <optional>
#include <string>

namespace tarn::previs {

// `folder` is an open directory descriptor; none when the file may not be read.
std::optional<std::string> readModelSideFile(int folder, std::string name);

} // namespace tarn::previs
