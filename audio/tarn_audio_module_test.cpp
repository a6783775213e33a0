/*
 * Drives the audio module mostly as JavaScript would, through scripts in a real runtime. A script
 * cannot hand back a result that comes later, so the tests let promises and listeners write to
 * global variables and poll these until they are filled. Where a test needs its own devices or
 * routes, it registers a factory that builds the module with virtual ones. The last test leaves
 * the runtime out and calls the definition directly, so that it can watch a promise while the
 * module is being destroyed.
 */
#include "audio/tarn_audio_module.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "audio/audio_input.h"
#include "audio/audio_output.h"
#include "audio/audio_test_support.h"
#include "core/json_fields.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"

namespace tarn::audio {
namespace {

using host::test::waitUntil;

// registry is declared before rt, so it outlives the runtime that was built from it.
struct Runtime {
    host::ModuleRegistry registry;
    std::unique_ptr<host::JSRuntime> rt;
    Runtime() {
        registry.registerModule<TarnAudioModule>("TarnAudio");
        rt = std::make_unique<host::JSRuntime>(registry);
    }
    // Gives the value of the script's last expression as text. Scripts run for their effects end
    // in 'ok', so comparing with "ok" shows that they got to the end without throwing.
    std::string eval(const std::string& code, int ms = 20000) {
        std::string r = host::test::evalScript(*rt, code, ms);
        EXPECT_NE(r, "ERROR:timeout");
        return r;
    }
    // The expression is evaluated again and again until it yields true, so it must not change
    // anything.
    bool waitFor(const std::string& expr, int ms = 60000) {
        return waitUntil([&] { return eval(expr) == "true"; }, ms);
    }
};

// Gives a quoted and escaped literal that can be pasted into script source. A plan such as {"a":1}
// becomes "{\"a\":1}" and reaches the module as one string.
std::string jsString(const std::string& s) { return json::dumpJson(Json(s)); }

TEST(TarnAudioModule, ThroughTheJavaScriptHost) {
    if (!testing::haveTool("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    auto wav = testing::makeFixture("module.wav", "-f lavfi -i sine=d=0.5 -c:a pcm_s16le");
    Runtime r;
    ASSERT_EQ(r.eval("var A = Tarn.modules.TarnAudio; var out = {}; var prog = [];"
                     "A.addListener('onProgress', e => prog.push(e.jobId + ':' + e.p)); 'ok'"),
              "ok");
    EXPECT_EQ(r.eval("A.micPermission()"), "granted");
    const std::string uri = jsString(fileURL(wav));
    // These calls are all under way together. 'Music' fails on its capital letter, as kinds are
    // matched exactly, and '{}' is valid JSON but no usable plan. Cancelling an id that nobody
    // uses must not throw, or the closing 'ok' would not be reached.
    ASSERT_EQ(r.eval("A.transcode(" + uri +
                     ", 'Music', null, 'k').catch(e => out.kind = e.name + '|' + e.code + '|' + e.message);"
                     "A.transcode('file:///etc/hostname', 'vo', null, 'u').catch(e => out.outside = e.code);"
                     "A.transcode(" +
                     uri +
                     ", 'music', null, 't1').then(v => out.t = v, e => out.t = e.code);"
                     "A.renderMix('{}', 'm').catch(e => out.plan = e.code);"
                     "A.requestMic().then(v => out.mic = v);"
                     "A.cancel('nobody'); 'ok'"),
              "ok");
    ASSERT_TRUE(r.waitFor("out.kind !== undefined && out.outside !== undefined && out.t !== undefined && "
                          "out.plan !== undefined && out.mic !== undefined"));
    // A rejection carries three things: the error's name, the code with its prefix, and the bare
    // case as the message.
    EXPECT_EQ(r.eval("out.kind"), "TarnAudioError|E_PREVIS_AUDIO_unsupported|unsupported");
    EXPECT_EQ(r.eval("out.outside"), "E_PREVIS_AUDIO_unsupported");
    EXPECT_EQ(r.eval("out.plan"), "E_PREVIS_AUDIO_failed");
    EXPECT_EQ(r.eval("out.mic"), "true");
    // 25 peaks for half a second is one for every 20 ms.
    EXPECT_EQ(r.eval("typeof out.t.uri === 'string' && out.t.uri.indexOf('file://') === 0 && out.t.peaks.length === 25 "
                     "&& out.t.durationSec === 0.5 && out.t.bytes > 0"),
              "true");
    // Progress arrives as an event, apart from the promise, so it is waited for separately.
    ASSERT_TRUE(r.waitFor("prog.indexOf('t1:1') >= 0"));

    // The smallest useful mix: 4800 samples are 0.1 seconds at 48000 a second, filled from one
    // clip at a constant gain of 1.
    const std::string plan = json::dumpJson(
        Json{{"totalSamples", 4800},
             {"ranges", Json::array({Json{{"srcStart", 0}, {"srcEnd", 0.1}, {"dstStart", 0}}})},
             {"clips",
              Json::array({Json{{"id", "a"},
                                {"kind", "vo"},
                                {"uri", fileURL(wav)},
                                {"fileStartSec", 0},
                                {"sceneStart", 0},
                                {"sceneEnd", 0.1},
                                {"envelope", Json::array({Json{{"t", 0}, {"g", 1}}, Json{{"t", 1}, {"g", 1}}})}}})}});
    ASSERT_EQ(r.eval("A.renderMix(" + jsString(plan) + ", 'mix').then(v => out.mix = v, e => out.mix = e.code); 'ok'"),
              "ok");
    ASSERT_TRUE(r.waitFor("out.mix !== undefined"));
    EXPECT_EQ(r.eval("out.mix.durationSec === 0.1 && out.mix.uri.indexOf('/previs-export/mix-') > 0"), "true");
    // The filter leaves out what the transcode 't1' pushed into the same list. A mix this short
    // reports 0.99 and then 1 when it is done.
    EXPECT_EQ(r.eval("prog.filter(p => p.indexOf('mix:') === 0).join(',')"), "mix:0.99,mix:1");
}

// Arguments of the wrong type are refused at the boundary, synchronous calls
// by a thrown error and asynchronous ones by a rejection, before any engine.
TEST(TarnAudioModule, WrongArgumentTypesAreRefused) {
    Runtime r;
    // Both helpers store the error code under the call's name, or 'none' when the call was
    // accepted. later first writes 'pending', which is how the loop below tells an open promise
    // from a settled one. If a call given to later threw instead of rejecting, its script would
    // not end in 'ok'.
    ASSERT_EQ(r.eval("var A = Tarn.modules.TarnAudio; var codes = {};"
                     "function sync(name, f) { try { f(); codes[name] = 'none'; } catch (e) { codes[name] = e.code; } }"
                     "function later(name, f) { codes[name] = 'pending';"
                     "  f().then(() => codes[name] = 'none', e => codes[name] = e.code); } 'ok'"),
              "ok");
    // Each call with the code it gets. Left out, an argument is missing;
    // NaN (null on the way) keeps the fallback the module gives it.
    struct Call {
        const char* name;
        const char* code;
        const char* expected;
    };
    const Call calls[] = {
        {"play", "sync('play', () => A.play('10'))", "ERR_ARGUMENT_TYPE"},
        {"setMasterGain", "sync('setMasterGain', () => A.setMasterGain(true))", "ERR_ARGUMENT_TYPE"},
        {"setTrackMute", "sync('setTrackMute', () => A.setTrackMute('vo', 'yes'))", "ERR_ARGUMENT_TYPE"},
        {"setTrackMuteKind", "sync('setTrackMuteKind', () => A.setTrackMute(1, true))", "ERR_ARGUMENT_TYPE"},
        {"cancel", "sync('cancel', () => A.cancel(7))", "ERR_ARGUMENT_TYPE"},
        {"startRecording", "later('startRecording', () => A.startRecording('60'))", "ERR_ARGUMENT_TYPE"},
        {"transcode", "later('transcode', () => A.transcode('file:///x.wav', 'music', '30', 'j'))",
         "ERR_ARGUMENT_TYPE"},
        {"transcodeUri", "later('transcodeUri', () => A.transcode(5, 'music', 30, 'j'))", "ERR_ARGUMENT_TYPE"},
        {"renderMix", "later('renderMix', () => A.renderMix({}, 'j'))", "ERR_ARGUMENT_TYPE"},
        {"setClips", "later('setClips', () => A.setClips([]))", "ERR_ARGUMENT_TYPE"},
        {"bare_play", "sync('bare_play', () => A.play())", "ERR_ARGUMENTS"},
        {"bare_setMasterGain", "sync('bare_setMasterGain', () => A.setMasterGain())", "ERR_ARGUMENTS"},
        {"bare_startRecording", "later('bare_startRecording', () => A.startRecording())", "ERR_ARGUMENTS"},
        {"nan_setMasterGain", "sync('nan_setMasterGain', () => A.setMasterGain(NaN))", "none"},
    };
    // All calls are made before any code is read; the synchronous ones have their result by then,
    // the others are polled.
    for (const auto& c : calls) ASSERT_EQ(r.eval(std::string(c.code) + "; 'ok'"), "ok") << c.name;
    for (const auto& c : calls) {
        const std::string expr = std::string("codes.") + c.name;
        ASSERT_TRUE(r.waitFor(expr + " !== 'pending'")) << c.name;
        EXPECT_EQ(r.eval(expr), c.expected) << c.code;
    }
}

TEST(TarnAudioModule, PlaybackThroughTheJavaScriptHost) {
    if (!testing::haveTool("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    auto wav = testing::makeFixture("module-play.wav", "-f lavfi -i sine=d=1 -c:a pcm_s16le");
    auto device = std::make_shared<VirtualOutputDevice>(50);
    TarnAudioModule* module = nullptr;
    host::ModuleRegistry registry;
    registry.registerModule("TarnAudio", [&] {
        auto m = std::make_unique<TarnAudioModule>(device, std::make_shared<VirtualInputDevice>(48000, 0));
        // The module is owned elsewhere; this pointer is for looking inside and is dead once the
        // runtime has been reset.
        module = m.get();
        return m;
    });
    Runtime r;
    // Runtime comes up with its own registry and default devices. That runtime is replaced by one
    // on the local registry, which is declared before r and so outlives it.
    r.rt.reset();
    r.rt = std::make_unique<host::JSRuntime>(registry);
    Json clips = Json::array();
    for (int i = 0; i < 200; ++i)
        clips.push_back(Json{{"id", "c" + std::to_string(i)},
                             {"kind", "vo"},
                             {"uri", fileURL(wav)},
                             {"startSec", 0},
                             {"trimInSec", 0},
                             {"endSec", 1},
                             {"points", Json::array({Json::array({0, 1})})}});
    ASSERT_EQ(r.eval("var A = Tarn.modules.TarnAudio; var out = {};"
                     "A.setClips(" +
                     jsString(json::dumpJson(clips)) + ").then(() => out.set = true); 'ok'"),
              "ok");
    ASSERT_TRUE(r.waitFor("out.set === true"));
    ASSERT_TRUE(module);
    // Of the 200 clips 128 are kept: a list that is too long is shortened, and the promise still
    // resolves.
    EXPECT_EQ(module->core().playback.clipIds().size(), 128u);
    // An object where a list is expected is rejected, and the 128 clips from before remain.
    ASSERT_EQ(r.eval("A.setClips('{}').catch(e => out.bad = e.code); 'ok'"), "ok");
    ASSERT_TRUE(r.waitFor("out.bad !== undefined"));
    EXPECT_EQ(r.eval("out.bad"), "E_PREVIS_AUDIO_failed");
    EXPECT_EQ(module->core().playback.clipIds().size(), 128u);
    // -1 is the answer while nothing plays, both before play and after pause.
    EXPECT_EQ(r.eval("A.position()"), "-1");
    ASSERT_EQ(r.eval("A.play(10); A.setMasterGain(null); A.setTrackMute('vo', false); 'ok'"), "ok");
    module->core().playback.flush();
    EXPECT_EQ(r.eval("A.position()"), "10"); // holds `from` until the start has passed
    // No capture source here: recording fails, and stopping without one too.
    ASSERT_EQ(
        r.eval("A.startRecording(null).catch(e => out.rec = e.code); A.stopRecording().catch(e => out.stop = e.code);"
               "A.cancelRecording(); 'ok'"),
        "ok");
    ASSERT_TRUE(r.waitFor("out.rec !== undefined && out.stop !== undefined"));
    EXPECT_EQ(r.eval("out.rec + '|' + out.stop"), "E_PREVIS_AUDIO_failed|E_PREVIS_AUDIO_failed");
    ASSERT_EQ(r.eval("A.pause(); 'ok'"), "ok");
    module->core().playback.flush();
    EXPECT_EQ(r.eval("A.position()"), "-1");
    r.rt.reset(); // the module is destroyed with its runtime
    // The test still holds the device and can pull from it after the module has gone. 4800 frames
    // of two channels are 9600 values, and all must be silent.
    auto after = device->pull(4800);
    EXPECT_EQ(after, std::vector<float>(9600, 0.0f));
}

TEST(TarnAudioModule, HeadphonesAndRouteChangesThroughTheJavaScriptHost) {
    auto routes = std::make_shared<testing::FakeRouteSource>();
    // A bluetooth route counts as headphones, the built-in speaker set further down does not.
    routes->setRoute({"bluez_sink", "", "bluetooth"});
    host::ModuleRegistry registry;
    registry.registerModule("TarnAudio", [&] {
        return std::make_unique<TarnAudioModule>(std::make_shared<VirtualOutputDevice>(),
                                                 std::make_shared<VirtualInputDevice>(48000, 0), routes);
    });
    Runtime r;
    r.rt.reset();
    r.rt = std::make_unique<host::JSRuntime>(registry);
    ASSERT_EQ(r.eval("var A = Tarn.modules.TarnAudio; var routes = [];"
                     "A.addListener('onRouteChange', e => routes.push(e.headphones)); A.isHeadphones()"),
              "true");
    routes->setRoute({"alsa_output", "speaker", "pci"});
    // The listener must get exactly one event, carrying the new state, and isHeadphones must agree
    // with it.
    routes->fire(SessionEvent::routeChanged);
    ASSERT_TRUE(r.waitFor("routes.length === 1"));
    EXPECT_EQ(r.eval("routes[0] === false && A.isHeadphones() === false"), "true");
    r.rt.reset(); // destroyed: the observer is stopped
    // The test keeps the route source alive, so it can still fire. The stopped observer must not
    // pass this on to a playback that no longer exists.
    routes->fire(SessionEvent::routeChanged);
}

TEST(TarnAudioModule, NoEventsAfterDestroyAndJobsAreCancelled) {
    if (!testing::haveTool("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    auto wav = testing::makeFixture("destroy.wav", "-f lavfi -i sine=d=60:r=8000 -c:a pcm_s16le");
    std::vector<std::string> events;
    // Empty as long as the promise is open, which keeps "never settled" apart from "rejected". It
    // and events are declared outside the block because the callbacks write to them while m is
    // being destroyed.
    std::optional<bool> settled;
    {
        TarnAudioModule m;
        m.setEventSink([&](const std::string& e, const Json&) { events.push_back(e); });
        auto def = m.definition();
        const auto* fn = def.function("transcode");
        ASSERT_TRUE(fn);
        host::Promise p([&](bool ok, const Json&, const host::ModuleError&) { settled = ok; });
        // Runs the handler on this thread, so the job is already registered when the call returns
        // and the destructor's cancel is bound to find it. The null stands for no maximum length.
        fn->asyncFn(host::Args(Json::array({fileURL(wav), "vo", nullptr, "d"})), p);
        m.core().bridge.send("onLevel", Json::object());
    } // destroyed while the job may still run
    // A minute of audio cannot be done yet: the destroy cancelled it, and the
    // promise settled before the module was gone.
    ASSERT_TRUE(settled.has_value());
    // Settled with false: a cancelled job rejects its promise and does not deliver a partial file.
    EXPECT_FALSE(*settled);
    EXPECT_EQ(events.front(), "onLevel");
    EXPECT_EQ(std::count(events.begin(), events.end(), "onLevel"), 1);
}

} // namespace
} // namespace tarn::audio
