/*
 * Shows a model's settings sections as rounded cards of rows in a scroll area, with a search card
 * on top, and hands typing, presses and menu choices back to the model. The constructor builds the
 * lasting frame and the search field, then calls modelChanged(), which recolours that frame and
 * replaces the whole section tree. Rows come from makeRow(), which lays a click-through label from
 * makeLabel() over a hand-painted button. No observer is registered here, so modelChanged() has to
 * be called, on the GUI thread, after the model changes.
 */
#include "settings-list/settings_list_widget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "settings-list/settings_symbols.h"

namespace tarn::components {
namespace {

QColor settingsQColor(const HexColor& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

// Gives the fallback when colorFromHex yields no colour, so optional row fields can be passed in
// directly.
QColor settingsColorOr(const std::optional<std::string>& hex, QColor fallback) {
    if (auto c = colorFromHex(hex)) return settingsQColor(*c);
    return fallback;
}

QString settingsText(const std::string& s) { return QString::fromStdString(s); }

// The list's colours in one scheme; the secondary and destructive texts keep
// a readable contrast on the rows and on the list's background alike.
struct SettingsColors {
    QColor background, group, text, secondary, tertiary, destructive, pressed, iconFill;
};

// The values are matched to the fields by position and share one type, so a swapped pair would
// still compile. The fourth number is opacity out of 255: the light pressed shade, at 20, covers
// about 8 percent.
SettingsColors settingsColors(bool light) {
    if (light)
        return {QColor(242, 242, 247), QColor(Qt::white),        QColor(Qt::black),   QColor(108, 108, 112),
                QColor(142, 142, 147), QColor(0xD7, 0x00, 0x15), QColor(0, 0, 0, 20), QColor(118, 118, 128, 40)};
    return {QColor(Qt::black),     QColor(28, 28, 30),       QColor(Qt::white),         QColor(152, 152, 159),
            QColor(120, 120, 125), QColor(0xFF, 0x3B, 0x30), QColor(255, 255, 255, 24), QColor(118, 118, 128, 92)};
}

QLabel* settingsLabel(const QString& text, QWidget* parent, const QString& name) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    // Lets presses fall through to the row button underneath; otherwise a click on the text would
    // miss the row.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->setTextFormat(Qt::PlainText); // shown verbatim
    return l;
}

// For a symbol name outside the table the pixmap is null and the label stays blank, so callers
// with arbitrary names check settingsHasSymbol() first.
QLabel* settingsSymbolLabel(const std::string& symbol, const QColor& color, int points, QWidget* parent,
                            const QString& name) {
    auto* l = settingsLabel({}, parent, name);
    l->setPixmap(settingsSymbol(symbol, color, points));
    return l;
}

// An inset group: a rounded card of its own colour. Drawn by hand rather than
// by a style sheet, so the texts inside keep the list's palette.
class SettingsCard : public QWidget {
public:
    using QWidget::QWidget;
    // Has to be set before the first paint. Assigning it does not repaint, so a card already on
    // screen also needs update().
    QColor fill;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// A row: only its label and, while pressed, a faint shade; no frame and no
// menu arrow of the style's own.
class SettingsRowButton : public QPushButton {
public:
    SettingsRowButton(QColor pressed, QWidget* parent) : QPushButton(parent), pressed_(pressed) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // The base class is not called, so the style draws nothing. The menu test keeps the row
        // shaded for as long as its menu is open.
        if (!isDown() && !(menu() && menu()->isVisible())) return;
        QPainter p(this);
        p.fillRect(rect(), pressed_);
    }

private:
    QColor pressed_;
};

} // namespace

SettingsListWidget::SettingsListWidget(std::shared_ptr<SettingsListModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The list's palette is the scroll area's: the view sets this widget's own
    // (a clear background). The viewport paints the grouped background of the
    // scheme, whatever lies behind the list.
    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    // The body follows the viewport's width, which is what lets footers and subtitles wrap instead
    // of running off sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setBackgroundRole(QPalette::Window);
    scroll->viewport()->setAutoFillBackground(true);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    body->setObjectName("settingsBody");
    body->setAutoFillBackground(false);
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(16, 0, 16, 16); // no top content margin
    content_->setSpacing(18);
    scroll->setWidget(body);

    auto* search = new SettingsCard(body);
    searchSection_ = search;
    searchSection_->setObjectName("settingsSearchSection");
    auto* bar = new QHBoxLayout(searchSection_);
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
    searchIcon_ = settingsLabel({}, searchSection_, "settingsSearchIcon");
    bar->addWidget(searchIcon_);
    search_ = new QLineEdit(searchSection_);
    search_->setObjectName("settingsSearchField");
    search_->setFrame(false);
    bar->addWidget(search_, 1);
    clear_ = new QToolButton(searchSection_);
    clear_->setObjectName("settingsSearchClear");
    clear_->setAutoRaise(true);
    clear_->setAccessibleName(QStringLiteral("Vymazat hledání"));
    bar->addWidget(clear_);
    content_->addWidget(searchSection_);

    // textEdited is emitted for the user's edits but not for setText(), so the text written back
    // by modelChanged() does not return to the model as a new query.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setSearchText(text.toStdString()); });
    // Clears the model rather than the field; the field is emptied by modelChanged() once it sees
    // that the two texts differ.
    connect(clear_, &QToolButton::clicked, this, [this] { model_->setSearchText(std::string()); });
    // The stretch takes up spare height below the sections, keeping a short list at the top.
    content_->addStretch(1);
    // Comes last because it uses the widgets and the layout created above.
    modelChanged();
}

QColor SettingsListWidget::tint() const {
    if (auto c = colorFromHex(model_->accentHex())) return settingsQColor(*c);
    // Read from the application's default palette, not from scroll_, whose Highlight holds the
    // previous tint after a refresh and would keep an old accent alive.
    return QPalette().color(QPalette::Highlight);
}

void SettingsListWidget::modelChanged() {
    const bool light = model_->lightScheme();
    const SettingsColors c = settingsColors(light);
    QPalette pal = scroll_->palette();
    // The three groups get the same colours, so the list looks the same when its window loses
    // focus.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, c.background);
        pal.setColor(group, QPalette::WindowText, c.text);
        pal.setColor(group, QPalette::Text, c.text);
        pal.setColor(group, QPalette::ButtonText, c.text);
        // The secondary colour travels in the PlaceholderText role: headers, footers, subtitles
        // and values choose that role as their foreground and need no style sheet.
        pal.setColor(group, QPalette::PlaceholderText, c.secondary);
        pal.setColor(group, QPalette::Base, c.group);
        pal.setColor(group, QPalette::Button, c.group);
        pal.setColor(group, QPalette::Highlight, tint());
        pal.setColor(group, QPalette::HighlightedText, Qt::white);
        pal.setColor(group, QPalette::Link, tint());
    }
    scroll_->setPalette(pal);
    // The cast holds because the constructor creates searchSection_ as a SettingsCard; the member
    // is a plain QWidget since the card type is local to this source file.
    static_cast<SettingsCard*>(searchSection_)->fill = c.group;
    searchSection_->update();
    searchIcon_->setPixmap(settingsSymbol("magnifyingglass", c.secondary, 15));
    clear_->setIcon(QIcon(settingsSymbol("xmark.circle.fill", c.tertiary, 16)));

