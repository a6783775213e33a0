#include "settings-list/settings_list_widget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarn::components {
namespace {

QColor settingsQColor(const HexColor& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

QColor settingsColorOr(const std::optional<std::string>& hex, QColor fallback) {
    if (auto c = colorFromHex(hex)) return settingsQColor(*c);
    return fallback;
}

QString settingsText(const std::string& s) { return QString::fromStdString(s); }

// The desktop's stand-ins for the few symbols the list draws itself.
QString settingsGlyph(const std::string& symbol) {
    if (symbol == "magnifyingglass") return QStringLiteral("\u2315");
    if (symbol == "xmark.circle.fill") return QStringLiteral("\u2715");
    if (symbol == "checkmark") return QStringLiteral("\u2713");
    if (symbol == "chevron.right") return QStringLiteral("\u203A");
    return {};
}

QLabel* settingsLabel(const QString& text, QWidget* parent, const QString& name) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->setTextFormat(Qt::PlainText); // shown verbatim
    return l;
}

} // namespace

SettingsListWidget::SettingsListWidget(std::shared_ptr<SettingsListModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    body->setObjectName("settingsBody");
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(16, 0, 16, 16); // no top content margin
    content_->setSpacing(18);
    scroll->setWidget(body);

    searchSection_ = new QWidget(body);
    searchSection_->setObjectName("settingsSearchSection");
    auto* bar = new QHBoxLayout(searchSection_);
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
    bar->addWidget(settingsLabel(settingsGlyph("magnifyingglass"), searchSection_, "settingsSearchIcon"));
    search_ = new QLineEdit(searchSection_);
    search_->setObjectName("settingsSearchField");
    search_->setFrame(false);
    bar->addWidget(search_, 1);
    clear_ = new QToolButton(searchSection_);
    clear_->setObjectName("settingsSearchClear");
    clear_->setText(settingsGlyph("xmark.circle.fill"));
    clear_->setAutoRaise(true);
    bar->addWidget(clear_);
    content_->addWidget(searchSection_);

    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setSearchText(text.toStdString()); });
    connect(clear_, &QToolButton::clicked, this, [this] { model_->setSearchText(std::string()); });
    content_->addStretch(1);
    modelChanged();
}

QColor SettingsListWidget::tint() const {
    if (auto c = colorFromHex(model_->accentHex())) return settingsQColor(*c);
    return QPalette().color(QPalette::Highlight);
}

void SettingsListWidget::modelChanged() {
    const bool light = model_->lightScheme();
    const QColor text = light ? Qt::black : Qt::white;
    const QColor secondary = light ? QColor(60, 60, 67, 153) : QColor(235, 235, 245, 153);
    const QColor group = light ? Qt::white : QColor(28, 28, 30);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::PlaceholderText, secondary);
    pal.setColor(QPalette::Base, group);
    pal.setColor(QPalette::Window, light ? QColor(242, 242, 247) : Qt::black);
    pal.setColor(QPalette::Highlight, tint());
    pal.setColor(QPalette::Link, tint());
    setPalette(pal);
    const QString groupStyle = QStringLiteral("background:%1;border-radius:10px;").arg(group.name());
    searchSection_->setStyleSheet("#settingsSearchSection{" + groupStyle + "} QLineEdit{background:transparent;}");

    searchSection_->setVisible(model_->searchEnabled());
    search_->setPlaceholderText(settingsText(model_->searchPlaceholder()));
    if (search_->text().toStdString() != model_->searchText()) search_->setText(settingsText(model_->searchText()));
    // Untrimmed: a query of spaces still shows the button.
    clear_->setVisible(!model_->searchText().empty());

    auto* body = searchSection_->parentWidget();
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
            h->setStyleSheet(QStringLiteral("color:%1;padding-left:12px;").arg(secondary.name(QColor::HexArgb)));
            col->addWidget(h);
        }
        auto* rows = new QWidget(box);
        rows->setObjectName("settingsGroup");
        rows->setStyleSheet("#settingsGroup{" + groupStyle + "}");
        auto* rowCol = new QVBoxLayout(rows);
        rowCol->setContentsMargins(0, 0, 0, 0);
        rowCol->setSpacing(0);
        for (const auto& row : section.rows) rowCol->addWidget(makeRow(row, rows));
        col->addWidget(rows);
        if (section.footer) {
            auto* f = settingsLabel(settingsText(*section.footer), box, "sectionFooter");
            f->setWordWrap(true);
            f->setStyleSheet(QStringLiteral("color:%1;padding-left:12px;").arg(secondary.name(QColor::HexArgb)));
            col->addWidget(f);
        }
        list->addWidget(box);
    }
    content_->insertWidget(1, sections_);
}

