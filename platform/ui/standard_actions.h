/*
 * Gives each standard action one shared constant, so a sender and the responder that answers it
 * spell the name identically. The strings have the form of Objective-C selectors taking one
 * argument, so the trailing colon belongs to the name, and a string without it is a different
 * action. Being inline, the constants can sit in a header that many sources include. They are
 * plain character pointers: comparing two with == compares addresses, so match names by their
 * text.
 */
#pragma once
// The names of the standard responder actions that menus, key commands and
// responders share, so a typo cannot split a sender from its answerer.

namespace tarn::ui {

// Application
inline constexpr const char* kAboutPanelAction = "orderFrontStandardAboutPanel:";
inline constexpr const char* kPreferencesPanelAction = "orderFrontPreferencesPanel:";
inline constexpr const char* kTerminateAction = "terminate:";
inline constexpr const char* kShowHelpAction = "showHelp:";

// Editing
inline constexpr const char* kUndoAction = "undo:";
inline constexpr const char* kRedoAction = "redo:";
inline constexpr const char* kCutAction = "cut:";
inline constexpr const char* kCopyAction = "copy:";
inline constexpr const char* kPasteAction = "paste:";
inline constexpr const char* kDeleteAction = "delete:";
inline constexpr const char* kSelectAllAction = "selectAll:";
inline constexpr const char* kFindAction = "find:";
inline constexpr const char* kFindNextAction = "findNext:";
inline constexpr const char* kFindPreviousAction = "findPrevious:";

// Text style
inline constexpr const char* kToggleBoldfaceAction = "toggleBoldface:";
inline constexpr const char* kToggleItalicsAction = "toggleItalics:";
inline constexpr const char* kToggleUnderlineAction = "toggleUnderline:";

// Windows
inline constexpr const char* kPerformCloseAction = "performClose:";
// The perform prefix is part of the string; "miniaturize:" would not match this name.
inline constexpr const char* kPerformMiniaturizeAction = "performMiniaturize:";
inline constexpr const char* kPerformZoomAction = "performZoom:";
inline constexpr const char* kToggleFullScreenAction = "toggleFullScreen:";
inline constexpr const char* kToggleToolbarShownAction = "toggleToolbarShown:";
inline constexpr const char* kToggleSidebarAction = "toggleSidebar:";
inline constexpr const char* kArrangeInFrontAction = "arrangeInFront:";

} // namespace tarn::ui
