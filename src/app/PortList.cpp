#include "app/PortList.h"

#include "app/PortListAccessible.h"
#include "app/QtPlatform.h"
#include "platform/system/IntConv.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cstdint>

namespace {

// What the completer matches the typed text against and puts into the edit:
// the port's number. QStandardItem keeps its display and edit texts as one,
// so the number needs a role of its own.
constexpr int kNumberRole = Qt::UserRole;

// The port number "Otwórz" takes from the edit's text: the window's integer
// conversion, handed to the component as a 16-bit number.
std::optional<int> PortNumberOf(const QString& text) {
    int32_t value = 0;
    if (!TryStrToInt(text.toStdString(), value)) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

QString PortToolTip(const QString& text, const std::function<std::optional<TKnownPort>(int)>& portFor) {
    const std::optional<int> number = PortNumberOf(text);
    if (!number) return QStringLiteral("To nie jest numer portu");
    const QString name = QStringLiteral("COM%1: ").arg(*number);
    const std::optional<TKnownPort> port = portFor(*number);
    if (!port) return name + QStringLiteral("brak urządzenia");
    const QString device = QString::fromStdString(port->device);
    if (port->description.empty()) return name + device;
    return name + QString::fromStdString(port->description) + QLatin1Char(' ') + device;
}

TPortList::TPortList(QObject* parent, TPortRegistry& registry)
    : QObject(parent),
      FRegistry(registry),
      FMonitor(registry),
      FModel(new QStandardItemModel(this)),
      FMapSettle(new QTimer(this)) {
    FMapSettle->setSingleShot(true);
    FMapSettle->setInterval(100);
    connect(FMapSettle, &QTimer::timeout, this, Guarded([this] { Refresh(); }));
    if (FMapWatch.Fd() >= 0) {
        FMapNotifier = std::make_unique<QSocketNotifier>(FMapWatch.Fd(), QSocketNotifier::Read);
        connect(FMapNotifier.get(), &QSocketNotifier::activated, this, Guarded([this] {
                    if (FMapWatch.Drain()) FMapSettle->start();
                }));
    }
    if (FMonitor.Fd() >= 0) {
        FNotifier = std::make_unique<QSocketNotifier>(FMonitor.Fd(), QSocketNotifier::Read);
        connect(FNotifier.get(), &QSocketNotifier::activated, this, Guarded([this] {
                    if (FMonitor.ProcessPendingEvents()) Refresh();
                }));
    }
    Refresh();
}

TPortList::~TPortList() = default;

void TPortList::Attach(QLineEdit* edit) {
    auto* completer = new QCompleter(FModel, edit);
    completer->setCompletionRole(kNumberRole);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->popup()->setFont(edit->font());
    edit->setCompleter(completer);
    ExposePopupList(edit);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, Guarded([this, edit] { UpdateToolTip(edit); }));
    FEdits.append(edit);
    Fit(edit);
}

void TPortList::Refresh() {
    QStringList texts;
    QList<QStandardItem*> items;
    for (const TKnownPort& port : FRegistry.KnownPorts()) {
        const QString text = QString::fromStdString(port.DisplayText());
        texts << text;
        auto* item = new QStandardItem(text);
        item->setData(QString::number(port.number), kNumberRole);
        item->setEditable(false);
        items << item;
    }
    if (texts == Entries()) {
        // Unchanged: an open popup keeps its selection.
        qDeleteAll(items);
    } else {
        FModel->clear();
        for (QStandardItem* item : items) FModel->appendRow(item);
    }
    for (const QPointer<QLineEdit>& edit : FEdits)
        if (edit) Fit(edit);
    WatchMap();
    emit Refreshed();
}

void TPortList::WatchMap() {
    const std::string map = FRegistry.MapPath();
    if (map.empty()) return FMapWatch.Watch({});
    // The folder sees the map made, replaced or removed; the file sees it
    // written in place, also through a link to it elsewhere. Before the
    // folder exists, the nearest folder above it that does, for the entry
    // on the way. Only that entry matters: a lock file or an editor's swap
    // file beside the map is no change of it.
    const QFileInfo file(QString::fromStdString(map));
    QString folder = file.absolutePath();
    QString entry = file.fileName();
    while (!QFileInfo(folder).isDir() && folder != QFileInfo(folder).absolutePath()) {
        entry = QFileInfo(folder).fileName();
        folder = QFileInfo(folder).absolutePath();
    }
    FMapWatch.Watch({{map, ""}, {folder.toStdString(), entry.toStdString()}});
}

void TPortList::Fit(QLineEdit* edit) {
    // The popup is as wide as the edit unless told otherwise, and the edit
    // is two digits wide.
    QAbstractItemView* popup = edit->completer()->popup();
    const QFontMetrics metrics(popup->font());
    int widest = 0;
    for (const QString& text : Entries()) widest = std::max(widest, metrics.horizontalAdvance(text));
    popup->setMinimumWidth(widest + 2 * popup->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                           popup->verticalScrollBar()->sizeHint().width() + 16);
    // The device behind a number may have come or gone.
    UpdateToolTip(edit);
}

QStringList TPortList::Entries() const {
    QStringList texts;
    for (int row = 0; row < FModel->rowCount(); ++row) texts << FModel->item(row)->text();
    return texts;
}

void TPortList::UpdateToolTip(QLineEdit* edit) {
    edit->setToolTip(PortToolTip(edit->text(), [this](int n) { return FRegistry.PortFor(n); }));
}

void TPortList::ShowAll(QLineEdit* edit) {
    QCompleter* completer = edit->completer();
    completer->setCompletionPrefix(QString());
    completer->complete();
    // The entry of the number in the edit, if listed, starts selected.
    const std::optional<int> number = PortNumberOf(edit->text());
    const QAbstractItemModel* shown = completer->completionModel();
    for (int row = 0; number && row < shown->rowCount(); ++row) {
        const QModelIndex index = shown->index(row, 0);
        if (index.data(kNumberRole).toInt() == *number) {
            completer->popup()->setCurrentIndex(index);
            break;
        }
    }
}

bool TPortList::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // Named afresh when shown: a remote port's last open failure is told.
    if (edit && event->type() == QEvent::ToolTip) UpdateToolTip(edit);
    // The Down arrow opens the whole list, as on a drop-down list; the edit
    // itself has no use for it.
    if (edit && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
        edit->completer() && !edit->completer()->popup()->isVisible()) {
        ShowAll(edit);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
