// Pointer and keys on the application's own window and host: a hovered view
// may go away under the mouse, and a text field a component hosts keeps its
// editing keys against key views and key commands.
#include <QAbstractButton>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "app_test_support.h"

using namespace tarn;

namespace {

// Two views side by side in a panel, reporting what the pointer does over them.
constexpr const char* kHoverScreen = R"(
    var log = [];
    var panel = Tarn.createView('View', { style: { flexDirection: 'row', height: 120 } });
    var item = Tarn.createView('Text', { text: 'Položka', style: { width: 200, height: 100 } });
    var other = Tarn.createView('Text', { text: 'Další', style: { width: 200, height: 100 } });
    [item, other].forEach((v, i) => ['onPointerEnter', 'onPointerMove', 'onPointerLeave', 'onPointerUp']
        .forEach(n => v.addListener(n, () => log.push(i + ':' + n))));
    panel.appendChild(item);
    panel.appendChild(other);
    var root = Tarn.createView('View', { style: { flexGrow: 1 } });
    root.appendChild(panel);
    root.mount();
    'ok')";

} // namespace

TEST(HostPointer, AHoveredViewRemovedOrDestroyedWithItsParentIsForgotten) {
    apptest::RunningApp a;
    ASSERT_EQ(a.eval(kHoverScreen), "ok");
    a.settle();
    const QPoint onItem = a.centreOf(a.widgetOf("item"));
    const QPoint onOther = a.centreOf(a.widgetOf("other"));

    a.moveTo(onItem);
    ASSERT_TRUE(a.waitFor("log.indexOf('0:onPointerEnter') >= 0")) << a.eval("log.join()");
    ASSERT_EQ(a.eval("panel.removeChild(item); log = []; 'ok'"), "ok");
    a.settle();
    a.moveTo(onItem + QPoint(3, 3)); // crashed here: the widget had left the window
    a.moveTo(onOther);
    ASSERT_TRUE(a.waitFor("log.indexOf('1:onPointerEnter') >= 0")) << a.eval("log.join()");
    EXPECT_EQ(a.eval("log.filter(e => e.startsWith('0:')).join()"), "") << "nothing for the view that left";

    // Its parent taken out and destroyed under the mouse.
    ASSERT_EQ(a.eval("root.removeChild(panel); panel.destroy(); log = []; 'ok'"), "ok");
    a.settle();
    a.moveTo(onOther + QPoint(3, 3));
    a.moveTo(onItem);
    a.settle();
    EXPECT_EQ(a.eval("log.join()"), "");
}

// The sample's mention suggestions: a click on one inserts it, and the
// suggestions go away under the mouse.
TEST(HostPointer, ARichTextSuggestionClickedAwayUnderTheMouse) {
    apptest::RunningApp a;
    ASSERT_EQ(a.eval(R"(
        var editor = Tarn.createView('TarnRichTextView', { initial: JSON.stringify([{ t: 'text', s: '' }]),
          allowMentions: true, style: { height: 60 } });
        var suggestions = Tarn.createView('View', { style: { flexDirection: 'row', height: 36 } });
        var shown = [];
        var seq = 0;
        editor.addListener('onMention', (e) => {
          shown.forEach((b) => suggestions.removeChild(b));
          shown = [];
          if (!e.active) return;
          const b = Tarn.createView('Text', { text: '@Jana Nováková', style: { height: 28, width: 160 } });
          b.addListener('onPointerUp', () => editor.setProps({ command: JSON.stringify({ seq: ++seq,
            kind: 'insertMention', mention: { name: 'Jana Nováková', username: 'jana' } }) }));
          suggestions.appendChild(b);
          shown.push(b);
        });
        var root = Tarn.createView('View', { style: { flexGrow: 1 } });
        root.appendChild(editor);
        root.appendChild(suggestions);
        root.mount();
        'ok')"),
              "ok");
    a.settle();
    auto* text = a.widgetOf("editor")->findChild<QTextEdit*>();
    if (!text) text = qobject_cast<QTextEdit*>(a.widgetOf("editor"));
    ASSERT_NE(text, nullptr);
    text->setFocus();
    QApplication::processEvents();
    a.press(Qt::Key_At, Qt::ShiftModifier, "@");
    a.type("ja");
    ASSERT_TRUE(a.waitFor("shown.length === 1")) << "the suggestion shows";
    a.settle();
    const QPoint onSuggestion = a.centreOf(a.widgetOf("shown[0]"));
    a.moveTo(onSuggestion);
    a.click(onSuggestion);
    ASSERT_TRUE(a.waitFor("shown.length === 0")) << "the mention went in and the suggestions away";
    a.settle();
    a.moveTo(onSuggestion + QPoint(2, 0)); // crashed here
    a.moveTo(onSuggestion + QPoint(4, 0));
    a.settle();
    EXPECT_EQ(a.eval("seq"), "1");
}

