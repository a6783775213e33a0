#pragma once
// Waiting for Qt's event loop in benches that count the process's CPU.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace tarn::bench {

// Runs the event loop until `done`, asleep between events: processEvents with
// a time limit polls instead, and the polling would count as the frame's CPU.
// A timer wakes it now and then to keep to the limit; false once it passes.
template <class Done>
bool waitAsleep(Done done, int limitMs) {
    QTimer wake;
    wake.start(50);
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace tarn::bench
