#pragma once
// The window chrome pass: dresses every window of the application. It runs
// after window and scene notifications, once after launch and every 2 s.
namespace tarn::shell {

void applyWindowChrome();

} // namespace tarn::shell
