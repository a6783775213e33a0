/*
 * Checks the edge fades on a screen built from script-made views: when each strip hides, which
 * marks keep the top clear, and what colour the fade ends in. One test lays out four scroll views,
 * moves them through their Qt scroll bars and reads the strips back with scrollEdgeEffect. The
 * later steps reuse the plain view and change its palette, so they have to stay last.
 */
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "host/host_views.h"
#include "scroll-edge/scroll_edge.h"

namespace tarn::components {
namespace {

TEST(TarnScrollEdge, SoftEdgesAndTheMarkedTopClearNearTheTop) {
    test::ComponentScreen s(std::type_identity<TarnScrollEdgeModule>{}, "TarnScrollEdge");
    // The identifier prop is one of every view: the runtime is made again with it.
    s.rt.reset();
    addAccessibilityIdentifierProp(s.registry);
    s.rt = std::make_unique<host::JSRuntime>(s.registry, s.root.get());
    // Content of 1000 in a height of 100 leaves ample scroll range. The mark sits on the scroll
    // view itself, on its parent, on its grandparent, or nowhere.
    ASSERT_EQ(s.eval(R"(
        var scrolls = {};
        function scroll(name, id) {
          var sv = Tarn.createView('ScrollView', { accessibilityIdentifier: id, style: { height: 100, width: 80 } });
          sv.appendChild(Tarn.createView('View', { style: { height: 1000 } }));
          scrolls[name] = sv;
          return sv;
        }
        function box(id, children) {
          var b = Tarn.createView('View', { accessibilityIdentifier: id, style: { flexGrow: 1 } });
          children.forEach(c => b.appendChild(c));
          return b;
        }
        var root = Tarn.createView('View', { style: { flexDirection: 'row' } });
        root.appendChild(scroll('self', 'tarn.noTopEdge'));
        root.appendChild(box('tarn.noTopEdge', [scroll('parent', null)]));
        root.appendChild(box('tarn.noTopEdge', [box(null, [scroll('grandparent', null)])]));
        root.appendChild(scroll('plain', 'seznam'));
        root.mount();
        Tarn.modules.TarnScrollEdge; Tarn.modules.TarnScrollEdge; 'ok')"),
              "ok");
    s.settle();
    EXPECT_EQ(scrollEdgeInstalls(), 1); // however many instances ask
    // Goes from the script's view id to the host's widget; the cast gives null for anything that
    // is not a scroll area, so callers check it.
    auto area = [&](const char* name) {
        const int id = std::stoi(s.eval(std::string("scrolls.") + name + ".id"));
        return dynamic_cast<QScrollArea*>(host::widgetOf(*s.rt->host()->view(id)));
    };
    // setValue signals a change at once, so the strip's state can be read straight after it
    // without running the event loop.
    auto topHiddenAt = [&](QScrollArea* a, int offset) {
        a->verticalScrollBar()->setValue(offset);
        QWidget* top = scrollEdgeEffect(*a, true);
        EXPECT_NE(top, nullptr);
        return top && top->isHidden();
    };
    for (const char* name : {"self", "parent"}) {
        QScrollArea* a = area(name);
        ASSERT_NE(a, nullptr) << name;
        // With a shorter range the bar would clamp the offsets and the checks below would prove
        // nothing.
        ASSERT_GT(a->verticalScrollBar()->maximum(), 10) << name;
        EXPECT_TRUE(topHiddenAt(a, 0)) << name;
        EXPECT_TRUE(topHiddenAt(a, 2)) << name;
        EXPECT_FALSE(topHiddenAt(a, 3)) << name;
        // Going back after offset 3 shows that the strip hides again, not just that it began
        // hidden.
        EXPECT_TRUE(topHiddenAt(a, 0)) << name;
    }
    // Unmarked, or marked further up: the top edge shows as soon as content lies above.
    for (const char* name : {"grandparent", "plain"}) {
        QScrollArea* a = area(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_TRUE(topHiddenAt(a, 0)) << name;
        // Offset 2 tells the two rules apart: the marked views above still hide their top here.
        EXPECT_FALSE(topHiddenAt(a, 2)) << name;
    }
    // The bottom edge shows while content lies below.
    QScrollArea* plain = area("plain");
    EXPECT_EQ(plain->objectName(), "seznam");
    plain->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(scrollEdgeEffect(*plain, false)->isHidden());
    plain->verticalScrollBar()->setValue(plain->verticalScrollBar()->maximum());
    EXPECT_TRUE(scrollEdgeEffect(*plain, false)->isHidden());
    EXPECT_EQ(scrollEdgeEffect(*plain, true)->geometry().top(), plain->viewport()->geometry().top());

    // A scroll view with a clear background fades from what shows behind it, not from black.
    QPalette clear = plain->palette();
    // Transparent black is the telling case: taking its colour and ignoring its alpha would give a
    // black fade.
    clear.setColor(QPalette::Window, QColor(0, 0, 0, 0));
    QPalette light = plain->parentWidget()->palette();
    light.setColor(QPalette::Window, QColor(242, 242, 247));
    plain->parentWidget()->setPalette(light);
    plain->setPalette(clear);
    // Back to the top, since the bottom strip is hidden at the end of the range.
    plain->verticalScrollBar()->setValue(0);
    QWidget* bottom = scrollEdgeEffect(*plain, false);
    const QImage fade = bottom->grab().toImage();
    // The last row is where the bottom strip is densest. The parent's lightness is (242 + 247) /
    // 2, about 244, while a black base would come out near 0.
    const QColor edge = fade.pixelColor(fade.width() / 2, fade.height() - 1);
    EXPECT_GT(edge.lightness(), 200) << edge.name(QColor::HexArgb).toStdString();
}

} // namespace
} // namespace tarn::components
