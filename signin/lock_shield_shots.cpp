// Pictures of the lock shield, dark and light, over a window with content,
// and of the sign-in button's three appearances, for a person to look at:
// tarn_lock_shield_shots [folder]
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "core/user_defaults.h"
#include "signin/app_lock_state.h"
#include "signin/owner_auth.h"
#include "signin/qt_apple_button.h"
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
        settle(); // switching on waits for the account check
        state.lockNow();
        settle();
        const QString path = out + "/lock-shield-" + scheme + ".png";
        bool saved = window.grab().toImage().save(path);
        std::printf("%s %s\n", saved ? "uloženo" : "NELZE ULOŽIT", qPrintable(path));
        status |= saved ? 0 : 1;
    }
    // A window of the About window's size, shown while locked: the icon gives way to the texts.
    QWidget small;
    small.resize(560, 300);
    small.show();
    settle();
    const QString smallPath = out + "/lock-shield-small.png";
    const bool smallSaved = small.grab().toImage().save(smallPath);
    std::printf("%s %s\n", smallSaved ? "uloženo" : "NELZE ULOŽIT", qPrintable(smallPath));
    status |= smallSaved ? 0 : 1;
    scenes.observe(nullptr);

    // The sign-in button: white, white with its outline, black, on a grey page.
    QWidget page;
    page.resize(360, 220);
    page.setStyleSheet("background: #d8d8d8");
    int y = 16;
    for (const char* appearance : {"white", "whiteOutline", "black"}) {
        auto model = std::make_shared<tarn::signin::AppleButtonModel>();
        model->setAppearance(appearance);
        model->setNonce("ukazka");
        model->setLabelHeight(36);
        auto* button = new tarn::signin::QtAppleButton(model, nullptr, &page);
        button->setGeometry(20, y, 320, 52);
        y += 68;
    }
    page.show();
    settle();
    const QString buttons = out + "/apple-sign-in-buttons.png";
    const bool saved = page.grab().toImage().save(buttons);
    std::printf("%s %s\n", saved ? "uloženo" : "NELZE ULOŽIT", qPrintable(buttons));
    status |= saved ? 0 : 1;
    return status;
}
