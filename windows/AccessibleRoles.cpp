#include "AccessibleRoles.h"

#include "AccessibleLabelBox.h"

#include <QAccessibleWidget>
#include <QLineEdit>
#include <QWidget>

namespace {

// A top-level window whose accessible children come in the order the Tab key
// visits them, so a screen reader's reading order is the keyboard's.
class TabOrderedWindow : public QAccessibleWidget {
public:
    explicit TabOrderedWindow(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override { return int(children().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> list = children();
        return index >= 0 && index < list.size()
                   ? QAccessible::queryAccessibleInterface(list[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(children().indexOf(child->object())) : -1;
    }

private:
    // The direct children, each where the first of its focusable controls
    // stands in the tab chain; the rest after them, in creation order.
    QList<QWidget*> children() const {
        QWidget* window = widget();
        QList<QWidget*> ordered;
        for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
            if (!(w->focusPolicy() & Qt::TabFocus))
                continue;
            QWidget* top = w;
            while (top && top->parentWidget() != window)
                top = top->parentWidget();
            if (top && !top->isWindow() && !ordered.contains(top))
                ordered << top;
        }
        for (QObject* o : window->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && !ordered.contains(w))
                ordered << w;
        return ordered;
    }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("Form1") || className == QLatin1String("Form2"))
        return new TabOrderedWindow(widget);
    // Qt presents a plain frame as a border, which screen readers hear as a window.
    if (className == QLatin1String("QFrame"))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    // The label editor's boxes; other programs' boxes (the file dialog's) stay Qt's.
    if (auto* box = qobject_cast<QLineEdit*>(widget);
        box && box->window()->objectName() == QLatin1String("Form2"))
        return new AccessibleLabelBox(box);
    return nullptr;
}

} // namespace

void installAccessibleRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    (void)installed;
}
