/*
 * Shows Qt's save dialog and turns its outcome into an optional path. present() opens the dialog
 * over the window presenter() finds, starting in exportSaveFolder(), and returns while it is still
 * open; the answer comes later through the dialog's finished signal. hasWindow() asks the same
 * presenter(), so a caller can learn beforehand whether there is a window to open over.
 */
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

#include "export/export_saver.h"

namespace tarn::previs {

namespace {

// Where a save starts: the user's videos, else documents, else home; never the process's working folder.
QString exportSaveFolder() {
    for (auto where : {QStandardPaths::MoviesLocation, QStandardPaths::DocumentsLocation}) {
        QString folder = QStandardPaths::writableLocation(where);
        // Qt may name a folder that does not exist, so it counts only when it is a directory on
        // disk.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

class FileDialogSavePicker final : public SaveAsPicker {
public:
    bool hasWindow() override { return presenter() != nullptr; }

    void present(const std::string& suggestedName,
                 std::function<void(std::optional<std::filesystem::path>)> done) override {
        auto* dialog = new QFileDialog(presenter(), QStringLiteral("Uložit jako"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDirectory(exportSaveFolder());
        dialog->selectFile(QString::fromStdString(suggestedName));
        // The lambda is not mutable, so the callback sits behind a shared pointer where it can
        // still be emptied.
        auto answer = std::make_shared<std::function<void(std::optional<std::filesystem::path>)>>(std::move(done));
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
            std::optional<std::filesystem::path> chosen;
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                chosen = dialog->selectedFiles().first().toStdString();
            // Emptied before the call, so a repeated signal finds nothing to answer.
            if (*answer) std::exchange(*answer, nullptr)(chosen);
        });
        dialog->open();
    }

private:
    // The active window, else the first visible top-level one.
    static QWidget* presenter() {
        // Widgets need a QApplication; with none, or only a core one, there is no window.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
        if (QWidget* active = QApplication::activeWindow()) return active;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isWindow() && w->isVisible()) return w;
        return nullptr;
    }
};

} // namespace

std::shared_ptr<SaveAsPicker> makeFileDialogSavePicker() { return std::make_shared<FileDialogSavePicker>(); }

} // namespace tarn::previs