    searchSection_->setVisible(model_->searchEnabled());
    search_->setPlaceholderText(settingsText(model_->searchPlaceholder()));
    // setText() would move the cursor to the end, so while the user types in the middle of a word
    // and both texts agree, the field is left alone.
    if (search_->text().toStdString() != model_->searchText()) search_->setText(settingsText(model_->searchText()));
    // Untrimmed: a query of spaces still shows the button.
    clear_->setVisible(!model_->searchText().empty());

    auto* body = searchSection_->parentWidget();
    // Takes the old rows, their menus and their connections along, so no pointer to a row may be
    // kept across a refresh. On the first call sections_ is null and the delete does nothing.
    delete sections_;
    sections_ = new QWidget(body);
    sections_->setObjectName("settingsSections");
    auto* list = new QVBoxLayout(sections_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(18);
    for (const auto& section : model_->visibleSections()) {
        auto* box = new QWidget(sections_);
        box->setObjectName(settingsText("section:" + section.id));
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(6);
        if (section.header) {
            auto* h = settingsLabel(settingsText(*section.header), box, "sectionHeader");
            h->setForegroundRole(QPalette::PlaceholderText);
            h->setContentsMargins(12, 0, 0, 0);
            col->addWidget(h);
        }
        auto* rows = new SettingsCard(box);
        rows->setObjectName("settingsGroup");
        rows->fill = c.group;
        auto* rowCol = new QVBoxLayout(rows);
        rowCol->setContentsMargins(0, 0, 0, 0);
        rowCol->setSpacing(0);
        for (const auto& row : section.rows) rowCol->addWidget(makeRow(row, rows));
        col->addWidget(rows);
        if (section.footer) {
            auto* f = settingsLabel(settingsText(*section.footer), box, "sectionFooter");
            f->setWordWrap(true);
            f->setForegroundRole(QPalette::PlaceholderText);
            f->setContentsMargins(12, 0, 0, 0);
            col->addWidget(f);
        }
        list->addWidget(box);
    }
    // The search card sits at index 0 and the stretch comes last. Deleting the old sections also
    // removed them from the layout, so index 1 is again the place between the two.
    content_->insertWidget(1, sections_);
}

QWidget* SettingsListWidget::makeLabel(const SettingsRowData& row, QWidget* parent) {
    auto* label = new QWidget(parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* line = new QHBoxLayout(label);
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(12);
    const SettingsColors c = settingsColors(model_->lightScheme());
    if (row.sfSymbol) {
        const QColor fg = settingsColorOr(row.iconTint, c.text);
        const QColor bg = settingsColorOr(row.iconBg, c.iconFill);
        // The symbol itself where the list knows it, its initial otherwise.
        auto* icon = settingsHasSymbol(*row.sfSymbol)
                         ? settingsSymbolLabel(*row.sfSymbol, fg, 17, label, "rowIcon")
                         : settingsLabel(settingsText(row.sfSymbol->substr(0, 1)).toUpper(), label, "rowIcon");
        icon->setFixedSize(29, 29);
        icon->setAlignment(Qt::AlignCenter);
        // The ARGB form keeps the opacity: the dark icon fill (118, 118, 128, 92) becomes
        // #5c767680. The text colour matters for the initial; a pixmap already carries its own.
        icon->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:7px;font-size:14px;font-weight:600;")
                                .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb)));
        line->addWidget(icon);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    auto* title = settingsLabel(settingsText(row.title), label, "rowTitle");
    if (row.destructive) title->setStyleSheet(QStringLiteral("color:%1;").arg(c.destructive.name().toUpper()));
    texts->addWidget(title);
    if (row.subtitle && !row.subtitle->empty()) {
        auto* sub = settingsLabel(settingsText(*row.subtitle), label, "rowSubtitle");
        sub->setWordWrap(true);
        // Room for two lines: with a line spacing of 16 pixels the limit is 32, and longer text is
        // cut off without an ellipsis.
        sub->setMaximumHeight(sub->fontMetrics().lineSpacing() * 2);
        sub->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(sub);
    }
    line->addLayout(texts);
    // The stretch pushes the value and the chevron to the right edge; the fixed space after it
    // keeps long titles from touching them.
    line->addStretch(1);
    line->addSpacing(8);
    if (row.accessory == "value" && row.value) {
        auto* value = settingsLabel(settingsText(*row.value), label, "rowValue");
        value->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(value);
    }
    // A "value" row gets the chevron even when its value is absent; accessories other than these
    // two draw nothing.
    if (row.accessory == "chevron" || row.accessory == "value")
        line->addWidget(settingsSymbolLabel("chevron.right", c.tertiary, 12, label, "rowChevron"));
    return label;
}

