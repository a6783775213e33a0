/*
 * Builds the icon from one separately drawn pixmap per listed size.
 */
#include "shell/app_icon.h"

#include "shell/about_assets.h"

namespace tarn::shell {

QIcon applicationIcon() {
    QIcon icon;
    for (int side : kAppIconSizes) icon.addPixmap(assetImage("TarnAboutIcon", side));
    return icon;
}

} // namespace tarn::shell
