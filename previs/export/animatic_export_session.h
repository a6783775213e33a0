#pragma once
// An animatic export: the JavaScript layer starts a session with the video
// settings, sends one frame description after another, and finishes or
// cancels. Frames are composed here (picture, letterbox bars, overlay) into
// one of 3 frame buffers and handed to an encoder thread that converts,
// encodes and writes them with the sound track pumped alongside, so frame
// N + 1 renders while frame N encodes. One session runs per process.
//
// Calls come from one thread (the owner's); cancel may come from any thread
// and ends a frame waiting for a buffer with cancelled. The asynchronous
// calls never block that thread: they answer later on the main queue.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_paths.h"
#include "export/export_failure.h"
#include "wire/capture_export.h"
#include "wire/export_checks.h"

namespace tarn::previs {

class Mp4Writer;

// A rendered picture: premultiplied BGRA, top row first; valid for the call
// that returned it.
struct ExportPicture {
    const std::uint8_t* bgra = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t stride = 0;
};

// Renders a frame's picture at the fit rectangle's size. A warm frame only
// prepares the scene. None (no camera, an unknown one): the frame is black.
class ExportFrameSource {
public:
    using Rendered = std::function<void(ExportResult<std::optional<ExportPicture>>)>;
    virtual ~ExportFrameSource() = default;
    virtual ExportResult<std::optional<ExportPicture>> render(const NativeExportFrame& frame,
                                                              const ExportRect& fit) = 0;
    // The same, answered later on the main thread; the picture stays valid
    // until the next frame. By default it renders in place.
    virtual void renderAsync(const NativeExportFrame& frame, const ExportRect& fit, Rendered done) {
        done(render(frame, fit));
    }
};

// The latest thumbnail: premultiplied BGRA, at most 480 on its longer side.
struct ExportThumbnail {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

struct ExportSessionOptions {
    // Free bytes where the export goes; defaults to availableCapacity.
    std::function<std::optional<std::int64_t>(const fs::path&)> capacity;
    // Another video encoder by name (tests); empty: libx264 or libx265.
    std::string videoEncoder;
    // Called on the encoder thread before each frame is encoded (tests hold it here).
    std::function<void()> beforeEncode;
    // How long a frame waits for a free buffer before it fails.
    double bufferWaitSec = 30;
};

class AnimaticExportSession : public std::enable_shared_from_this<AnimaticExportSession> {
public:
    template <class T>
    using Answer = std::function<void(ExportResult<T>)>;

    static constexpr int kFrameBuffers = 3;

    // Checks, disk estimate, the hourly sweep and the writer; invalid, busy,
    // noDisk, noEncoder or failed (a sound track the file cannot hold is
    // noEncoder with a text that says so).
    static ExportStart<std::shared_ptr<AnimaticExportSession>> start(const NativeExportConfig& config,
                                                                     ExportSessionOptions options = {});
    // The session started last while it runs or finishes.
    static std::shared_ptr<AnimaticExportSession> current();

    ~AnimaticExportSession();
    AnimaticExportSession(const AnimaticExportSession&) = delete;
    AnimaticExportSession& operator=(const AnimaticExportSession&) = delete;

    ExportResult<NativeExportFrameResult> writeFrame(const NativeExportFrame& frame, ExportFrameSource& source);
    ExportResult<NativeExportFinishResult> finish();
    // The same without blocking: the render, the wait for a free buffer and
    // the encoder's end are awaited on the main queue. A frame sent while
    // one is in flight is refused (invalid); a cancel meanwhile ends the
    // waiting call with cancelled. The source must outlive the answer.
    void writeFrameAsync(const NativeExportFrame& frame, ExportFrameSource& source,
                         Answer<NativeExportFrameResult> done);
    void finishAsync(Answer<NativeExportFinishResult> done);
    // Stops and removes what the export wrote; after finish it discards the file.
    void cancel();
    // Frames appended so far.
    std::int64_t written() const { return written_; }
    // The latest thumbnail as a JPEG in the export folder (size clamped to
    // 16...480); none before the first frame. The two newest files are kept.
    ExportResult<std::optional<std::string>> writeThumbnail(std::int64_t size);

    const fs::path& file() const { return fileURL_; }
    const std::optional<ExportThumbnail>& thumbnail() const { return thumbnail_; }
    // A thermal pause followed the last frame; a desktop never pauses.
    bool throttled() const { return false; }

    std::function<void(const std::string&)> onInterrupted;
    std::function<void(const ExportThumbnail&)> onThumbnail;

private:
    enum class State { running, finishing, finished, cancelled };
    struct Job {
        int buffer = -1; // -1: finish
        std::int64_t index = 0;
    };

    AnimaticExportSession(NativeExportConfig config, fs::path file, std::optional<ConfinedFile> audio,
                          std::unique_ptr<Mp4Writer> writer, ExportSessionOptions options);
    struct FrameStart {
        ExportRect fit;
        double started = 0;
    };
    void encodeLoop();
    void stopEncoder();
    void teardown(bool deleteOutput);
    ExportResult<int> takeBuffer();
    // The checks of a frame; sets frameBusy_ when they pass.
    ExportResult<FrameStart> beginFrame(const NativeExportFrame& frame);
    // After the render: the buffer, composition and hand-over to the encoder.
    ExportResult<NativeExportFrameResult> deliver(const NativeExportFrame& frame, const FrameStart& start,
                                                  const std::optional<ExportPicture>& picture);
    void deliverWhenFree(const NativeExportFrame& frame, const FrameStart& start, std::optional<ExportPicture> picture,
                         double deadline, Answer<NativeExportFrameResult> done);
    ExportResult<NativeExportFinishResult> finishTail(std::int64_t frames);
    void completeFinish();
    void compose(std::uint8_t* buffer, const std::optional<ExportPicture>& picture, const ExportRect& fit,
                 const std::optional<NativeOverlayDraw>& overlay);
    void takeThumbnail(const std::uint8_t* buffer, double now);
    bool stagedAudio() const;

    const NativeExportConfig config_;
    const fs::path fileURL_;
    std::optional<ConfinedFile> audio_;
    std::unique_ptr<Mp4Writer> writer_;
    ExportSessionOptions options_;
    const std::int64_t stride_;

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::running;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<int> freeBuffers_;
    std::deque<Job> jobs_;
    std::optional<ExportFailure> encodeFailure_;
    std::optional<ExportResult<void>> finishResult_;
    bool asyncFinish_ = false;                    // under mutex_
    Answer<NativeExportFinishResult> finishDone_; // main thread
    std::int64_t finishFrames_ = 0;
    std::thread encoder_;
    std::mutex joinMutex_;

    std::atomic<bool> frameBusy_{false};
    std::int64_t lastIndex_ = -1;
    std::int64_t written_ = 0;
    std::optional<ExportThumbnail> thumbnail_;
    double thumbnailAt_ = 0;
    std::vector<fs::path> thumbnailFiles_;
};

} // namespace tarn::previs
