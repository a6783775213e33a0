#pragma once
// A cast member's or location's photo at a fixed size, with the name's
// initials (circle) or a map pin (wide) while there is none.
#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace tarn {

namespace images {
class ImageLoad;
class RemoteImageLoader;
} // namespace images

// The first characters of the first two words, or the first two of a single
// word, upper-cased; user-perceived characters.
std::string spInitials(const std::string& name);

class SPEntityPhoto final : public QWidget {
public:
    enum class Shape { circle, wide };

    SPEntityPhoto(std::optional<std::string> url, std::string name, Shape shape, QSizeF size, QWidget* parent = nullptr,
                  images::RemoteImageLoader* loader = nullptr);
    ~SPEntityPhoto() override;

    static double cornerRadius(Shape shape, QSizeF size);
    double cornerRadius() const { return cornerRadius(shape_, size_); }
    bool hasImage() const { return !image_.isNull(); }
    const std::string& name() const { return name_; }
    QSize sizeHint() const override { return size_.toSize(); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::optional<std::string> url_;
    std::string name_;
    Shape shape_;
    QSizeF size_;
    QImage image_;
    std::shared_ptr<images::ImageLoad> load_;
};

} // namespace tarn
