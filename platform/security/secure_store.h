#pragma once
// Secrets kept as files: one file per item, mode 0600, in a folder only the
// user may open (0700), each written atomically and opened without following
// links. There is no system secret store here; these files are the store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "security/crypto.h"

namespace tarn::security {

class SecureStore {
public:
    explicit SecureStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The "secrets" folder in the application's data folder.
    static SecureStore standard();

    // Names are the program's own: letters, digits, ".", "-", "_", not
    // starting with "."; anything else is refused with "SECURE_STORE".
    static bool isValidName(std::string_view name);

    // Nothing when the item does not exist.
    Result<std::optional<Bytes>> read(std::string_view name) const;
    Result<void> write(std::string_view name, std::span<const std::uint8_t> bytes) const;
    // Removing an item that does not exist succeeds.
    Result<void> remove(std::string_view name) const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

} // namespace tarn::security
