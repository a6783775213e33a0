#pragma once
// The chat list drawn by hand: a pinned bar of filter chips over a lazily
// painted column of rows. Only rows on screen are laid out in detail and
// painted; row offsets are prefix sums, so scrolling ten thousand chats
// costs what the visible rows cost. Expandable rows open in place into a
// card with their group, on the spring the model asks for.
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "list/chat_avatar.h"
#include "list/chat_list_model.h"

class QMenu;

namespace tarn::chat {

// A damped spring's progress from 0 to 1 after `t` seconds (overshoot allowed).
double chatSpringProgress(const ChatSpring& spring, double t);
// When the spring has come to rest.
double chatSpringSettleSeconds(const ChatSpring& spring);

class ChatListWidget : public QWidget {
public:
    explicit ChatListWidget(std::shared_ptr<ChatListModel> model,
                            bot::BotEnvironment& env = bot::BotEnvironment::system(), QWidget* parent = nullptr);
    ~ChatListWidget() override;

    // The model changed; `animated` runs the change on the spring.
    void modelChanged(bool animated);

    // Seconds, for animations; tests and benchmarks replace it.
    void setClock(std::function<double()> clock);

    // Scrolling and what it shows.
    double scrollOffset() const { return offset_; }
    double maxScrollOffset() const;
    void scrollTo(double offset);
    double contentHeight() const;
    double headerHeight() const;
    int rowsPaintedLastFrame() const { return rowsPainted_; }
    bool animating() const { return !anims_.empty(); }
    // Bots on screen that move: the list repaints at most 30 times a second.
    bool animatingBots() const { return timer_.isActive() && anims_.empty(); }
    int springsStarted() const { return springsStarted_; }

    // Where things are, in widget coordinates; empty when not on screen.
    QRectF rowRect(const std::string& id) const;
    QRectF groupRowRect(const std::string& parentId, const std::string& id) const;
    QRectF chipRect(const std::string& filterId) const;
    // A top-level row's chevron and visible time; empty when the row has none.
    QRectF chevronRect(const std::string& id) const;
    QRectF timeRect(const std::string& id) const;
    // How far the filter chips scroll: until the last one shows whole.
    double maxChipOffset() const;
    // The context menu of the row at `at`, or null; choosing an item reports it.
    std::unique_ptr<QMenu> menuAt(QPointF at);
    // The texts drawn inside an open group, in order (captions, loading line, row names).
    std::vector<std::string> groupTexts(const std::string& id) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    struct Anim {
        double fromFrac, toFrac, fromExtra, toExtra, start;
    };
    enum class Part { Caption, AiCaption, Loading, Row };
    struct GroupPart {
        Part part;
        const ChatRowData* row;
        double y, h;
    };
    struct Hit {
        enum Kind { None, Filter, Row, GroupRow } kind = None;
        std::string id;
        const ChatRowData* row = nullptr;
        std::string parentId;
    };

    void relayout();
    void recomputeOffsets();
    void ensureFonts();
    double now() const;
    double topRowHeight(const ChatRowData& row) const;
    double groupRowHeight(const ChatRowData& row) const;
    std::vector<GroupPart> groupParts(const std::string& id) const;
    double groupHeight(const std::string& id) const;
    bool isOpen(const ChatRowData& row) const;
    // The block's open fraction and group height now (animated or at rest).
    std::pair<double, double> blockState(std::size_t index) const;
    double blockHeight(std::size_t index) const;
    std::size_t firstVisibleBlock(double contentY) const;
    double rowsTop() const;
    Hit hitAt(QPointF at) const;
    // The trailing parts of a top-level row in `r`: chevron, time, and where the texts end.
    struct TopRowTail {
        QRectF chevron, time;
        double textRight = 0;
    };
    TopRowTail topRowTail(const QRectF& r, const ChatRowData& row) const;
    std::string pressKey(const Hit& hit) const;
    void activate(const Hit& hit);
    void tick();
    // Bots move only while shown, the application is active and motion is allowed.
    bool botsMayMove() const;

    void paintFilters(QPainter& p);
    void paintTopRow(QPainter& p, const QRectF& r, const ChatRowData& row, double openFrac, bool pressed);
    void paintGroupRow(QPainter& p, const QRectF& r, const ChatRowData& row, bool pressed);
    void paintGroup(QPainter& p, const QRectF& r, const std::string& id);

    std::shared_ptr<ChatListModel> model_;
    Palette pal_{};
    std::vector<double> blockTops_; // content y of each top-level row's block, plus the end
    std::unordered_map<std::string, Anim> anims_;
    std::unordered_map<std::string, std::size_t> indexOf_;
    std::unordered_map<std::string, double> extraAtRest_; // group heights the last layout used
    double offset_ = 0;
    double chipOffset_ = 0;
    int rowsPainted_ = 0;
    int springsStarted_ = 0;
    std::string pressed_;
    QTimer timer_;
    QElapsedTimer elapsed_;
    std::function<double()> clock_;
    ChatAvatarPainter avatars_;
    ChatSpring spring_;
    bot::BotEnvironment& env_;
    int envToken_ = 0;

    // Text styles and the row heights they give.
    QFont body_, subheadline_, subheadlineMedium_, caption_, captionMedium_, captionSemibold_, caption2_, footnote_;
    double bodyH_ = 0, subH_ = 0, capH_ = 0, cap2H_ = 0, footH_ = 0;
    bool fontsReady_ = false;
};

} // namespace tarn::chat
