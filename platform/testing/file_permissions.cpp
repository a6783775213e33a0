/*
 * Drops two capabilities from the calling thread's effective set and puts the saved set back on
 * destruction, which must happen on the same thread.
 */
#include "testing/file_permissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarn::testutil {

namespace {

bool capabilities(__user_cap_data_struct (&data)[2], bool set) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0}; // 0: this thread
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

ObeyFilePermissions::ObeyFilePermissions() {
    __user_cap_data_struct data[2]{};
    if (!capabilities(data, false)) {
        holds_ = ::geteuid() != 0;
        return;
    }
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    // The permitted set stays as it was, which is what lets the destructor raise these bits again.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (!capabilities(data, true)) {
        holds_ = ::geteuid() != 0;
        return;
    }
    restore_ = true;
    holds_ = true;
}

ObeyFilePermissions::~ObeyFilePermissions() {
    if (!restore_) return;
    __user_cap_data_struct data[2]{};
    // Reads the sets afresh so that only the effective one is replaced.
    if (!capabilities(data, false)) return;
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    capabilities(data, true);
}

} // namespace tarn::testutil
