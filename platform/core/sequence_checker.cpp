/*
 * Gives every sequence a number from one process-wide counter and compares those numbers to tell
 * whether code runs where it should. A task's token, set for its duration by ScopedSequence, takes
 * precedence over the thread's own, which is assigned on first use. Zero is never handed out, so
 * it can mean "none" or "detached".
 */
#include "core/sequence_checker.h"

namespace tarn {

namespace {
std::atomic<std::uint64_t> gNextToken{1};
thread_local std::uint64_t tThreadToken = 0;
thread_local std::uint64_t tSequenceToken = 0; // set while a serial queue's task runs
} // namespace

SequenceToken SequenceToken::create() { return SequenceToken(gNextToken.fetch_add(1)); }

SequenceToken SequenceToken::current() {
    if (tSequenceToken != 0) return SequenceToken(tSequenceToken);
    if (tThreadToken == 0) tThreadToken = gNextToken.fetch_add(1);
    return SequenceToken(tThreadToken);
}

ScopedSequence::ScopedSequence(SequenceToken token) : previous_(tSequenceToken) { tSequenceToken = token.value(); }
ScopedSequence::~ScopedSequence() { tSequenceToken = previous_; }

SequenceChecker::SequenceChecker() : bound_(SequenceToken::current().value()) {}

bool SequenceChecker::calledOnValidSequence() const {
    const std::uint64_t now = SequenceToken::current().value();
    std::uint64_t expected = 0;
    // A failed exchange writes the bound value into expected, so the comparison below needs no
    // second load.
    if (bound_.compare_exchange_strong(expected, now)) return true; // was detached: binds here
    return expected == now;
}

void SequenceChecker::checkCalledOnValidSequence(CodeLocation where) const {
    if (!calledOnValidSequence()) checkFailed("called on the wrong sequence", where);
}

void SequenceChecker::detach() { bound_.store(0); }

} // namespace tarn
