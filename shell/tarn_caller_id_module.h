#pragma once
// TarnCallerId: JavaScript publishes phone numbers with labels for caller
// identification. The list goes to "callerid.json" in the app-group
// container (private to the user: it holds names and numbers) and the
// call-directory extension is asked to reload it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "host/native_module.h"
#include "shell/call_directory.h"

namespace tarn::shell {

// One entry as JavaScript passes it.
struct CallerEntry {
    double phone = 0;
    std::string label;
};

using CallerIdPair = std::pair<std::int64_t, std::string>;

// The entries that are written, in file order: the number truncated toward
// zero, kept when it is greater than 0 (and has an integer at all) and its
// label is not empty, sorted by number and stable for equal numbers.
std::vector<CallerIdPair> callerIdPairs(const std::vector<CallerEntry>& entries);
// The file's text: a compact JSON array of {"phone", "label"}; "[]" when empty.
std::string callerIdJson(const std::vector<CallerIdPair>& pairs);

class TarnCallerIdModule : public host::NativeModule {
public:
    using ContainerProvider = std::function<Result<std::filesystem::path>()>;

    TarnCallerIdModule();
    TarnCallerIdModule(std::shared_ptr<CallDirectoryManager> directory, ContainerProvider container);

    host::ModuleDefinition definition() override;

    void sync(const std::vector<CallerEntry>& entries, host::Promise promise);
    void clear(host::Promise promise);
    void status(host::Promise promise);

private:
    std::shared_ptr<CallDirectoryManager> directory_;
    ContainerProvider container_;
};

} // namespace tarn::shell