QWidget* SettingsListWidget::makeRow(const SettingsRowData& row, QWidget* parent) {
    const SettingsColors c = settingsColors(model_->lightScheme());
    auto* button = new SettingsRowButton(c.pressed, parent);
    button->setObjectName(settingsText("row:" + row.id));
    auto* fill = new QHBoxLayout(button);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(makeLabel(row, button));
    // QPushButton works out its size hint from its own text and icon, both empty here, and ignores
    // the layout inside it. Without this minimum the row would be squeezed and its label clipped.
    button->setMinimumHeight(fill->sizeHint().height());
    // The handlers run long after this call, so they copy the ids instead of holding the row
    // reference. The weak pointer keeps them from extending the model's life, and the locked one
    // holds it for the length of the callback.
    std::weak_ptr<SettingsListModel> weak = model_;
    const std::string rowId = row.id;
    // The branch reads row.menu without a check, so isMenuRow() must be true only when a menu is
    // present.
    if (row.isMenuRow()) {
        // setMenu() does not take ownership; the button as parent is what frees the menu with the
        // row.
        auto* menu = new QMenu(button);
        for (const auto& option : row.menu->options) {
            QString text = settingsText(option.title);
            // The check mark wins over the option's own symbol.
            if (option.selected) text = QString::fromUtf8("\u2713 ") + text;
            QAction* action = menu->addAction(text);
            action->setObjectName(settingsText("option:" + option.id));
            // A menu is a window of its own and does not inherit the list's palette, so the icon
            // takes the menu's text colour rather than the row's.
            if (!option.selected && option.sfSymbol && settingsHasSymbol(*option.sfSymbol))
                action->setIcon(QIcon(settingsSymbol(*option.sfSymbol, menu->palette().color(QPalette::Text), 16)));
            const std::string optionId = option.id;
            QObject::connect(action, &QAction::triggered, button, [weak, rowId, optionId] {
                if (auto m = weak.lock(); m && m->onSelectMenuOption) m->onSelectMenuOption(rowId, optionId);
            });
        }
        button->setMenu(menu);
    } else {
        // Connected for plain rows alone: pressing a menu row opens its menu and reports through
        // onSelectMenuOption instead.
        QObject::connect(button, &QPushButton::clicked, button, [weak, rowId] {
            if (auto m = weak.lock(); m && m->onPressRow) m->onPressRow(rowId);
        });
    }
    return button;
}

} // namespace tarn::components
