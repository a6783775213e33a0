#pragma once
// The overlay's views over the scene view: label chips and note clouds
// drawn with QPainter at each item's rounded position, scaled about their
// bottom centre and stacked by order. Every text (titles, names, roles,
// notes) is drawn as plain text, never read as markup. The layer lets
// every pointer event through to the 3-D view.
#include <QFont>
#include <QPainter>
#include <QSize>
#include <QWidget>

#include <optional>

#include <glm/vec3.hpp>

#include "people/scene_overlay_model.h"

namespace tarn::previs {

class AvatarImages;

// Ideal sizes in points, and painting with the top-left corner at the origin;
// the anchor is the bottom centre.
QSize labelChipSize(const NativeLabel& label);
void paintLabelChip(QPainter& p, const NativeLabel& label, AvatarImages* avatars);
QSize noteCloudSize(const std::string& text);
void paintNoteCloud(QPainter& p, const std::string& text, const std::optional<glm::vec3>& tint);
// The bubble's width for a text of n characters.
double noteCloudWidth(std::size_t characters);

class SceneOverlayLayer : public QWidget {
public:
    // The model (and the avatars, when given) must outlive the layer.
    SceneOverlayLayer(SceneOverlayModel& model, AvatarImages* avatars, QWidget* parent = nullptr);
    ~SceneOverlayLayer() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SceneOverlayModel& model_;
    AvatarImages* avatars_;
};

} // namespace tarn::previs
