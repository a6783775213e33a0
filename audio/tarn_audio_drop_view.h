#pragma once
// TarnAudioDropView: accepts audio files dragged onto it, copies the first
// one into the local audio folder on a worker thread and reports the copy
// ("onDropAudio") and whether an audio drag hovers ("onDropHover").
#include <memory>

#include "core/thread_pool.h"
#include "host/native_ui_view.h"

namespace tarn::audio {

class TarnAudioDropView : public host::NativeWidgetView {
public:
    TarnAudioDropView();
    ~TarnAudioDropView() override;
    QWidget* widget() override;

private:
    class DropWidget;
    std::unique_ptr<DropWidget> widget_;
    ThreadPool copies_{"tarn-audio-drop", 1}; // joined before the widget goes; late reports are dropped
};

} // namespace tarn::audio
