/*
 * Tests the voice module, mainly from script and with virtual devices in place of sound hardware.
 * A runtime registers the module with its devices and collects its events in the script array ev;
 * the tests then push microphone buffers or play chunks, and compare the events and the pulled
 * output with levels worked out by hand. A start must have resolved before audio is pushed or
 * played, since the module ignores chunks until then. One test sends its audio through a
 * PulseAudio server of its own.
 */
#include <QByteArray>

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "audio/audio_test_support.h"
#include "audio/pulse_output_device.h"
#include "core/json_fields.h"
#include "host/wrong_type_test_support.h"
#include "services/services_test_support.h"
#include "services/voice.h"

namespace tarn::services {
namespace {

// A microphone the test feeds; counts its starts.
struct CountingInput : audio::VirtualInputDevice {
    using VirtualInputDevice::VirtualInputDevice;
    int starts = 0;
    bool start(OnBuffer onBuffer) override {
        ++starts;
        return VirtualInputDevice::start(std::move(onBuffer));
    }
};

// The module is registered before the base runtime starts. Events land in ev as pairs of name and
// payload, where the payload is data, level or message, whichever is defined first; comparing with
// undefined lets a level of 0 through.
struct VoiceRuntime : testing::ServicesRuntime {
    void start(std::shared_ptr<audio::AudioInputDevice> in, std::shared_ptr<audio::AudioOutputDevice> out) {
        registry.registerModule("TarnVoice", [in, out] { return std::make_unique<TarnVoiceModule>(in, out); });
        ServicesRuntime::start();
        eval("var V = Tarn.modules.TarnVoice, out = {}, ev = [];"
             "for (const n of ['onAudioChunk', 'onInputLevel', 'onOutputLevel', 'onError'])"
             "  V.addListener(n, e => ev.push([n, e.data !== undefined ? e.data : e.level !== undefined ? e.level : "
             "e.message])); 'ok'");
    }
    // splice(0) empties ev, so each call gives just the events since the one before.
    Json events() { return Json::parse(eval("JSON.stringify(ev.splice(0))")); }
};

// Low byte first, the order playChunk reads: -32768 becomes the bytes 00 80.
std::string base64Of(const std::vector<std::int16_t>& samples) {
    QByteArray bytes;
    for (std::int16_t s : samples) {
        bytes.append(char(s & 0xFF));
        bytes.append(char((s >> 8) & 0xFF));
    }
    return bytes.toBase64().toStdString();
}

// A 440 Hz tone. In each length used here it completes whole periods, so its rms is amplitude / √2
// of full scale.
std::vector<std::int16_t> sine(std::size_t n, double rate, double amplitude) {
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] =
            static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * 440 * i / rate)));
    return out;
}

TEST(Voice, LevelOfSamples) {
    const std::vector<std::int16_t> silence(480, 0), loudest(480, -32768);
    EXPECT_EQ(voiceLevel(silence.data(), silence.size()), 0.0);
    // The rms is 1 and three times that is capped, so the comparison can be exact.
    EXPECT_EQ(voiceLevel(loudest.data(), loudest.size()), 1.0);
    const auto tenth = sine(24000, 24000, 0.1);
    // 3 * 0.1 / √2 = 0.2121.
    EXPECT_NEAR(voiceLevel(tenth.data(), tenth.size()), 0.212, 0.001);
    EXPECT_EQ(voiceLevel(nullptr, 0), 0.0);
}

