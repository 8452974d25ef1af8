// The list as a screen reader sees it: an editable, multi-line text with its
// text, caret and selection, as the toolkit's text boxes present themselves,
// and edits by offset (set, insert, delete, replace), as theirs take them.
// Offsets count a line break as one character, as theirs do.

#include "app/DumpList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

// Exposes a TDumpList through the text and editable-text interfaces; as a friend it reads the
// list's rows and positions directly.
class TDumpListAccessible final : public QAccessibleWidget,
                                  public QAccessibleTextInterface,
                                  public QAccessibleEditableTextInterface {
public:
    explicit TDumpListAccessible(TDumpList* list) : QAccessibleWidget(list, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        // Each interface is a separate base, so the pointer is cast to that base before it becomes
        // void*.
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        // The value is PlainText, with '\n' breaks, so its offsets match every other method here.
        if (t == QAccessible::Value) return List()->PlainText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // Only selection 0 exists; any other index reports an empty range.
        if (selectionIndex == 0) List()->SelectedRange(startOffset, endOffset);
    }
    int selectionCount() const override {
        int start = 0, end = 0;
        List()->SelectedRange(&start, &end);
        // At most one selection, and none when it is empty.
        return start == end ? 0 : 1;
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        // Removing the selection collapses it to the caret.
        if (selectionIndex == 0) List()->SetSelection(cursorPosition(), cursorPosition());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) List()->SetSelection(startOffset, endOffset);
    }
    int cursorPosition() const override { return List()->CaretOffset(); }
    void setCursorPosition(int position) override { List()->SetSelection(position, position); }
    QString text(int startOffset, int endOffset) const override {
        // QString::mid cuts out-of-range offsets short.
        return List()->PlainText().mid(startOffset, endOffset - startOffset);
    }
    // One less per line break than Length().
    int characterCount() const override { return static_cast<int>(List()->PlainText().size()); }
    QRect characterRect(int offset) const override {
        TDumpList* list = List();
        // Rows are brought up to date before FRows is read; the row is counted from the first
        // shown one, so an offset scrolled out of view gets a rectangle outside the viewport.
        list->UpdateRows();
        const TDumpList::TPos p = list->PosOfOffset(offset);
        const int row = list->VisualRowOf(p) - list->verticalScrollBar()->value();
        const int col = p.Col - list->FRows.Starts[static_cast<size_t>(list->VisualRowOf(p))];
        const QSize cell = TDumpList::CellSize();
        const QRect local(TDumpList::kMarginLeft + col * cell.width(), TDumpList::kMarginTop + row * TDumpList::RowHeight(), cell.width(), cell.height());
        return QRect(list->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        TDumpList* list = List();
        // The screen point is mapped into the viewport before it is located.
        return list->OffsetOf(list->PosAt(list->viewport()->mapFromGlobal(point)));
    }
    // Moving the caret to the start scrolls it into view through SetSelection.
    void scrollToSubstring(int startIndex, int) override { setCursorPosition(startIndex); }
    // No text attributes: an empty run at the offset.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override { List()->ReplaceRange(startOffset, endOffset, {}); }
    // An insert is a replace of an empty range; every edit is cleaned and shown through
    // ReplaceRange.
    void insertText(int offset, const QString& text) override { List()->ReplaceRange(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        List()->ReplaceRange(startOffset, endOffset, text);
    }

private:
    // widget() is the list given to the constructor.
    TDumpList* List() const { return static_cast<TDumpList*>(widget()); }
};

namespace {

QAccessibleInterface* DumpListFactory(const QString& className, QObject* object) {
    // Called by the toolkit for objects that need an interface; returning null for anything else
    // leaves the default interface in place.
    if (className == QLatin1String("TDumpList") && object && object->isWidgetType())
        return new TDumpListAccessible(static_cast<TDumpList*>(object));
    return nullptr;
}

}  // namespace

void InstallDumpListAccessible() {
    // The static's initializer runs once per process, so several lists install the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(DumpListFactory);
        return true;
    }();
    (void)installed;
}
