/*
 * Turns a sequence of frames into an MP4 file, with one session live at a time. The calling side
 * composes each frame into a buffer from a small pool and queues it; an encoder thread takes the
 * jobs in order, feeds the writer and gives the buffers back. mutex_ guards the state, queue, free
 * list and encoder results, and changed_ wakes both sides. A session goes from start through its
 * frames to finish or cancel, each of which joins the encoder before the files are settled. Where
 * both locks are needed, gExportSessionMutex is taken before mutex_.
 */
#include "export/animatic_export_session.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/logger.h"
#include "core/scheduler.h"
#include "export/export_files.h"
#include "export/export_overlay.h"
#include "export/mp4_writer.h"
#include "wire/capture_paths.h"

namespace tarn::previs {

namespace {

std::mutex gExportSessionMutex;
// Weak, so this slot never keeps a session alive; whoever called start owns it.
std::weak_ptr<AnimaticExportSession> gExportSessionCurrent;

const Logger& sessionLog() {
    static const Logger log("cz.tarn.scene3d", "export");
    return log;
}

double sessionClock() {
    // Seconds on a clock that never jumps back. Only differences between two readings mean
    // anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t sessionRound(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// A thumbnail size: each side scaled and rounded half away from zero, at least 2.
QSize sessionScaled(int w, int h, double scale) {
    // The minimum matters for very flat pictures: 4000 × 4 at scale 0.12 gives 480 × 2, where
    // rounding alone would give a height of 0.
    return QSize(static_cast<int>(std::max<std::int64_t>(2, sessionRound(w * scale))),
                 static_cast<int>(std::max<std::int64_t>(2, sessionRound(h * scale))));
}

// Fills a rectangle with opaque black. Nothing is clipped here, so the rectangle must lie inside
// the buffer; stride is in bytes, x and w in pixels of 4 bytes.
void sessionFill(std::uint8_t* buffer, std::int64_t stride, const ExportRect& r) {
    static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
    for (std::int64_t y = r.y; y < r.y + r.h; ++y) {
        std::uint8_t* row = buffer + y * stride + r.x * 4;
        for (std::int64_t x = 0; x < r.w; ++x) std::memcpy(row + x * 4, kBlack, 4);
    }
}

} // namespace

// A finished or cancelled session counts as none, even while its owner still holds it.
std::shared_ptr<AnimaticExportSession> AnimaticExportSession::current() {
    std::lock_guard lock(gExportSessionMutex);
    auto s = gExportSessionCurrent.lock();
    if (!s) return nullptr;
    std::lock_guard sl(s->mutex_);
    return s->state_ == State::running || s->state_ == State::finishing ? s : nullptr;
}

ExportStart<std::shared_ptr<AnimaticExportSession>> AnimaticExportSession::start(const NativeExportConfig& config,
                                                                                 ExportSessionOptions options) {
    // Held through the whole start: two starts never both pass the busy check.
    std::lock_guard lock(gExportSessionMutex);
    if (auto running = gExportSessionCurrent.lock()) {
        std::lock_guard sl(running->mutex_);
        if (running->state_ == State::running || running->state_ == State::finishing)
            return unexpected(ExportFailure::busy);
    }
    if (!validateExportConfig(config)) return unexpected(ExportFailure::invalid);

    // The audio is opened once, confined and without following links, as a
    // regular file; the writer reads it through that descriptor.
    auto audio = exportAudioPath(config);
    if (!audio) return unexpected(ExportFailure::invalid);
    std::int64_t audioBytes = 0;
    std::set<fs::path> keep;
    if (*audio) {
        struct stat st {};
        // Asks the open descriptor, not the path, so the check applies to the very file that will
        // be read, even if the path is replaced meanwhile.
        if (::fstat((*audio)->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unexpected(ExportFailure::invalid);
        audioBytes = st.st_size;
        // A mixdown can lie in the export folder itself, so the sweep must be told to spare it.
        keep.insert((*audio)->path);
    }
    sweepExportDirectory(keep);

    auto dir = exportDirectory();
    if (!dir) return unexpected(ExportError(dir.error()));
    const std::int64_t needed = exportDiskEstimate(config.bitrate, config.totalFrames, config.fps, audioBytes);
    auto capacity = options.capacity ? options.capacity(*dir) : availableCapacity(*dir);
    // Wants half as much again as the estimate: 200 MB needed asks for 300 MB free. An unknown
    // capacity does not refuse the export. The floating-point product cannot overflow as an
    // integer one could.
    if (capacity && static_cast<long double>(*capacity) < 1.5L * static_cast<long double>(needed))
        return unexpected(ExportFailure::noDisk);

    auto file = exportFileURL("mp4", "");
    if (!file) return unexpected(ExportError(file.error()));
    Mp4VideoSettings video{static_cast<int>(config.width),
                           static_cast<int>(config.height),
                           static_cast<int>(config.fps),
                           config.codec,
                           config.quality,
                           config.bitrate,
                           static_cast<int>(config.keyInterval),
                           options.videoEncoder};
    // Only the descriptor's number goes to the writer; the ConfinedFile that owns it moves into
    // the session below.
    std::optional<int> audioFd;
    if (*audio) audioFd = (*audio)->fd.get();
    auto writer = Mp4Writer::open(*file, video, audioFd);
    if (!writer) {
        // A failed open may leave a partial file behind. The error code keeps a failed removal
        // from throwing in place of the writer's own error.
        std::error_code ec;
        fs::remove(*file, ec);
        return unexpected(writer.error());
    }
    std::shared_ptr<AnimaticExportSession> session(new AnimaticExportSession(
        config, *file, audio->has_value() ? std::optional<ConfinedFile>(std::move(**audio)) : std::nullopt,
        std::move(*writer), std::move(options)));
    // Registered last and under the same lock as the busy check, so a start that fails earlier
    // leaves the slot as it was.
    gExportSessionCurrent = session;
    return session;
}

AnimaticExportSession::AnimaticExportSession(NativeExportConfig config, fs::path file,
                                             std::optional<ConfinedFile> audio, std::unique_ptr<Mp4Writer> writer,
                                             ExportSessionOptions options)
    : config_(std::move(config)),
      fileURL_(std::move(file)),
      audio_(std::move(audio)),
      writer_(std::move(writer)),
      options_(std::move(options)),
      stride_(config_.width * 4) {
    // The configuration is checked: each buffer is at most 8192 × 8192 × 4 bytes.
    const auto bytes = static_cast<std::size_t>(stride_) * static_cast<std::size_t>(config_.height);
    // Allocated once and reused for the whole export; 1920 × 1080 takes 8,294,400 bytes per
    // buffer. freeBuffers_ holds indices into buffers_, and an index not in it belongs to a frame
    // being composed or to a queued job.
    for (int i = 0; i < kFrameBuffers; ++i) {
        buffers_.emplace_back(bytes);
        freeBuffers_.push_back(i);
    }
    // Started last, because the loop uses the members set up above at once.
    encoder_ = std::thread([this] { encodeLoop(); });
}

// Only a live session is cancelled, since cancel deletes the output file and a finished export
// must keep it. mutex_ is released first because cancel takes it again. The join is needed in each
// case: destroying a joinable std::thread ends the program.
AnimaticExportSession::~AnimaticExportSession() {
    bool live = false;
    {
        std::lock_guard lock(mutex_);
        live = state_ == State::running || state_ == State::finishing;
    }
    if (live) cancel();
    stopEncoder();
}

// Runs on the encoder thread until a cancel or the finish job. The writer is called without mutex_
// held, so the other side can go on composing and queueing during a slow encode.
void AnimaticExportSession::encodeLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !jobs_.empty() || state_ == State::cancelled; });
            // Checked before the queue, so a cancel drops the frames still waiting in it.
            if (state_ == State::cancelled) return;
            job = jobs_.front();
            jobs_.pop_front();
        }
        // A negative buffer marks the finish job, whose index carries the frame count. The queue
        // is first in, first out, so the frames queued earlier have been handled by now.
        if (job.buffer < 0) {
            auto r = writer_->finish(job.index);
            bool answer = false;
            {
                std::lock_guard lock(mutex_);
                finishResult_ = r;
                answer = asyncFinish_;
                changed_.notify_all();
            }
            // An asynchronous finish hears the end on the main queue.
            if (answer)
                onMain([weak = weak_from_this()] {
                    // completeFinish joins this thread, which a thread cannot do to itself, so it
                    // has to run elsewhere. The weak pointer lets the session go away before the
                    // call arrives.
                    if (auto s = weak.lock()) s->completeFinish();
                });
            return;
        }
        if (options_.beforeEncode) options_.beforeEncode();
        bool skip = false;
        {
            std::lock_guard lock(mutex_);
            // After one failed append the later frames are only drained: their buffers still come
            // back, so a waiting takeBuffer wakes and reports the failure instead of running into
            // its deadline. It also means the first error is the one kept.
            skip = encodeFailure_.has_value() || state_ == State::cancelled;
        }
        if (!skip) {
            auto r = writer_->appendVideo(buffers_[static_cast<std::size_t>(job.buffer)].data(), stride_, job.index);
            if (!r) {
                std::lock_guard lock(mutex_);
                encodeFailure_ = r.error();
            }
        }
        std::lock_guard lock(mutex_);
        // Given back after a failed or skipped frame too; otherwise the pool would run dry.
        freeBuffers_.push_back(job.buffer);
        changed_.notify_all();
    }
}

