// Writes Tarn's icon as a PNG for the desktop entry (run by the build):
//   tarn_icon OUT.png SIDE
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

#include "shell/about_assets.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "Použití: tarn_icon SOUBOR.png STRANA\n");
        return 2;
    }
    const int side = std::atoi(argv[2]);
    QPixmap icon = tarn::shell::assetImage("TarnAboutIcon", side);
    if (icon.isNull() || !icon.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "Ikonu nelze zapsat: %s\n", argv[1]);
        return 1;
    }
    return 0;
}
