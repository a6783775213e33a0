#pragma once
// A simulated Sony camera behind the real sshd on loopback, and the saved
// credentials that reach it.
#include <memory>
#include <string>

#include "camlink/lv_sony_source.h"
#include "camlink/sony_simulator_test_support.h"
#include "camlink/sshd_test_support.h"

namespace tarn::liveview::testing {

struct SonyCameraRig {
    SonySimCamera camera; // the simulator's thread answers from it until the simulator goes
    PTPIPCameraSimulator sim;
    std::unique_ptr<TestSshd> sshd;
    std::string why;
    SonyCameraCredentials creds;

    // False, with the reason in `why`, when sshd cannot run here.
    bool start() {
        camera.attach(sim);
        // Passwords without PAM: a refused login answers at once.
        sshd = TestSshd::start(TestSshdOptions{false, true, false, {sim.port()}}, why);
        if (!sshd) return false;
        auto ssh = SonySSHSession::connect("127.0.0.1", sshd->port(), 6);
        if (!ssh) {
            why = "sshd does not answer";
            return false;
        }
        creds = {SonyDeviceInfo::makeCameraKey(camera.model, camera.serial),
                 "A kamera",
                 camera.model,
                 sshd->user(),
                 sshd->password(),
                 SonyHostKey::fingerprint((*ssh)->hostKey().sha256),
                 {}};
        (*ssh)->close();
        return true;
    }
    LvSonyEndpoints endpoints() const { return {sshd->port(), sim.port()}; }
};

} // namespace tarn::liveview::testing