// Waits for the encoder to end, so a cancel or a queued finish job must come first, or this blocks
// for good. The caller must not hold mutex_, which the loop needs in order to end. joinMutex_ lets
// two callers arrive together: the second finds nothing left to join.
void AnimaticExportSession::stopEncoder() {
    std::lock_guard join(joinMutex_);
    if (encoder_.joinable()) encoder_.join();
}

// Hands a buffer index to the caller, who must queue it or put it back. Leaving the running state
// ends the wait early and is reported as cancelled, ahead of a timeout or an encoder failure.
ExportResult<int> AnimaticExportSession::takeBuffer() {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.bufferWaitSec);
    const bool ready =
        changed_.wait_until(lock, deadline, [&] { return !freeBuffers_.empty() || state_ != State::running; });
    if (state_ != State::running) return unexpected(ExportFailure::cancelled);
    if (!ready) return unexpected(ExportFailure::failed);
    if (encodeFailure_) return unexpected(ExportFailure::failed);
    int b = freeBuffers_.back();
    freeBuffers_.pop_back();
    return b;
}

// Checks a frame and claims frameBusy_. On success the flag stays set and the caller must clear it
// when the frame ends; a refusal after the claim clears it here.
ExportResult<AnimaticExportSession::FrameStart> AnimaticExportSession::beginFrame(const NativeExportFrame& frame) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::running) return unexpected(ExportFailure::notStarted);
    }
    // A second frame during the first is refused without touching the flag, which still belongs to
    // the first.
    if (frameBusy_.exchange(true)) return unexpected(ExportFailure::invalid);
    auto refuse = [this](ExportFailure f) -> ExportResult<FrameStart> {
        frameBusy_ = false;
        return unexpected(f);
    };
    // A negative lastIndex_ means no frame has been queued yet. Warm and failed frames leave it
    // unchanged, so the next frame is checked against the last one really queued.
    if (!checkFrameIndex(frame.index, config_.totalFrames,
                         lastIndex_ >= 0 ? std::optional<std::int64_t>(lastIndex_) : std::nullopt))
        return refuse(ExportFailure::invalid);
    if (!checkFrameTimes(frame.timeSec, frame.durationSec)) return refuse(ExportFailure::invalid);
    auto fit = ExportRect::fit(frame.fit, config_.width, config_.height);
    if (!fit) return refuse(ExportFailure::invalid);
    if (frame.overlay && !validateOverlay(*frame.overlay)) return refuse(ExportFailure::invalid);
    if (!checkFrameCameraId(frame.cameraId)) return refuse(ExportFailure::invalid);
    return FrameStart{*fit, sessionClock()};
}

