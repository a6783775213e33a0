#pragma once
// The kind of device interface the program lays itself out for. The desktop
// program uses the tablet layout: sidebars beside the content.
namespace tarn::ui {

enum class UserInterfaceIdiom { Phone = 0, Pad = 1, Mac = 5 };

UserInterfaceIdiom currentIdiom();
// Tests try the other layouts.
void setCurrentIdiom(UserInterfaceIdiom idiom);

} // namespace tarn::ui
