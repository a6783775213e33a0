#pragma once
// The eleven demonstration slides, each drawn at its design size from the
// model; an id no slide knows draws nothing.
#include <QImage>
#include <string>

#include "showcase/showcase_model.h"
#include "showcase/showcase_paint.h"

namespace tarn::showcase {

// Draws slide `id` into (0, 0, design width, design height) of the painter.
void paintShowcaseSlide(SlidePainter& sp, const std::string& id, const ShowcaseModel& model);

// The slide alone in a picture of its design size times `scale`, transparent around it.
QImage renderShowcaseSlide(const std::string& id, const ShowcaseModel& model, double scale = 1);

} // namespace tarn::showcase
