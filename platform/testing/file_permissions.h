#pragma once
// Tests of files that cannot be read: while an `ObeyFilePermissions` lives,
// the calling thread is held to the files' modes even when the tests run as
// root (its capabilities that override them are dropped from its effective
// set, and given back at the end). Capabilities belong to a thread: other
// threads keep theirs.
namespace tarn::testutil {

class ObeyFilePermissions {
public:
    ObeyFilePermissions();
    ~ObeyFilePermissions();
    ObeyFilePermissions(const ObeyFilePermissions&) = delete;
    ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

    // Whether a file of mode 0 is now out of this thread's reach.
    bool holds() const { return holds_; }

private:
    bool holds_ = false;
    bool restore_ = false;
    unsigned effective_[2] = {0, 0};
};

} // namespace tarn::testutil