// Composes the picture into a free buffer and queues it for the encoder. A warm frame stops at
// once: it reports only the time its rendering took and takes no buffer, index or thumbnail.
ExportResult<NativeExportFrameResult> AnimaticExportSession::deliver(const NativeExportFrame& frame,
                                                                     const FrameStart& start,
                                                                     const std::optional<ExportPicture>& picture) {
    if (frame.warm) return NativeExportFrameResult{frame.index, (sessionClock() - start.started) * 1000};
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::running) return unexpected(ExportFailure::cancelled);
    }
    auto buffer = takeBuffer();
    if (!buffer) return unexpected(buffer.error());
    std::uint8_t* data = buffers_[static_cast<std::size_t>(*buffer)].data();
    compose(data, picture, start.fit, frame.overlay);
    // The interval is real time, not film time: after a thumbnail at 10.0 s, a frame at 10.3 s
    // takes none and one at 10.5 s does. It must happen before queueing, while the buffer is still
    // ours to read.
    if (written_ == 0 || sessionClock() - thumbnailAt_ >= 0.5) takeThumbnail(data, sessionClock());
    {
        std::lock_guard lock(mutex_);
        // A cancel may have come while composing. The encoder loop may be gone by then, so the
        // buffer goes back to the pool instead of into the queue.
        if (state_ != State::running) {
            freeBuffers_.push_back(*buffer);
            return unexpected(ExportFailure::cancelled);
        }
        jobs_.push_back(Job{*buffer, frame.index});
        changed_.notify_all();
    }
    // Set without mutex_ and only once the job is queued; finish derives the frame count from it,
    // so frames and finish belong on one thread.
    lastIndex_ = frame.index;
    ++written_;
    return NativeExportFrameResult{frame.index, (sessionClock() - start.started) * 1000};
}

