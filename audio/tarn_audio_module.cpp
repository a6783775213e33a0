/*
 * Connects the audio engines to JavaScript. The definition maps function names to calls on the
 * core; quick ones answer directly, while transcoding, mixing and starting or stopping a recording
 * are posted to jobs_, where the job settles the promise. Engine events travel through the core's
 * bridge to a target that forwards them to the module's sendEvent. That target is attached before
 * the route observer starts, and on the way down the observer is stopped and the target detached
 * before the engines are cancelled and the jobs joined.
 */
#include "audio/tarn_audio_module.h"

#include <optional>

#include "audio/play_clip.h"
#include "audio/pulse_output_device.h"
#include "audio/tarn_audio_drop_view.h"
#include "core/json_fields.h"

namespace tarn::audio {

// The callbacks hold this, so a core cannot be moved once built. bridge and transcoder are
// declared ahead of the engines that use them, so they are constructed earlier and destroyed
// later. The output is shared: playback plays on it and the recorder reads its clock, which puts
// the times of both on one scale.
AudioCore::AudioCore(std::shared_ptr<AudioOutputDevice> output, std::shared_ptr<AudioInputDevice> input,
                     std::shared_ptr<AudioRouteSource> routes)
    : observer(std::move(routes)),
      playback(output, [this](const std::string& e) { bridge.send(e, Json::object()); }),
      recorder(
          std::move(input), transcoder,
          [this](const LevelReport& r) {
              bridge.send("onLevel", Json{{"rms", r.rms}, {"peak", r.peak}});
          },
          [output] { return output->nowHostSec(); }) {
    // Set in the body because recorder is constructed after playback.
    playback.isRecording = [this] { return recorder.isRecording(); };
}

namespace {
using host::ArgType;

// An argument left out and one passed as null both come back empty, so the caller's fallback
// covers the two alike.
std::optional<double> optionalNumber(const host::Args& a, std::size_t i) {
    if (i >= a.size() || a.isNull(i)) return std::nullopt;
    return a.number(i);
}

host::ModuleError moduleError(AudioFailure f) { return exception(f); }

Json progressPayload(const std::string& jobId, double p) { return Json{{"jobId", jobId}, {"p", p}}; }
} // namespace

// What both transcode and stopRecording resolve with. The byte count goes out as a double,
// JavaScript's number type, which is exact for whole numbers up to 2^53.
Json audioFileRecord(const TranscodeOutput& out) {
    Json peaks = Json::array();
    for (double p : out.peaks) peaks.push_back(p);
    return Json{{"uri", fileURL(out.path)},
                {"durationSec", out.durationSec},
                {"bytes", static_cast<double>(out.bytes)},
                {"peaks", std::move(peaks)}};
}

// The same fields as audioFileRecord but without peaks.
Json mixResultRecord(const MixOutput& out) {
    return Json{
        {"uri", fileURL(out.path)}, {"durationSec", out.durationSec}, {"bytes", static_cast<double>(out.bytes)}};
}

TarnAudioModule::TarnAudioModule()
    : TarnAudioModule(std::make_shared<PulseOutputDevice>(), std::make_shared<PulseInputDevice>()) {}

TarnAudioModule::TarnAudioModule(std::shared_ptr<AudioOutputDevice> output, std::shared_ptr<AudioInputDevice> input,
                                 std::shared_ptr<AudioRouteSource> routes)
    : core_(std::make_unique<AudioCore>(std::move(output), std::move(input),
                                        routes ? std::move(routes) : std::make_shared<PulseRouteSource>())) {
    // The bridge takes a weak pointer, so target_ is what keeps the target alive. Its lambda holds
    // this, which is why the destructor detaches it.
    target_ = std::make_shared<AudioEventTarget>();
    target_->send = [this](const std::string& e, const Json& p) { sendEvent(e, p); };
    core_->bridge.attach(target_);
    AudioCore* core = core_.get();
    // Started after the attach, so that a route change reported at once already has somewhere to
    // go.
    core_->observer.start(core_->playback, [core](bool headphones) {
        core->bridge.send("onRouteChange", Json{{"headphones", headphones}});
    });
    sweepPendingFiles(); // what a crash left half written
    AudioRecorder::sweepKeptTakes();
}

// The order matters. The observer and the bridge go quiet first, so nothing is sent into a module
// that is being torn down. The cancels must come before the shutdown, which waits for running
// jobs: a long transcode would otherwise hold up the destructor until it was finished. The
// cancelled jobs still settle their promises from the pool.
TarnAudioModule::~TarnAudioModule() {
    core_->observer.stop();
    core_->bridge.detach(); // from here on every event is dropped
    core_->transcoder.cancelAll();
    core_->mixdown.cancelAll();
    core_->playback.pause();
    core_->recorder.teardown(true); // a recording in progress is discarded with its file
    jobs_.shutdown();
}

// The handlers capture this and are valid only while the module lives. A nullable argument has to
// be passed even though it may be null: play(null) starts with the fallback, play() is refused.
host::ModuleDefinition TarnAudioModule::definition() {
    return host::ModuleDefinition("TarnAudio")
        .events({"onLevel", "onInterrupted", "onRouteChange", "onProgress"})
        .asyncFunction(
            "transcode",
            {host::arg(ArgType::String), host::arg(ArgType::String), host::optionalArg(ArgType::Number),
             host::arg(ArgType::String)},
            [this](const host::Args& a, host::Promise p) { transcode(a, std::move(p)); }, host::Queue::Background)
        .function("cancel", {host::arg(ArgType::String)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      // The id does not tell which kind of job it names, so both engines are
                      // asked. A transcode and a mix under the same id are therefore both told to
                      // cancel.
                      core_->transcoder.cancel(a.string(0));
                      core_->mixdown.cancel(a.string(0));
                      return Json(nullptr);
                  })
        .asyncFunction(
            "renderMix", {host::arg(ArgType::String), host::arg(ArgType::String)},
            [this](const host::Args& a, host::Promise p) { renderMix(a, std::move(p)); }, host::Queue::Background)
        // No per-application microphone prompt on this desktop.
        .function("micPermission", {},
                  [](const host::Args&) -> Expected<Json, host::ModuleError> { return Json("granted"); })
        .asyncFunction(
            "requestMic", {}, [](const host::Args&, host::Promise p) { p.resolve(true); }, host::Queue::Background)
        .asyncFunction(
            "setClips", {host::arg(ArgType::String)},
            [this](const host::Args& a, host::Promise p) { setClips(a, std::move(p)); }, host::Queue::Background)
        .asyncFunction(
            "startRecording", {host::nullableArg(ArgType::Number)},
            [this](const host::Args& a, host::Promise p) {
                // Read before posting, because a is a reference and the job may run after this
                // handler has returned.
                const double maxSec = recordingMaxSec(optionalNumber(a, 0));
                // Jobs hold the plain core pointer. core_ is set once, in the constructor, and is
                // destroyed after jobs_ has been joined.
                AudioCore* core = core_.get();
                jobs_.post([core, maxSec, p] {
                    auto r = core->recorder.start(maxSec);
                    if (!r) return p.reject(moduleError(r.error()));
                    p.resolve(Json{{"latencySec", *r}});
                });
            },
            host::Queue::Background)
        .asyncFunction(
            "stopRecording", {}, [this](const host::Args&, host::Promise p) { stopRecording(std::move(p)); },
            host::Queue::Background)
        .function("cancelRecording", {},
                  [this](const host::Args&) -> Expected<Json, host::ModuleError> {
                      core_->recorder.teardown(true);
                      return Json(nullptr);
                  })
        .function("isHeadphones", {},
                  [this](const host::Args&) -> Expected<Json, host::ModuleError> {
                      return Json(core_->observer.isHeadphones());
                  })
        .function("play", {host::nullableArg(ArgType::Number)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      core_->playback.play(playFrom(optionalNumber(a, 0)));
                      return Json(nullptr);
                  })
        .function("pause", {},
                  [this](const host::Args&) -> Expected<Json, host::ModuleError> {
                      core_->playback.pause();
                      return Json(nullptr);
                  })
        .function(
            "position", {},
            [this](const host::Args&) -> Expected<Json, host::ModuleError> { return Json(core_->playback.position()); })
        .function("setMasterGain", {host::nullableArg(ArgType::Number)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      core_->playback.setMasterGain(masterGainFrom(optionalNumber(a, 0)));
                      return Json(nullptr);
                  })
        .view<TarnAudioDropView>("TarnAudioDropView",
                                 [](host::ViewBuilder<TarnAudioDropView>& b) {
                                     b.events({"onDropAudio", "onDropHover"});
                                 })
        .function("setTrackMute", {host::arg(ArgType::String), host::arg(ArgType::Bool)},
                  [this](const host::Args& a) -> Expected<Json, host::ModuleError> {
                      core_->playback.setTrackMute(a.string(0), a.boolean(1));
                      return Json(nullptr);
                  });
}

void TarnAudioModule::stopRecording(host::Promise p) {
    AudioCore* core = core_.get();
    jobs_.post([core, p] {
        // The playback's start counts only when it came about when recording began.
        const double anchor = core->recorder.anchorHost();
        std::optional<PlayStartMark> mark = core->playback.lastStartMark();
        // A playback start up to 0.05 seconds before the anchor still counts, as does a later one.
        // With the anchor at 100.00 a start at 99.97 is kept, while one at 99.90 belongs to
        // earlier playback and is dropped; the recorder then stops without a mark.
        if (mark && mark->hostSec < anchor - 0.05) mark.reset();
        auto out = core->recorder.stop(mark);
        if (!out) return p.reject(moduleError(out.error()));
        p.resolve(audioFileRecord(*out));
    });
}

// Decoding comes first, so a list that cannot be read is rejected and the clips set before stay in
// place.
void TarnAudioModule::setClips(const host::Args& a, host::Promise p) {
    auto specs = decodePlayClips(a.string(0));
    if (!specs) return p.reject(moduleError(specs.error()));
    core_->playback.setClips(std::move(*specs));
    p.resolve();
}

// The kind and the source are checked before a job exists, so a bad request is rejected without
// taking a thread or leaving an entry under its id.
void TarnAudioModule::transcode(const host::Args& a, host::Promise p) {
    auto kind = audioKindFromRaw(a.string(1));
    if (!kind) return p.reject(moduleError(AudioFailure::unsupported));
    auto src = resolveLocalURI(a.string(0));
    if (!src) return p.reject(moduleError(src.error()));
    TranscodeJob::Options options{*kind, transcodeMaxSec(optionalNumber(a, 2)), 0, false};
    const std::string jobId = a.string(3);
    AudioCore* core = core_.get();
    auto job = std::make_shared<TranscodeJob>(std::move(*src), options, [core, jobId](double v) {
        core->bridge.send("onProgress", progressPayload(jobId, v));
    });
    // Registered before it is posted, so a cancel or the destructor can find the job while it
    // still waits for a free thread.
    core->transcoder.put(jobId, job);
    jobs_.post([core, job, jobId, p] {
        auto out = job->run();
        // Taken out on success and failure alike, and before the promise settles, so the id is no
        // longer listed when JavaScript learns the result.
        core->transcoder.removeJob(jobId, job);
        if (!out) return p.reject(moduleError(out.error()));
        p.resolve(audioFileRecord(*out));
    });
}

void TarnAudioModule::renderMix(const host::Args& a, host::Promise p) {
    AudioCore* core = core_.get();
    const std::string plan = a.string(0);
    const std::string jobId = a.string(1);
    jobs_.post([core, plan, jobId, p] {
        // Old files are swept here on the worker, ahead of the render that adds a new one.
        sweepOldPrevisFiles();
        auto out = core->mixdown.render(
            plan, jobId, [core, jobId](double v) { core->bridge.send("onProgress", progressPayload(jobId, v)); });
        if (!out) return p.reject(moduleError(out.error()));
        p.resolve(mixResultRecord(*out));
    });
}

} // namespace tarn::audio
