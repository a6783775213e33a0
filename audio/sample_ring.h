#pragma once
// A ring of float samples between exactly one producer thread and one
// consumer thread, without locks: what crosses between a real-time audio
// callback and the worker beside it. Neither side allocates or waits.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace tarn::audio {

class SampleRing {
public:
    SampleRing() = default;
    explicit SampleRing(std::size_t capacity) : buf_(capacity) {}
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    // Before either side uses the ring.
    void allocate(std::size_t capacity) { buf_.assign(capacity, 0.0f); }
    std::size_t capacity() const { return buf_.size(); }

    // Producer.
    std::size_t writable() const {
        return buf_.size() - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }
    // All of `n` or nothing; false (dropped) when there is no room.
    bool push(const float* in, std::size_t n) {
        if (writable() < n) return false;
        pushSome(in, n);
        return true;
    }
    // As many as fit.
    std::size_t pushSome(const float* in, std::size_t n) {
        std::size_t head = head_.load(std::memory_order_relaxed);
        n = std::min(n, writable());
        const std::size_t at = head % buf_.size(), first = std::min(n, buf_.size() - at);
        std::copy(in, in + first, buf_.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(in + first, in + n, buf_.begin());
        head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Consumer.
    std::size_t readable() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }
    std::size_t pop(float* out, std::size_t max) {
        return consume(max, [&](const float* from, std::size_t count, std::size_t done) {
            std::copy(from, from + count, out + done);
        });
    }
    // Adds gain × each sample to out[0..n); the count taken.
    std::size_t mixInto(float* out, std::size_t max, float gain) {
        return consume(max, [&](const float* from, std::size_t count, std::size_t done) {
            float* to = out + done;
            for (std::size_t i = 0; i < count; ++i) to[i] += gain * from[i];
        });
    }
    std::size_t discard(std::size_t max) {
        return consume(max, [](const float*, std::size_t, std::size_t) {});
    }

private:
    // Hands the readable samples to f as at most two runs: f(from, count, done so far).
    template <class F>
    std::size_t consume(std::size_t max, F&& f) {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        std::size_t n = std::min(max, head_.load(std::memory_order_acquire) - tail);
        if (n == 0) return 0;
        const std::size_t at = tail % buf_.size(), first = std::min(n, buf_.size() - at);
        f(buf_.data() + at, first, 0);
        if (first < n) f(buf_.data(), n - first, first);
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    std::vector<float> buf_;
    std::atomic<std::size_t> head_{0}, tail_{0};
};

} // namespace tarn::audio
