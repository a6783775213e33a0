#pragma once
// What the scene bridge needs of capture and export: stills, the animatic
// export session of one view, thumbnails and save-as, behind one interface
// so the bridge's argument checks, error table and promise plumbing stand
// on their own. Every call and every answer is on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "export/animatic_export_session.h"
#include "export/export_failure.h"
#include "wire/capture_export.h"
#include "wire/post_chain.h"

namespace tarn::previs {

class SceneStore;

// A failure of a still capture: its description becomes the message.
struct CaptureFailure {
    std::string description;
};

template <class T>
using ExportDone = std::function<void(std::optional<T> value, std::optional<ExportFailure> failure)>;

// One animatic export, as the view holds it.
class SceneExportSession {
public:
    enum class State { running, finishing, finished, cancelled };
    virtual ~SceneExportSession() = default;

    virtual State state() const = 0;
    virtual bool throttled() const = 0;
    // Renders the store as it is now for the frame and appends it.
    virtual void writeFrame(const NativeExportFrame& frame, SceneStore& store,
                            ExportDone<NativeExportFrameResult> done) = 0;
    virtual void finish(ExportDone<NativeExportFinishResult> done) = 0;
    virtual void cancel() = 0;
    // The thumbnail file's address; none when there is no picture yet.
    virtual std::optional<std::string> writeThumbnail(int size, std::optional<ExportFailure>& failure) = 0;

    // Set by the view when the session starts.
    std::function<void(const std::string& reason)> onInterrupted;
    std::function<void(const ExportThumbnail& picture)> onThumbnail;
};

class SceneCaptureService {
public:
    virtual ~SceneCaptureService() = default;

    // Starts a session for the store (busy when another one of the process runs).
    virtual void startExport(
        const NativeExportConfig& config, SceneStore& store,
        std::function<void(std::unique_ptr<SceneExportSession> session, std::optional<ExportError> failure)> done) = 0;
    // The store's export capture ends (the view calls it after a finish, a cancel or a role change).
    virtual void endExportCapture(SceneStore& store) = 0;
    // A still of the store.
    virtual void
    capture(SceneStore& store, const NativeCaptureOptions& options, std::optional<NativePostChain> post,
            std::function<void(std::optional<NativeCaptureResult>, std::optional<CaptureFailure>)> done) = 0;
    // Offers the file to the user: "saved" or "cancelled".
    virtual void saveAs(const std::string& uri, const std::string& suggestedName,
                        std::function<void(std::optional<std::string>, std::optional<ExportFailure>)> done) = 0;

    // The process's service; none until the application sets one.
    static SceneCaptureService* shared();
    static void setShared(SceneCaptureService* service);
};

} // namespace tarn::previs
