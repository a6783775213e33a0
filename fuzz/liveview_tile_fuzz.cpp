// A tile's H.264 decoder fed the frames a hub relays: the input is a run of
// frame bodies, each behind a two-byte big-endian length, read by the wire's
// frame decoder as a client reads them; every frame that reads goes to the
// tile. Nothing may crash or read outside the input, and every picture shown
// must hold exactly its rows. Pictures are capped at 640 × 480, so a made-up
// size costs nothing.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/task_queue.h"
#include "engine/lv_tile_decoder.h"
#include "transport/lv_frame.h"

namespace {

using namespace tarn::liveview;

// The decoder runs on the fuzzer's thread: nothing is ever posted.
class FuzzNoQueue final : public tarn::TaskQueue {
public:
    void post(std::function<void()>) override { std::abort(); }
    tarn::TaskHandle postDelayed(double, std::function<void()>) override { std::abort(); }
    bool runsTasksInCurrentSequence() const override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzNoQueue queue;
    std::uint64_t now = 0;
    LvTileDecoder tile(
        [](const LvDecodedPictureRef& p) {
            if (p->width < 1 || p->height < 1 || static_cast<std::int64_t>(p->width) * p->height > 640 * 480 ||
                p->stride != p->width * 4 ||
                p->pixels.size() != static_cast<std::size_t>(p->stride) * static_cast<std::size_t>(p->height))
                std::abort();
        },
        [](LvLayer) {}, LvTileDecoder::Options{[&now] { return now += 100'000'000; }, 640 * 480, &queue});
    const std::span<const std::uint8_t> in(data, size);
    std::size_t at = 0;
    while (in.size() - at >= 2) {
        std::size_t length = (std::size_t{in[at]} << 8) | in[at + 1];
        at += 2;
        length = std::min(length, in.size() - at);
        if (auto frame = LvFrame::decode(in.subspan(at, length))) tile.decodeNow(*frame);
        at += length;
    }
    return 0;
}