ExportResult<NativeExportFrameResult> AnimaticExportSession::writeFrame(const NativeExportFrame& frame,
                                                                        ExportFrameSource& source) {
    auto start = beginFrame(frame);
    if (!start) return unexpected(start.error());
    // Clears the flag on each way out from here. It stands after the refusal check, so a refused
    // call cannot clear the flag of the frame in progress.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{frameBusy_};
    std::optional<ExportPicture> picture;
    // A frame without a camera has no picture; compose then gives black with the overlay on top.
    if (frame.cameraId) {
        auto rendered = source.render(frame, start->fit);
        if (!rendered) {
            if (rendered.error() == ExportFailure::gpu && onInterrupted) onInterrupted("gpu");
            return unexpected(rendered.error());
        }
        picture = *rendered;
    }
    return deliver(frame, *start, picture);
}

// Like writeFrame, but neither rendering nor a full pool blocks the caller. frameBusy_ stays set
// until the answer, so a new frame is refused until then. done can run before this returns, as
// when the frame is refused or needs no camera and a buffer is free.
void AnimaticExportSession::writeFrameAsync(const NativeExportFrame& frame, ExportFrameSource& source,
                                            Answer<NativeExportFrameResult> done) {
    auto start = beginFrame(frame);
    if (!start) return done(unexpected(start.error()));
    auto rendered = [weak = weak_from_this(), frame, start = *start,
                     done](ExportResult<std::optional<ExportPicture>> picture) mutable {
        auto s = weak.lock();
        if (!s) return done(unexpected(ExportFailure::cancelled));
        if (!picture) {
            s->frameBusy_ = false;
            if (picture.error() == ExportFailure::gpu && s->onInterrupted) s->onInterrupted("gpu");
            return done(unexpected(picture.error()));
        }
        // Counted from the rendered picture, so a slow render does not use up the wait for a
        // buffer.
        const double deadline = sessionClock() + s->options_.bufferWaitSec;
        s->deliverWhenFree(frame, start, *picture, deadline, std::move(done));
    };
    if (!frame.cameraId) return rendered(std::optional<ExportPicture>{});
    source.renderAsync(frame, start->fit, std::move(rendered));
}

