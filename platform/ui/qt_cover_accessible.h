#pragma once
// What the input cover covers is hidden from assistive technologies too. Qt's
// accessible actions press buttons and set values without any input event,
// so the input filter alone cannot stop them: while the cover stands, every
// covered widget and action answers as an empty, hidden object without
// actions, a covered window lists only the cover's own widgets, and the
// interfaces made before are dropped, so a client holding one finds it gone.

class QWidget;

namespace tarn::ui {

// Puts the cover's factory in front of Qt's, once per application. Main thread.
void installCoverAccessibility();

// After the cover started or stopped covering: drops the interfaces made for
// the other state and tells clients that the windows' trees changed.
void coverAccessibilityChanged(bool covering);

// After the cover added `part` (a new shield): what was asked of it while it
// was being built was taken for covered, and is made again as itself.
void coverAccessibilityGrew(QWidget* part);

} // namespace tarn::ui