TEST(Voice, CaptureGivesEven16kChunksAfterTheirLevel) {
    auto in = std::make_shared<CountingInput>(48000, 2);
    auto out = std::make_shared<audio::VirtualOutputDevice>();
    VoiceRuntime r;
    r.start(in, out);
    r.eval("V.start().then(() => out.started = true); 'ok'");
    ASSERT_TRUE(r.waitFor("out.started === true"));
    r.eval("V.start().then(() => out.again = true); 'ok'");
    ASSERT_TRUE(r.waitFor("out.again === true"));
    EXPECT_EQ(in->starts, 1); // the second start left the running one alone

    // One second of a 48 kHz stereo sine at a tenth of full scale, in odd-sized buffers.
    const std::size_t frames = 48000;
    std::vector<float> stereo(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        stereo[2 * i] = stereo[2 * i + 1] =
            static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    // 2048 is no multiple of 1000, so blocks have to be put together across buffers.
    for (std::size_t at = 0; at < frames; at += 1000)
        ASSERT_TRUE(in->push(stereo.data() + at * 2, std::min<std::size_t>(1000, frames - at), 0));
    ASSERT_TRUE(r.waitFor("ev.length >= 2 * 23"));
    const Json events = r.events();
    // 48000 / 2048 gives 23 blocks, thus 46 events; the last 896 frames stay behind in the tap.
    ASSERT_EQ(events.size(), 2u * (frames / kVoiceTapFrames)); // one pair per full 2048-frame tap
    std::size_t samples = 0;
    for (std::size_t i = 0; i < events.size(); i += 2) {
        ASSERT_EQ(events[i][0], "onInputLevel");
        ASSERT_EQ(events[i + 1][0], "onAudioChunk");
        const QByteArray pcm = QByteArray::fromBase64(QByteArray::fromStdString(events[i + 1][1].get<std::string>()));
        ASSERT_EQ(pcm.size() % 2, 0);
        samples += static_cast<std::size_t>(pcm.size() / 2);
        const auto* s = reinterpret_cast<const std::int16_t*>(pcm.constData());
        // The module measures the very samples it sends, so the level can be recomputed from the
        // chunk.
        EXPECT_DOUBLE_EQ(events[i][1].get<double>(), voiceLevel(s, static_cast<std::size_t>(pcm.size() / 2)));
        if (i > 0) { // past the resampler's first delay
            EXPECT_NEAR(events[i][1].get<double>(), 0.212, 0.005);
        }
    }
    // 23 taps of 2048 frames at 48 kHz are 15 701 samples at 16 kHz, less the filter's delay.
    EXPECT_NEAR(static_cast<double>(samples), 23 * 2048 / 3.0, 40);

    r.eval("V.stop(); 'ok'");
    EXPECT_FALSE(in->push(stereo.data(), 2048, 0)); // the input is stopped
    r.eval("V.stop(); V.start().then(() => out.restarted = true); 'ok'");
    ASSERT_TRUE(r.waitFor("out.restarted === true"));
    EXPECT_EQ(in->starts, 2);
    r.eval("V.stop(); 'ok'");
}

TEST(Voice, PlaybackLevelsAndWhatIsIgnored) {
    // No microphone audio is pushed in this test, so the events seen come from the playback side.
    auto in = std::make_shared<CountingInput>(44100, 1);
    auto out = std::make_shared<audio::VirtualOutputDevice>();
    VoiceRuntime r;
    r.start(in, out);
    // 2400 samples are a tenth of a second: 4800 frames once at 48 kHz.
    const std::string tenth = base64Of(sine(2400, 24000, 0.1));
    // Before start: nothing plays and nothing is sent.
    r.eval("V.playChunk('" + tenth + "'); V.clearPlayback(); 'ok'");
    EXPECT_TRUE(r.events().empty());

    r.eval("V.start().then(() => out.started = true); 'ok'");
    ASSERT_TRUE(r.waitFor("out.started === true"));
    struct Chunk {
        std::string base64;
        double level; // < 0: ignored, no event
    };
    QByteArray odd(4801, '\0'); // 2400 frames; the odd byte is left over
    // The first three are played and the last three ignored: "AA==" holds a single byte, less than
    // one sample, and the text with exclamation marks is not base64.
    for (const Chunk& c :
         {Chunk{base64Of(std::vector<std::int16_t>(480, 0)), 0},
          Chunk{base64Of(std::vector<std::int16_t>(480, -32768)), 1}, Chunk{odd.toBase64().toStdString(), 0},
          Chunk{"AA==", -1}, Chunk{"", -1}, Chunk{"!!nebase64!!", -1}}) {
        r.eval("V.playChunk('" + c.base64 + "'); 'ok'");
        const Json events = r.events();
        if (c.level < 0) {
            EXPECT_TRUE(events.empty()) << c.base64;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.base64;
        EXPECT_EQ(events[0][0], "onOutputLevel");
        // Exact, since silence sums to 0 and the loudest chunk is capped at 1.
        EXPECT_EQ(events[0][1].get<double>(), c.level);
    }
    // About 6720 frames are queued, from 480 + 480 + 2400 samples at twice the rate, so 48000
    // empties the ring and the next chunk is heard alone.
    out->pull(48000); // drains what was queued

    // A tenth of full scale: its level, and it sounds on both channels at 48 kHz.
    r.eval("V.playChunk('" + tenth + "'); 'ok'");
    const Json events = r.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(events[0][1].get<double>(), 0.212, 0.001);
    const std::vector<float> played = out->pull(4800);
    double sum = 0;
    for (std::size_t i = 0; i < 4800; ++i) {
        EXPECT_FLOAT_EQ(played[2 * i], played[2 * i + 1]);
        sum += played[2 * i] * played[2 * i];
    }
    // Expected is 0.0707; an upmix that lost 3 dB would give 0.05 and fall outside the tolerance.
    EXPECT_NEAR(std::sqrt(sum / 4800), 0.1 / std::sqrt(2.0), 0.01);

    // Clearing drops what is queued and reports silence.
    r.eval("V.playChunk('" + tenth + "'); V.clearPlayback(); 'ok'");
    const Json cleared = r.events();
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_EQ(cleared[1], (Json{"onOutputLevel", 0}));
    // The pull makes render carry out the pending clear before it reads, so not one queued sample
    // gets through.
    for (float f : out->pull(4800)) ASSERT_EQ(f, 0.0f);
    r.eval("V.stop(); 'ok'");
}

TEST(Voice, AWrongChunkTypeIsRefused) {
    host::test::expectWrongTypesRefused(TarnVoiceModule().definition(),
                                        {{"", "playChunk", Json::array({Json::array({1, 2})})}});
}

TEST(Voice, StartWithoutMicrophoneSendsErrorThenRejects) {
    VoiceRuntime r;
    // Zero channels mean no microphone; start gives up before it touches the output.
    r.start(std::make_shared<CountingInput>(48000, 0), std::make_shared<audio::VirtualOutputDevice>());
    r.eval("V.start().catch(e => out.err = e.code + '|' + e.message + '|' + ev.length); 'ok'");
    ASSERT_TRUE(r.waitFor("out.err !== undefined"));
    EXPECT_EQ(r.eval("out.err"), "start|Nenašel se žádný mikrofon.|1");
    EXPECT_EQ(r.eval("JSON.stringify(ev)"), R"([["onError","Nenašel se žádný mikrofon."]])");

    // Here the input has a channel, so start gets as far as the output, which is told to fail.
    VoiceRuntime failing;
    auto out = std::make_shared<audio::VirtualOutputDevice>();
    out->setFailStart(true);
    failing.start(std::make_shared<CountingInput>(48000, 1), out);
    failing.eval("V.start().catch(e => out.err = e.code + '|' + e.message); 'ok'");
    ASSERT_TRUE(failing.waitFor("out.err !== undefined"));
    EXPECT_EQ(failing.eval("out.err"), "start|Zvukový výstup se nepodařilo spustit.");
    // "AAAA" decodes to three bytes, enough for one sample, so a running engine would have sent a
    // level.
    failing.eval("V.playChunk('AAAA'); 'ok'");
    EXPECT_EQ(failing.eval("ev.length"), "1"); // still stopped: the chunk is ignored
}

// Played on the test's own sound server and heard back from its null sink's monitor.
TEST(VoiceThroughPulse, PlayedChunksAreHeardByTheCapture) {
    audio::testing::PrivatePulse server;
    if (!server.ok()) GTEST_SKIP() << server.reason();
    // The default input then records whatever the null sink plays.
    ASSERT_TRUE(server.pactl("set-default-source tarn_null.monitor"));
    ::setenv("PULSE_SERVER", server.server().c_str(), 1); // the input names no server
    VoiceRuntime r;
    r.start(std::make_shared<audio::PulseInputDevice>(), std::make_shared<audio::PulseOutputDevice>(server.server()));
    // A failed start puts its message into out.started, so the wait ends and the assertion shows
    // the reason.
    r.eval("var loud = 0; V.addListener('onInputLevel', e => { if (e.level > 0.5) ++loud; });"
           "V.start().then(() => out.started = true).catch(e => out.started = e.message); 'ok'");
    ASSERT_TRUE(r.waitFor("out.started !== undefined"));
    ASSERT_EQ(r.eval("out.started"), "true");
    // Half of full scale: a level of about 1 (capped) once it comes back.
    const std::string chunk = base64Of(sine(4800, 24000, 0.5));
    // Each chunk is 0.2 s, so 15 of them queue 3 s of sound, well within the ring's 20 s.
    for (int i = 0; i < 15; ++i) r.eval("V.playChunk('" + chunk + "'); 'ok'");
    EXPECT_TRUE(r.waitFor("loud >= 3"));
    EXPECT_TRUE(r.waitFor("ev.some(e => e[0] === 'onAudioChunk')"));
    r.eval("V.stop(); 'ok'");
    ::unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace tarn::services