void AnimaticExportSession::deliverWhenFree(const NativeExportFrame& frame, const FrameStart& start,
                                            std::optional<ExportPicture> picture, double deadline,
                                            Answer<NativeExportFrameResult> done) {
    bool ready = frame.warm;
    {
        std::lock_guard lock(mutex_);
        // A session that has stopped or failed also counts as ready, so that deliver turns it into
        // the matching error instead of this polling on to the deadline.
        ready = ready || !freeBuffers_.empty() || state_ != State::running || encodeFailure_.has_value();
    }
    // The encoder is three frames behind: look again shortly, never blocking the caller's thread.
    if (!ready && sessionClock() < deadline) {
        afterOnMain(0.002, [weak = weak_from_this(), frame, start, picture, deadline, done]() mutable {
            auto s = weak.lock();
            if (!s) return done(unexpected(ExportFailure::cancelled));
            s->deliverWhenFree(frame, start, picture, deadline, std::move(done));
        }).detach();
        return;
    }
    auto result = ready ? deliver(frame, start, picture)
                        : ExportResult<NativeExportFrameResult>(unexpected(ExportFailure::failed));
    // Cleared before the answer, so done may start the next frame straight away.
    frameBusy_ = false;
    done(result);
}

// The buffers are reused, so what an earlier frame left has to be painted over: the picture covers
// the fit rectangle, the bars the area around it, and the overlay comes last, on top of both.
void AnimaticExportSession::compose(std::uint8_t* buffer, const std::optional<ExportPicture>& picture,
                                    const ExportRect& fit, const std::optional<NativeOverlayDraw>& overlay) {
    const ExportRect whole{0, 0, config_.width, config_.height};
    if (!picture || !picture->bgra) {
        sessionFill(buffer, stride_, whole);
    } else {
        // The picture is cropped to the fit, never scaled. One of 1438 columns in a fit of 1440
        // leaves two columns on the right, which the fill below makes black.
        const std::int64_t w = std::min(fit.w, picture->width);
        const std::int64_t h = std::min(fit.h, picture->height);
        if (w < fit.w || h < fit.h) sessionFill(buffer, stride_, fit); // no stale pixels from an earlier frame
        for (std::int64_t y = 0; y < h; ++y)
            std::memcpy(buffer + (fit.y + y) * stride_ + fit.x * 4, picture->bgra + y * picture->stride,
                        static_cast<std::size_t>(w) * 4);
        for (const auto& bar : exportBars(fit, config_.width, config_.height)) sessionFill(buffer, stride_, bar);
    }
    if (overlay)
        drawOverlay(*overlay, buffer, static_cast<int>(config_.width), static_cast<int>(config_.height), stride_);
}

