/*
 * Runs animatic exports, stills and save-as for the bridge by handing each to the export session,
 * the store or the saver, and turning their result values into the callbacks' value-or-failure
 * pairs. startExport wraps a started AnimaticExportSession in a StoreExportSession, which pairs it
 * with a frame source bound to the store and follows the state from running through finishing to
 * finished or cancelled. The wrapper's end of life matters most: answers can arrive after it is
 * gone, so a liveness token guards its members.
 */
#include "bridge/export_capture_service.h"

#include "bridge/scene_host_widget.h"
#include "export/animatic_export_session.h"
#include "export/export_saver.h"
#include "export/store_frame_source.h"
#include "store/scene_store.h"

namespace tarn::previs {

namespace {

// One export session rendering frames of the store it started for.
class StoreExportSession final : public SceneExportSession {
public:
    StoreExportSession(std::shared_ptr<AnimaticExportSession> session, SceneStore& store, gpu::Device* device,
                       const std::string& quality)
        : session_(std::move(session)), source_(store, device, quality) {
        // Looks up the wrapper's own callback at call time, so the view may set it after
        // construction; unset, the event is dropped.
        session_->onInterrupted = [this](const std::string& reason) {
            if (onInterrupted) onInterrupted(reason);
        };
        session_->onThumbnail = [this](const ExportThumbnail& picture) {
            if (onThumbnail) onThumbnail(picture);
        };
    }
    // The session is shared and may outlive this object, so the lambdas that capture this are
    // cleared first. The token goes before cancel: a finish answer arriving from then on finds it
    // expired and leaves the members alone. A finished or cancelled session is not cancelled
    // again.
    ~StoreExportSession() override {
        session_->onInterrupted = nullptr;
        session_->onThumbnail = nullptr;
        alive_.reset();
        if (state_ == State::running || state_ == State::finishing) session_->cancel();
        source_.end();
    }
    StoreExportSession(const StoreExportSession&) = delete;
    StoreExportSession& operator=(const StoreExportSession&) = delete;

    State state() const override { return state_; }
    bool throttled() const override { return session_->throttled(); }

    void writeFrame(const NativeExportFrame& frame, SceneStore&, ExportDone<NativeExportFrameResult> done) override {
        // The store argument is unused: frames come from source_, bound to the store the export
        // started with.
        session_->writeFrameAsync(frame, source_, [done](ExportResult<NativeExportFrameResult> written) {
            if (!written) return done(std::nullopt, written.error());
            done(written.value(), std::nullopt);
        });
    }

    void finish(ExportDone<NativeExportFinishResult> done) override {
        state_ = State::finishing;
        session_->finishAsync(
            [this, alive = std::weak_ptr<bool>(alive_), done](ExportResult<NativeExportFinishResult> finished) {
                // The token guards only the members; done runs in either case, so the caller gets
                // its answer even after the wrapper is destroyed.
                if (alive.lock()) {
                    source_.end();
                    // A cancel during finishing has already set cancelled, and a late success must
                    // not overwrite it. A failed finish also ends as cancelled, as State has no
                    // value for failure.
                    if (state_ == State::finishing) state_ = finished ? State::finished : State::cancelled;
                }
                if (!finished) return done(std::nullopt, finished.error());
                done(std::move(finished.value()), std::nullopt);
            });
    }

    void cancel() override {
        session_->cancel();
        source_.end();
        state_ = State::cancelled;
    }

    std::optional<std::string> writeThumbnail(int size, std::optional<ExportFailure>& failure) override {
        auto written = session_->writeThumbnail(size);
        if (!written) {
            // Set only on an error, so the caller can tell a failure from a picture that does not
            // exist yet.
            failure = written.error();
            return std::nullopt;
        }
        return *written;
    }

private:
    std::shared_ptr<AnimaticExportSession> session_;
    StoreFrameSource source_;
    State state_ = State::running;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

void ExportCaptureService::startExport(
    const NativeExportConfig& config, SceneStore& store,
    std::function<void(std::unique_ptr<SceneExportSession> session, std::optional<ExportError> failure)> done) {
    gpu::Device* device = sceneViewDevice();
    // Checked before the session starts, so a missing device leaves no started session behind.
    // Each path calls done once, before this returns.
    if (!device) return done(nullptr, ExportFailure::gpu);
    auto started = AnimaticExportSession::start(config);
    if (!started) return done(nullptr, started.error());
    done(std::make_unique<StoreExportSession>(std::move(started.value()), store, device, config.quality), std::nullopt);
}

void ExportCaptureService::endExportCapture(SceneStore& store) { store.endExportCapture(); }

void ExportCaptureService::capture(
    SceneStore& store, const NativeCaptureOptions& options, std::optional<NativePostChain> post,
    std::function<void(std::optional<NativeCaptureResult>, std::optional<CaptureFailure>)> done) {
    store.captureAsync(sceneViewDevice(), options, std::move(post), [done](Result<NativeCaptureResult> still) {
        if (!still) return done(std::nullopt, CaptureFailure{still.error().message});
        done(std::move(still.value()), std::nullopt);
    });
}

void ExportCaptureService::saveAs(const std::string& uri, const std::string& suggestedName,
                                  std::function<void(std::optional<std::string>, std::optional<ExportFailure>)> done) {
    ExportSaver::save(uri, suggestedName, makeFileDialogSavePicker(), [done](ExportResult<std::string> answer) {
        if (!answer) return done(std::nullopt, answer.error());
        done(std::move(answer.value()), std::nullopt);
    });
}

ExportCaptureService& ExportCaptureService::instance() {
    static ExportCaptureService service;
    return service;
}

} // namespace tarn::previs
