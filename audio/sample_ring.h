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
        for (std::size_t i = 0; i < n; ++i) buf_[(head + i) % buf_.size()] = in[i];
        head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Consumer.
    std::size_t readable() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }
    std::size_t pop(float* out, std::size_t max) {
        return consume(max, [&](std::size_t i, float v) { out[i] = v; });
    }
    // Adds gain × each sample to out[0..n); the count taken.
    std::size_t mixInto(float* out, std::size_t max, float gain) {
        return consume(max, [&](std::size_t i, float v) { out[i] += gain * v; });
    }
    std::size_t discard(std::size_t max) {
        return consume(max, [](std::size_t, float) {});
    }

private:
    template <class F>
    std::size_t consume(std::size_t max, F&& f) {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        std::size_t n = std::min(max, head_.load(std::memory_order_acquire) - tail);
        for (std::size_t i = 0; i < n; ++i) f(i, buf_[(tail + i) % buf_.size()]);
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    std::vector<float> buf_;
    std::atomic<std::size_t> head_{0}, tail_{0};
};

} // namespace tarn::audio
