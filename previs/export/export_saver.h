#pragma once
// Save-as: a finished export or still offered to the user under a name of
// their choosing. The picker asks where (a save dialog with the name
// prefilled); the file is then copied there on a worker thread, never
// moved, and the answer is "saved" or "cancelled". One save at a time.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "export/export_failure.h"

namespace tarn::previs {

class SaveAsPicker {
public:
    virtual ~SaveAsPicker() = default;
    // A window to show the dialog over.
    virtual bool hasWindow() = 0;
    // Answers once, on the main thread: the chosen file, or none when closed otherwise.
    virtual void present(const std::string& suggestedName,
                         std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// Qt's save dialog over the active window.
std::shared_ptr<SaveAsPicker> makeFileDialogSavePicker();

class ExportSaver {
public:
    // `uri`: a file URL of a file in the export or captures folder (opened
    // without following links, a regular file); anything else is invalid.
    // busy while another save runs; failed without a window; invalid when
    // the file system refuses the chosen name; noDisk when the copy cannot
    // be written otherwise. `done` runs on the main queue.
    static void save(std::string_view uri, std::string_view suggestedName, std::shared_ptr<SaveAsPicker> picker,
                     std::function<void(ExportResult<std::string>)> done);
    static bool active();
};

// The name a file is offered under: an MP4 by the export's rule, any other
// file with the suggested name cleaned the same way and its own extension.
std::string saveAsName(std::string_view suggestedName, const std::filesystem::path& source);

} // namespace tarn::previs
