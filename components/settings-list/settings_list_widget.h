#pragma once
// The settings list on Qt Widgets: an inset-grouped list with the search
// field on top, redrawn from its model whenever an observed field changes.
#include <memory>

#include <QColor>
#include <QWidget>

#include "settings-list/settings_list_data.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tarn::components {

class SettingsListWidget : public QWidget {
public:
    explicit SettingsListWidget(std::shared_ptr<SettingsListModel> model, QWidget* parent = nullptr);

    // Rebuilds the sections and applies scheme, tint and search state.
    void modelChanged();

    QLineEdit* searchField() const { return search_; }
    QToolButton* clearButton() const { return clear_; }
    QWidget* searchSection() const { return searchSection_; }
    // The colour the list is tinted with.
    QColor tint() const;

private:
    QWidget* makeRow(const SettingsRowData& row, QWidget* parent);
    QWidget* makeLabel(const SettingsRowData& row, QWidget* parent);

    std::shared_ptr<SettingsListModel> model_;
    QWidget* scroll_ = nullptr;
    QWidget* searchSection_ = nullptr;
    QLabel* searchIcon_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    QWidget* sections_ = nullptr;
    QVBoxLayout* content_ = nullptr;
};

} // namespace tarn::components