// Keeps a small copy of the composed frame, at most 480 on its longer side and never enlarged:
// 1920 × 1080 becomes 480 × 270, while 320 × 180 stays as it is. The QImage over the buffer copies
// nothing, so the buffer must not change until the scaling is done.
void AnimaticExportSession::takeThumbnail(const std::uint8_t* buffer, double now) {
    const int w = static_cast<int>(config_.width);
    const int h = static_cast<int>(config_.height);
    const QImage frame(buffer, w, h, static_cast<qsizetype>(stride_), QImage::Format_ARGB32_Premultiplied);
    const double scale = std::min(480.0 / std::max(w, h), 1.0);
    const QImage small = frame.scaled(sessionScaled(w, h, scale), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // If scaling fails, the previous thumbnail and its time stay in place.
    if (small.isNull()) return;
    ExportThumbnail t;
    t.width = small.width();
    t.height = small.height();
    t.bgra.resize(static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * 4);
    for (int y = 0; y < t.height; ++y)
        std::memcpy(t.bgra.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width) * 4,
                    small.constScanLine(y), static_cast<std::size_t>(t.width) * 4);
    thumbnail_ = std::move(t);
    thumbnailAt_ = now;
    // Called without mutex_ held; deliver looks at the state again afterwards.
    if (onThumbnail) onThumbnail(*thumbnail_);
}

// Writes the latest thumbnail as a JPEG and returns its file URL, or an empty value, not an error,
// when there is none yet. The size is held to 16 to 480 and only shrinks the picture: 480 × 270 at
// size 120 becomes 120 × 68.
ExportResult<std::optional<std::string>> AnimaticExportSession::writeThumbnail(std::int64_t size) {
    if (!thumbnail_) return std::optional<std::string>{};
    const std::int64_t side = std::clamp<std::int64_t>(size, 16, 480);
    QImage picture(thumbnail_->bgra.data(), thumbnail_->width, thumbnail_->height, thumbnail_->width * 4,
                   QImage::Format_ARGB32_Premultiplied);
    const int longer = std::max(thumbnail_->width, thumbnail_->height);
    QImage out = picture.convertToFormat(QImage::Format_RGB888);
    if (side < longer) {
        QImage scaled = out.scaled(sessionScaled(thumbnail_->width, thumbnail_->height, double(side) / longer),
                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!scaled.isNull()) out = std::move(scaled);
    }
    auto url = exportFileURL("jpg", "thumb-");
    if (!url) return unexpected(url.error());
    // Encoded in memory first, so an encoder error leaves no half-written file.
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    QImageWriter jpeg(&device, "jpeg");
    jpeg.setQuality(70);
    if (!jpeg.write(out)) return unexpected(ExportFailure::failed);
    if (!writeFileAtomically(*url, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        return unexpected(ExportFailure::failed);
    thumbnailFiles_.push_back(*url);
    // Keeps the two newest files; a third write deletes the oldest, so a URL returned earlier
    // stops working after two more calls.
    while (thumbnailFiles_.size() > 2) {
        std::error_code ec;
        fs::remove(thumbnailFiles_.front(), ec);
        thumbnailFiles_.erase(thumbnailFiles_.begin());
    }
    return std::optional<std::string>(
        QUrl::fromLocalFile(QString::fromStdString(url->string())).toString(QUrl::FullyEncoded).toStdString());
}

// Blocks until the queued frames are encoded and the writer has ended. With no frame written it
// refuses and leaves the session running, so frames or a cancel can still follow.
ExportResult<NativeExportFinishResult> AnimaticExportSession::finish() {
    std::int64_t frames = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::running) return unexpected(ExportFailure::notStarted);
        if (written_ == 0) return unexpected(ExportFailure::invalid);
        // Set in the same locked step that queues the finish job, so no frame can slip in behind
        // it.
        state_ = State::finishing;
        // Counted from the last index, not from written_: a last index of 99 gives 100 frames.
        frames = lastIndex_ + 1;
        jobs_.push_back(Job{-1, frames});
        changed_.notify_all();
    }
    stopEncoder();
    return finishTail(frames);
}

void AnimaticExportSession::finishAsync(Answer<NativeExportFinishResult> done) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::running) return done(unexpected(ExportFailure::notStarted));
        if (written_ == 0) return done(unexpected(ExportFailure::invalid));
        state_ = State::finishing;
        finishFrames_ = lastIndex_ + 1;
        asyncFinish_ = true;
        // Stored before the job becomes visible, since the encoder may reach it as soon as the
        // lock is released.
        finishDone_ = std::move(done);
        jobs_.push_back(Job{-1, finishFrames_});
        changed_.notify_all();
    }
}

