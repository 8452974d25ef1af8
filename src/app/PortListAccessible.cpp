#include "app/PortListAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QCompleter>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <vector>

// The edit's hidden child that stands for the open popup; its accessible
// interface is the list. Named by its class, so the factory below is asked
// for it before the toolkit's plain-widget one.
class TPortPopupAnchor final : public QWidget {
    Q_OBJECT
public:
    TPortPopupAnchor(QWidget* edit, QWidget* popup) : QWidget(edit), Edit(edit), Popup(popup) {
        // Never shown: a child made after its parent was shown stays hidden.
        setFixedSize(0, 0);
    }

    // Held as plain widgets, the popup cast where used: either may be half
    // destroyed (a plain widget again) when the tree is asked.
    const QPointer<QWidget> Edit;
    const QPointer<QWidget> Popup;
};

namespace {

class TPopupListAccessible;

// One entry of the popup. It has no object of its own: the list registers
// it when asked for it and drops it before itself or when the entries
// change, so no entry outlives what it describes.
class TEntryAccessible final : public QAccessibleInterface {
public:
    TEntryAccessible(const TPopupListAccessible* list, int row) : FList(list), FRow(row) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

private:
    const TPopupListAccessible* FList;
    const int FRow;
};

class TPopupListAccessible final : public QAccessibleObject {
public:
    explicit TPopupListAccessible(TPortPopupAnchor* anchor) : QAccessibleObject(anchor) {}
    ~TPopupListAccessible() override { DropEntries(); }

