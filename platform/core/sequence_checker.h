#pragma once
// Which sequence code runs on, and a checker that an object's thread-bound
// members are called on one sequence only. A sequence is a serial queue's
// run of tasks (which may move between a pool's threads) or else the thread
// itself.
//
//   class Thing {
//       void touch() { TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_); ... }
//       TARN_SEQUENCE_CHECKER(sequence_);
//   };
//
// The checker binds to the sequence that constructs it, or, after a detach,
// to the next one that checks it. Checks exist in Debug and sanitizer builds;
// in release the member and the checks compile to nothing.
#include <atomic>
#include <cstdint>

#include "core/check.h"

namespace tarn {

class SequenceToken {
public:
    // A sequence of its own, for a serial queue.
    static SequenceToken create();
    // The sequence of the task running on this thread; else the thread's own.
    static SequenceToken current();

    std::uint64_t value() const { return value_; }
    friend bool operator==(SequenceToken, SequenceToken) = default;

private:
    explicit SequenceToken(std::uint64_t v) : value_(v) {}
    std::uint64_t value_;
};

// While alive, code on this thread runs as part of `token` (set by serial
// queues around each task).
class ScopedSequence {
public:
    explicit ScopedSequence(SequenceToken token);
    ~ScopedSequence();
    ScopedSequence(const ScopedSequence&) = delete;
    ScopedSequence& operator=(const ScopedSequence&) = delete;

private:
    std::uint64_t previous_;
};

class SequenceChecker {
public:
    SequenceChecker();
    SequenceChecker(const SequenceChecker&) = delete;
    SequenceChecker& operator=(const SequenceChecker&) = delete;

    // True on the bound sequence; a detached checker binds to the caller's.
    bool calledOnValidSequence() const;
    void checkCalledOnValidSequence(CodeLocation where = CodeLocation::current()) const;
    // Forgets the sequence; the next check binds again (an object handed to another thread).
    void detach();

private:
    mutable std::atomic<std::uint64_t> bound_; // 0: detached
};

} // namespace tarn

#if TARN_DCHECK_IS_ON()
#define TARN_SEQUENCE_CHECKER(name) ::tarn::SequenceChecker name
#define TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(name) (name).checkCalledOnValidSequence()
#define TARN_DETACH_FROM_SEQUENCE(name) (name).detach()
#else
#define TARN_SEQUENCE_CHECKER(name) static_assert(true, "")
#define TARN_DCHECK_CALLED_ON_VALID_SEQUENCE(name) static_cast<void>(0)
#define TARN_DETACH_FROM_SEQUENCE(name) static_cast<void>(0)
#endif