void AnimaticExportSession::completeFinish() {
    if (!finishDone_) return; // a cancel answered it already
    auto done = std::move(finishDone_);
    // A moved-from callback need not be empty, so it is cleared by hand for the check above to
    // hold on a later call.
    finishDone_ = nullptr;
    stopEncoder(); // it has ended: this only joins it
    done(finishTail(finishFrames_));
}

// The common end of both finishes, run after the encoder is joined. A frame count other than
// planned is only logged; a failed frame or a failed writer fails the export.
ExportResult<NativeExportFinishResult> AnimaticExportSession::finishTail(std::int64_t frames) {
    // The frames the file really holds, whatever their indices.
    if (written_ != config_.totalFrames || frames != config_.totalFrames)
        sessionLog().error("export: dokončeno s ", written_, " z ", config_.totalFrames, " snímků");
    bool completed = false;
    bool frameFailed = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::cancelled) return unexpected(ExportFailure::cancelled);
        frameFailed = encodeFailure_.has_value();
        // A file the writer closed properly still counts as failed if a frame could not be written
        // to it.
        completed = finishResult_ && finishResult_->has_value() && !frameFailed;
        // Set on failure too, so that current stops returning this session and a new start is no
        // longer busy.
        state_ = State::finished;
    }
    if (!completed) {
        sessionLog().error("export: soubor se nedokončil: ", frameFailed ? "snímek se nezapsal" : "?");
        teardown(true);
        return unexpected(ExportFailure::failed);
    }
    teardown(false);
    // The duration returned with it comes from the frame count: 240 frames at 24 per second give
    // 10 seconds.
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(fileURL_.string())).toString(QUrl::FullyEncoded);
    return NativeExportFinishResult{uri.toStdString(), fileSize(fileURL_),
                                    static_cast<double>(frames) / static_cast<double>(config_.fps)};
}

// Stops the export and removes its files. The notify wakes both the encoder and a frame waiting
// for a buffer; a frame already inside the writer is completed first, as the join waits for it.
void AnimaticExportSession::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::cancelled) return;
        state_ = State::cancelled;
        changed_.notify_all();
    }
    stopEncoder();
    // Only after the join, when the encoder thread can no longer be using the writer.
    writer_->abandon();
    teardown(true);
    // A finish still waiting for the encoder ends here.
    if (auto done = std::move(finishDone_)) {
        finishDone_ = nullptr;
        done(unexpected(ExportFailure::cancelled));
    }
}

bool AnimaticExportSession::stagedAudio() const {
    // Only what the app staged itself: the audio engine's mixdowns in the
    // export folder, never a file JavaScript named there (a finished export).
    return audio_ && isInsideExportDirectory(audio_->path) && audio_->path.filename().string().rfind("mix-", 0) == 0;
}

// Removes what the export no longer needs and frees the global slot. A successful end keeps the
// output and the thumbnails but still deletes a staged mixdown. Failed removals are ignored. It
// takes gExportSessionMutex, so a caller must hold neither that nor mutex_.
void AnimaticExportSession::teardown(bool deleteOutput) {
    std::error_code ec;
    if (deleteOutput) fs::remove(fileURL_, ec);
    if (stagedAudio()) fs::remove(audio_->path, ec);
    if (deleteOutput) {
        for (const auto& t : thumbnailFiles_) fs::remove(t, ec);
        thumbnailFiles_.clear();
    }
    std::lock_guard lock(gExportSessionMutex);
    auto cur = gExportSessionCurrent.lock();
    // A newer session in the slot is left alone. When called from the destructor the weak pointer
    // no longer locks, which is why an empty result also clears it.
    if (!cur || cur.get() == this) gExportSessionCurrent.reset();
}

} // namespace tarn::previs
