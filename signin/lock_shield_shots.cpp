// Pictures of the lock shield, dark and light, over a window with content,
// for a person to look at: tarn_lock_shield_shots [folder]
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "core/user_defaults.h"
#include "signin/app_lock_state.h"
#include "signin/owner_auth.h"
#include "signin/qt_lock_shield.h"

namespace {

struct ShotsAuth : tarn::signin::OwnerAuthenticator {
    tarn::signin::OwnerAuthCheck canEvaluate() override { return {true, {}}; }
    void evaluate(const std::string&, std::string, tarn::signin::OwnerAuthReply) override {}
};

void settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    tarn::UserDefaults defaults((out + "/lock-shots-defaults.json").toStdString());
    ShotsAuth auth;
    tarn::signin::QtLockScenes scenes;
    tarn::signin::TarnAppLockState state(defaults, auth, scenes);
    scenes.observe(&state);

    QWidget window;
    window.resize(900, 640);
    (new QVBoxLayout(&window))->addWidget(new QLabel("Rozpočet, smlouvy, natáčecí plán…"));
    window.show();
    settle();
    int status = 0;
    for (const char* scheme : {"dark", "light"}) {
        tarn::signin::TarnLockConfig config;
        config.scheme = scheme;
        config.subtitle = "Odemkni heslem svého účtu.";
        state.apply(true, config, std::nullopt);
        state.lockNow();
        settle();
        const QString path = out + "/lock-shield-" + scheme + ".png";
        bool saved = window.grab().toImage().save(path);
        std::printf("%s %s\n", saved ? "uloženo" : "NELZE ULOŽIT", qPrintable(path));
        status |= saved ? 0 : 1;
    }
    scenes.observe(nullptr);
    return status;
}