// A focused key view (it names f, i, j, k, l, m, o, t, Backspace, …) and the
// screen's key commands (Ctrl+A, Backspace, a letter) beside a component's
// own text fields: the fields keep their keys.
TEST(HostKeys, AComponentsTextFieldsKeepTheirEditingKeys) {
    apptest::RunningApp a;
    ASSERT_EQ(a.eval(R"(
        var log = [];
        var keyView = Tarn.createView('TarnKeysView', { focused: true, mediaKeys: true, calendarKeys: true });
        keyView.addListener('onKey', e => log.push('key:' + e.key));
        var menu = Tarn.createView('MenuView', { title: 'Akce', actions: [
          { id: 'all', title: 'Vybrat vše', keyInput: 'a', keyModifiers: ['cmd'] },
          { id: 'erase', title: 'Vymazat', keyInput: 'Backspace' },
          { id: 'jump', title: 'Skok', keyInput: 'j' } ] });
        menu.addListener('onPressAction', e => log.push('action:' + e.event));
        var settings = Tarn.createView('TarnSettingsList.TarnSettingsListView', { data: JSON.stringify({ sections: [
          { id: 's', rows: [{ id: 'lang', title: 'Jazyk' }, { id: 'look', title: 'Vzhled' }] }] }) });
        var picker = Tarn.createView('TarnMultiDatePicker.TarnMultiDatePickerView', { style: { height: 300 } });
        var root = Tarn.createView('View', { style: { flexGrow: 1 } });
        root.appendChild(keyView);
        root.appendChild(menu);
        root.appendChild(settings);
        root.appendChild(picker);
        root.mount();
        'ok')"),
              "ok");
    a.settle();
    auto* search = a.widgetOf("settings")->findChild<QLineEdit*>();
    ASSERT_NE(search, nullptr);
    auto editSearch = [&] {
        search->clear();
        search->setFocus();
        QApplication::processEvents();
        a.type("jazyk");
        EXPECT_EQ(search->text(), "jazyk");
        a.press(Qt::Key_Backspace);
        EXPECT_EQ(search->text(), "jazy");
        a.press(Qt::Key_Left);
        a.press(Qt::Key_A, Qt::ControlModifier, "a");
        EXPECT_EQ(search->selectedText(), "jazy") << "Ctrl+A selected the field's text";
        a.type("moji");
        EXPECT_EQ(search->text(), "moji");
        a.settle();
        EXPECT_EQ(a.eval("log.join()"), "") << "no key view or key command took a key of the field";
    };
    editSearch(); // beside the focused key view
    ASSERT_EQ(a.eval("keyView.setProps({ focused: false }); 'ok'"), "ok");
    a.settle();
    editSearch(); // beside the key commands alone

    // The date picker's year field, opened from its year button.
    auto* yearButton = a.widgetOf("picker")->findChild<QAbstractButton*>("qt_calendar_yearbutton");
    ASSERT_NE(yearButton, nullptr);
    yearButton->click();
    QApplication::processEvents();
    auto* year = qobject_cast<QSpinBox*>(QApplication::focusWidget());
    ASSERT_NE(year, nullptr) << "the year field has the focus";
    year->selectAll();
    a.type("2031");
    EXPECT_EQ(year->text(), "2031");
    a.settle();
    EXPECT_EQ(a.eval("log.join()"), "");

    // Away from the fields, the key commands have their keys again.
    search->setFocus();
    search->clearFocus();
    QApplication::processEvents();
    a.press(Qt::Key_J, Qt::NoModifier, "j");
    a.press(Qt::Key_A, Qt::ControlModifier, "a");
    ASSERT_TRUE(a.waitFor("log.join() === 'action:jump,action:all'")) << a.eval("log.join()");
}