    bool isValid() const override { return QAccessibleObject::isValid() && Popup() && Anchor()->Edit; }
    QWindow* window() const override {
        return Anchor() && Anchor()->Edit ? Anchor()->Edit->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return Anchor() ? QAccessible::queryAccessibleInterface(Anchor()->Edit.data()) : nullptr;
    }
    int childCount() const override { return Popup() ? Popup()->model()->rowCount() : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (FEntries.size() <= static_cast<size_t>(index)) FEntries.resize(static_cast<size_t>(index) + 1, 0);
        QAccessible::Id& id = FEntries[static_cast<size_t>(index)];
        if (!id) id = QAccessible::registerAccessibleInterface(new TEntryAccessible(this, index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (size_t row = 0; row < FEntries.size(); ++row)
            if (FEntries[row] && QAccessible::accessibleInterface(FEntries[row]) == child) return static_cast<int>(row);
        return -1;
    }
    // Named as the edit is, by its label.
    QString text(QAccessible::Text t) const override {
        const QAccessibleInterface* edit = parent();
        return t == QAccessible::Name && edit ? edit->text(QAccessible::Name) : QString();
    }
    QRect rect() const override {
        return Popup() ? QRect(Popup()->mapToGlobal(QPoint(0, 0)), Popup()->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::List; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = !Popup() || !Popup()->isVisible();
        return s;
    }

    QModelIndex Entry(int row) const { return Popup() ? Popup()->model()->index(row, 0) : QModelIndex(); }
    QAbstractItemView* Popup() const {
        return Anchor() ? qobject_cast<QAbstractItemView*>(Anchor()->Popup.data()) : nullptr;
    }

    // The entries were replaced or filtered: the ones handed out describe
    // rows that are gone or hold other text.
    void DropEntries() {
        for (QAccessible::Id id : FEntries)
            if (id) QAccessible::deleteAccessibleInterface(id);
        FEntries.clear();
    }

private:
    TPortPopupAnchor* Anchor() const { return static_cast<TPortPopupAnchor*>(object()); }

    mutable std::vector<QAccessible::Id> FEntries;  // by row; 0 where none was asked for
};

bool TEntryAccessible::isValid() const { return FList->isValid() && FRow < FList->childCount(); }
QWindow* TEntryAccessible::window() const { return FList->window(); }
QAccessibleInterface* TEntryAccessible::parent() const { return const_cast<TPopupListAccessible*>(FList); }

QString TEntryAccessible::text(QAccessible::Text t) const {
    return t == QAccessible::Name ? FList->Entry(FRow).data(Qt::DisplayRole).toString() : QString();
}

QRect TEntryAccessible::rect() const {
    QAbstractItemView* popup = FList->Popup();
    if (!popup) return {};
    const QRect r = popup->visualRect(FList->Entry(FRow));
    return QRect(popup->viewport()->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::State TEntryAccessible::state() const {
    QAccessible::State s;
    s.selectable = s.focusable = true;
    QAbstractItemView* popup = FList->Popup();
    if (!popup) return s;
    const QModelIndex entry = FList->Entry(FRow);
    s.selected = s.focused = popup->currentIndex() == entry;
    s.offscreen = !popup->viewport()->rect().intersects(popup->visualRect(entry));
    return s;
}

QAccessibleInterface* PopupListFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(TPortPopupAnchor::staticMetaObject.className())) return nullptr;
    auto* anchor = qobject_cast<TPortPopupAnchor*>(object);
    return anchor ? new TPopupListAccessible(anchor) : nullptr;
}

// Follows one edit's popup: the list appears and goes with it, and the
// current entry is announced as it moves.
class TPopupWatch final : public QObject {
public:
    TPopupWatch(QLineEdit* edit, QWidget* popup) : QObject(edit), FEdit(edit), FPopup(popup) {
        popup->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // What a popup being destroyed sends is no showing or hiding of it.
        const bool popup = watched == FPopup.data() && qobject_cast<QAbstractItemView*>(watched);
        if (popup && event->type() == QEvent::Show) Shown(static_cast<QAbstractItemView*>(watched));
        if (popup && event->type() == QEvent::Hide) Hidden();
        return QObject::eventFilter(watched, event);
    }

private:
    void Shown(QAbstractItemView* popup) {
        if (FAnchor || !FEdit) return;
        FAnchor = new TPortPopupAnchor(FEdit, popup);
        Notify(QAccessible::ObjectShow);
        // Made afresh each time: the view's model and selection model are
        // the completer's to replace.
        FWatches << connect(popup->selectionModel(), &QItemSelectionModel::currentChanged, this,
                            [this](const QModelIndex& current) {
                                if (!current.isValid()) return;
                                Notify(QAccessible::Focus, current.row());
                                Notify(QAccessible::Selection, current.row());
                            });
        // The items read their text from the model as they are asked; only
        // rows that come, go or move make the handed-out ones stale.
        const QAbstractItemModel* model = popup->model();
        const auto changed = [this] { EntriesChanged(); };
        FWatches << connect(model, &QAbstractItemModel::modelReset, this, changed)
                 << connect(model, &QAbstractItemModel::layoutChanged, this, changed)
                 << connect(model, &QAbstractItemModel::rowsInserted, this, changed)
                 << connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    }

    void Hidden() {
        for (const QMetaObject::Connection& c : FWatches) disconnect(c);
        FWatches.clear();
        if (!FAnchor) return;
        Notify(QAccessible::ObjectHide);
        // Its list goes with it, and the list's entries with the list.
        delete FAnchor.data();
    }

    void EntriesChanged() {
        if (!FAnchor) return;
        static_cast<TPopupListAccessible*>(QAccessible::queryAccessibleInterface(FAnchor.data()))->DropEntries();
        Notify(QAccessible::ObjectReorder);
    }

    void Notify(QAccessible::Event type, int row = -1) {
        QAccessibleEvent event(FAnchor.data(), type);
        if (row >= 0) event.setChild(row);
        QAccessible::updateAccessibility(&event);
    }

    QPointer<QWidget> FEdit;
    QPointer<QWidget> FPopup;
    QPointer<TPortPopupAnchor> FAnchor;
    QList<QMetaObject::Connection> FWatches;
};

}  // namespace

void ExposePopupList(QLineEdit* edit) {
    static const bool installed = [] {
        QAccessible::installFactory(PopupListFactory);
        return true;
    }();
    (void)installed;
    if (edit->completer()) new TPopupWatch(edit, edit->completer()->popup());
}

#include "PortListAccessible.moc"
