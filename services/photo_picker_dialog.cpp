/*
 * Shows a non-blocking file dialog over a window of the application and hands the chosen paths to
 * the caller's callback. The callback lives in a shared holder that is emptied on first use, and
 * the dialog deletes itself once closed, so the picker keeps no state between calls.
 */
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include "services/photo_picker.h"

namespace tarn::services {

namespace {

class FileDialogPhotoPicker final : public PhotoPicker {
public:
    bool hasWindow() override { return presenter() != nullptr; }

    void present(int limit, std::function<void(std::vector<PickedPhoto>)> done) override {
        auto* dialog = new QFileDialog(presenter(), QStringLiteral("Vybrat fotky"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog can enforce only a limit of one; for other limits the caller trims the list.
        dialog->setFileMode(limit == 1 ? QFileDialog::ExistingFile : QFileDialog::ExistingFiles);
        // Every picture at once first; any file for a picture with an unusual name.
        dialog->setNameFilters({QStringLiteral("Všechny obrázky (*.jpg *.jpeg *.png *.heic *.heif *.webp *.gif *.tif "
                                               "*.tiff *.bmp)"),
                                QStringLiteral("Všechny soubory (*)")});
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        // Falls back to the home folder when the pictures location is unknown or does not exist.
        dialog->setDirectory(!pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
        // Answered once: chosen files, or nothing when the dialog is closed otherwise.
        auto answer = std::make_shared<std::function<void(std::vector<PickedPhoto>)>>(std::move(done));
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
            std::vector<PickedPhoto> picked;
            // No asset ids here, as the files come from plain folders.
            if (result == QDialog::Accepted)
                for (const QString& file : dialog->selectedFiles()) picked.push_back({file.toStdString(), {}});
            // The holder is emptied before the call, so a repeated signal finds nothing to run.
            if (*answer) std::exchange(*answer, nullptr)(std::move(picked));
        });
        // Returns at once; the answer comes later through `finished`.
        dialog->open();
    }

private:
    // The active window, else the first visible top-level one.
    static QWidget* presenter() {
        // Widget functions need a QApplication, so a process with only a core application counts
        // as having no window.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
        if (QWidget* active = QApplication::activeWindow()) return active;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isWindow() && w->isVisible()) return w;
        return nullptr;
    }
};

} // namespace

std::shared_ptr<PhotoPicker> makeFileDialogPhotoPicker() { return std::make_shared<FileDialogPhotoPicker>(); }

} // namespace tarn::services
