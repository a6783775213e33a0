#pragma once
// Character and location cards: pointing at a name tints it, and after a
// pause a card about the cast member or location opens next to it. The
// controller works on the layout host's interface (rectangles, tint,
// pointer reports) and the editor's hooks; the card is a Qt widget.
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "assist/sp_entity_lookup.h"
#include "core/task_handle.h"
#include "editor/sp_assist.h"
#include "editor/sp_layout_host.h"
#include "text/attributed_string.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace tarn {

struct SPEntityCardContent {
    SPEntityHit hit;
    SPEntityStats stats;
    SPSmartLabels labels;
    bool canOpen = false;
    bool operator==(const SPEntityCardContent&) const = default;
};

// The card's texts.
std::string spCardKindLabel(const SPEntityCardContent& c);
std::string spCardDisplayName(const SPEntityCardContent& c); // in Czech capitals
std::vector<std::string> spCardSubtitles(const SPEntityCardContent& c);
// 1 → the first form, 2 to 4 → the second, else the third; "{n}" replaced.
std::string spPluralForm(std::int64_t n, const std::vector<std::string>& forms);
std::string spCardStatsLine(const SPEntityCardContent& c);

struct SPEntityCardAnim {
    bool appeared = false;
    double anchorX = 0.5, anchorY = 0; // the card's point nearest the name
};

// How the card looks between hidden and shown.
struct SPCardMotion {
    double scale = 1, opacity = 1;
    int durationMs = 0;
};
SPCardMotion spCardMotion(bool appeared, bool reduceMotion);

class SPQtEntityCardView final : public QWidget {
public:
    explicit SPQtEntityCardView(QWidget* parent);
    void setContent(const std::optional<SPEntityCardContent>& content);
    // Hidden look or shown look, animated.
    void setAppeared(bool appeared, double anchorX, double anchorY);
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QPushButton* openButton() const { return open_; }
    QPushButton* closeButton() const { return close_; }
    bool hasBanner() const { return banner_ != nullptr; }
    QWidget* photo() const { return photo_; }
    std::vector<std::string> lines() const; // every text shown, top to bottom
    std::function<void()> onOpen, onClose;
    std::function<void(bool over)> onHover;
    double opacity() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void clear();
    QVBoxLayout* layout_ = nullptr;
    QWidget* banner_ = nullptr;
    QWidget* photo_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* close_ = nullptr;
    std::vector<QLabel*> labels_;
    QGraphicsOpacityEffect* effect_ = nullptr;
    QPointer<QPropertyAnimation> fade_; // deletes itself when it stops
};

class SPQtEntityCardController final : public SPEntityCardController, private SPPointerClient {
public:
    SPQtEntityCardController(SPLayoutHost& container, SPEntityCardHooks hooks);
    ~SPQtEntityCardController() override;

    bool isShowing() const override { return content_ && !closing_; }
    void dismiss() override;
    void clearHover() override;
    void didScroll() override;

    // The pointer over the card itself.
    void cardHover(bool over);

    const std::optional<SPEntityCardContent>& content() const { return content_; }
    const std::optional<text::TextRange>& hoverRange() const { return hoverRange_; }
    const std::optional<text::TextRange>& suppressedRange() const { return suppressedRange_; }
    const SPEntityCardAnim& anim() const { return anim_; }
    bool closing() const { return closing_; }
    // The card's frame in the editor view's coordinates, as last placed.
    SPRect cardFrame() const { return frame_; }
    bool cardHidden() const;
    SPQtEntityCardView& view() { return *view_; }

private:
    struct Hit {
        SPEntityHit entity;
        text::TextRange range;
    };
    // SPPointerClient
    void pointerMoved(SPPoint point) override { hover(point); }
    void pointerLeft() override;
    void clicked(SPPoint point) override;

    std::optional<Hit> hit(SPPoint point) const;
    bool inside(SPPoint point, text::TextRange range) const;
    void setHover(std::optional<text::TextRange> range);
    void hover(SPPoint point);
    void scheduleOpen(Hit hit, double delay);
    void scheduleClose();
    void show(const Hit& hit, bool byHover);
    bool positionCard(bool updateAnchor);
    void open();
    SPRect toView(const SPRect& textViewRect) const;

    SPLayoutHost& container_;
    QPointer<SPQtEntityCardView> view_;
    SPEntityCardAnim anim_;
    std::optional<SPEntityCardContent> content_;
    std::optional<text::TextRange> range_;
    bool closing_ = false;
    std::optional<text::TextRange> hoverRange_;
    std::optional<text::TextRange> suppressedRange_;
    bool openedByHover_ = false;
    bool pointerOnCard_ = false;
    SPPoint hoverOrigin_;
    SPRect frame_;
    TaskHandle openTask_, closeTask_, hideTask_, appearTask_;
};

} // namespace tarn