QWidget* SettingsListWidget::makeLabel(const SettingsRowData& row, QWidget* parent) {
    auto* label = new QWidget(parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* line = new QHBoxLayout(label);
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(12);
    const bool light = model_->lightScheme();
    if (row.sfSymbol) {
        auto* icon = settingsLabel(settingsText(row.sfSymbol->substr(0, 1)).toUpper(), label, "rowIcon");
        icon->setFixedSize(29, 29);
        icon->setAlignment(Qt::AlignCenter);
        const QColor fg = settingsColorOr(row.iconTint, light ? QColor(Qt::black) : QColor(Qt::white));
        const QColor bg = settingsColorOr(row.iconBg, QColor(118, 118, 128, 61));
        icon->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:7px;font-size:14px;font-weight:600;")
                                .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb)));
        line->addWidget(icon);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    auto* title = settingsLabel(settingsText(row.title), label, "rowTitle");
    if (row.destructive) title->setStyleSheet("color:#FF3B30;");
    texts->addWidget(title);
    if (row.subtitle && !row.subtitle->empty()) {
        auto* sub = settingsLabel(settingsText(*row.subtitle), label, "rowSubtitle");
        sub->setWordWrap(true);
        sub->setMaximumHeight(sub->fontMetrics().lineSpacing() * 2);
        sub->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(sub);
    }
    line->addLayout(texts);
    line->addStretch(1);
    line->addSpacing(8);
    if (row.accessory == "value" && row.value) {
        auto* value = settingsLabel(settingsText(*row.value), label, "rowValue");
        value->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(value);
    }
    if (row.accessory == "chevron" || row.accessory == "value") {
        auto* chevron = settingsLabel(settingsGlyph("chevron.right"), label, "rowChevron");
        chevron->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(chevron);
    }
    return label;
}

QWidget* SettingsListWidget::makeRow(const SettingsRowData& row, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(settingsText("row:" + row.id));
    button->setFlat(true);
    button->setStyleSheet("QPushButton{border:none;text-align:left;} QPushButton::menu-indicator{image:none;}");
    auto* fill = new QHBoxLayout(button);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(makeLabel(row, button));
    button->setMinimumHeight(fill->sizeHint().height());
    std::weak_ptr<SettingsListModel> weak = model_;
    const std::string rowId = row.id;
    if (row.isMenuRow()) {
        auto* menu = new QMenu(button);
        for (const auto& option : row.menu->options) {
            QString text = settingsText(option.title);
            // The check mark wins over the option's own symbol.
            if (option.selected) text = settingsGlyph("checkmark") + " " + text;
            QAction* action = menu->addAction(text);
            action->setObjectName(settingsText("option:" + option.id));
            if (!option.selected && option.sfSymbol) action->setIconText(settingsText(*option.sfSymbol));
            const std::string optionId = option.id;
            QObject::connect(action, &QAction::triggered, button, [weak, rowId, optionId] {
                if (auto m = weak.lock(); m && m->onSelectMenuOption) m->onSelectMenuOption(rowId, optionId);
            });
        }
        button->setMenu(menu);
    } else {
        QObject::connect(button, &QPushButton::clicked, button, [weak, rowId] {
            if (auto m = weak.lock(); m && m->onPressRow) m->onPressRow(rowId);
        });
    }
    return button;
}

} // namespace tarn::components
