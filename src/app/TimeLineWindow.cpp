/*
 * Shows the session hub's events in a window of its own as a list. While the window is shown,
 * TTimeLineWindow subscribes to the hub and adds each event to its TTimeLine store. At most every
 * kFrameMs it syncs TTimeLineModel, which maps rows onto the store's running entry numbers and
 * tells the view which rows were removed, changed or added. A row's text is built only when asked
 * for, by AppendTimeLineText. Copying the selection and saving to a file format the rows on a
 * worker thread and post the result back to the user-interface thread; one such export runs at a
 * time, and FSelf lets a late result find the window gone.
 */
#include "app/TimeLineWindow.h"

#include "app/ByteText.h"
#include "app/DumpLine.h"
#include "app/FindBar.h"
#include "platform/serial/SerialTypes.h"
#include "platform/system/Application.h"
#include "platform/system/Exceptions.h"
#include "platform/system/UiThread.h"
#include "platform/system/WriteAll.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTreeView>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <cstdio>
#include <ctime>

namespace {

// The list takes what came at most this often: every step repaints the
// rows in view, whose glyphs (the control bytes' symbols) cost a font
// look-up each, so a flood is shown ten times a second, not at every frame.
constexpr int kFrameMs = 100;

// Takes the first listed family available, fixed pitch, at 11 pixels.
QFont EntryFont() {
    QFont f;
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                   QStringLiteral("monospace")});
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(11);
    return f;
}

// Splits nanoseconds into whole seconds and microseconds. Division truncates toward zero, so a
// negative time borrows one second: ns = -1500 gives seconds 0 and micros -1, which becomes 999999
// with seconds -1.
void AppendStamp(QString& out, int64_t ns, TStampCache* cache) {
    time_t seconds = static_cast<time_t>(ns / 1'000'000'000);
    long micros = static_cast<long>(ns % 1'000'000'000 / 1000);
    if (micros < 0) {
        micros += 1'000'000;
        --seconds;
    }
    TStampCache own;
    // Without a caller's cache, a fresh one makes every call look the local time up again.
    if (!cache) cache = &own;
    // The local time is looked up once per second of the rows, not per row.
    if (seconds != cache->Second) {
        tm local{};
        localtime_r(&seconds, &local);
        // Clock holds "HH:MM:SS." in its first 9 characters, and exactly 9 are appended below.
        std::snprintf(cache->Clock, sizeof cache->Clock, "%02d:%02d:%02d.", local.tm_hour, local.tm_min,
                      local.tm_sec);
        cache->Second = seconds;
    }
    char text[8];
    // Writes six digits from right to left, zero-padded: 42 microseconds gives "000042".
    for (int i = 5; i >= 0; --i, micros /= 10) text[i] = static_cast<char>('0' + micros % 10);
    out += QLatin1StringView(cache->Clock, 9);
    out += QLatin1StringView(text, 6);
}

// Uppercase pairs separated by single spaces, with none trailing: bytes 0x0A 0xFF give "0A FF".
void AppendHex(QString& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (i > 0) out += QChar(u' ');
        out += QChar(kDigits[b >> 4]);
        out += QChar(kDigits[b & 15]);
    }
}

// Lists all four input lines whether set or not, for example "CTS=1 DSR=0 RING=0 RLSD=1".
QString LineNames(uint32_t status) {
    auto bit = [&](const char* name, uint32_t mask) {
        return QString::fromLatin1(name) + ((status & mask) ? QStringLiteral("=1") : QStringLiteral("=0"));
    };
    return bit("CTS", MS_CTS_ON) + u' ' + bit("DSR", MS_DSR_ON) + u' ' + bit("RING", MS_RING_ON) + u' ' +
           bit("RLSD", MS_RLSD_ON);
}

// Names each known flag that is set. When none of the known flags is set, the raw value is shown
// in hex instead, so 0x40 gives "0x40" and 0 gives "0x0".
QString ErrorNames(uint32_t errors) {
    static const struct {
        uint32_t Flag;
        const char* Name;
    } kErrors[] = {{CE_RXOVER, "przepełnienie bufora"}, {CE_OVERRUN, "przepełnienie"},
                   {CE_RXPARITY, "parzystość"},         {CE_FRAME, "ramka"},
                   {CE_BREAK, "przerwa"}};
    QStringList names;
    for (const auto& e : kErrors)
        if (errors & e.Flag) names << QString::fromUtf8(e.Name);
    if (names.isEmpty()) names << QStringLiteral("0x%1").arg(errors, 0, 16);
    return names.join(QStringLiteral(", "));
}

// The list: Ctrl+C copies every selected row, where the toolkit's view
// would copy the current one only.
class TTimeLineView : public QTreeView {
public:
    TTimeLineView(QWidget* parent, TTimeLineWindow& window) : QTreeView(parent), FWindow(window) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            FWindow.CopySelection();
            event->accept();
            return;
        }
        QTreeView::keyPressEvent(event);
    }

private:
    TTimeLineWindow& FWindow;
};

}  // namespace

QString TimeLineText(const TTimeLineEntry& e) {
    QString out;
    // Reserves about 40 characters for the stamp and port, and 4 per byte for its hex pair,
    // separator and shown character.
    out.reserve(40 + static_cast<qsizetype>(e.Bytes.size()) * 4);
    AppendTimeLineText(out, e);
    return out;
}

void AppendTimeLineText(QString& out, const TTimeLineEntry& e, TStampCache* cache) {
    AppendStamp(out, e.TimeNs, cache);
    // Port 0 is shown as A and any other port as B.
    out += e.Port == 0 ? QStringLiteral("  A (COM") : QStringLiteral("  B (COM");
    out += QString::number(e.ComNumber);
    out += QStringLiteral(")  ");
    switch (e.Kind) {
        case TSessionKind::Received:
        case TSessionKind::Sent:
            out += e.Kind == TSessionKind::Received ? QStringLiteral("←  ") : QStringLiteral("→  ");
            AppendHex(out, e.Bytes);
            out += QStringLiteral("  |");
            AppendByteChars(out, e.Bytes);
            out += u'|';
            break;
        case TSessionKind::Lines: out += QStringLiteral("linie: ") + LineNames(e.Value); break;
        case TSessionKind::LineError: out += QStringLiteral("błąd linii: ") + ErrorNames(e.Value); break;
        case TSessionKind::Opened: out += QStringLiteral("otwarty: ") + QString::fromStdString(e.Bytes); break;
        case TSessionKind::Closed: out += QStringLiteral("zamknięty"); break;
        case TSessionKind::Unplugged: out += QStringLiteral("odłączony: ") + QString::fromStdString(e.Bytes); break;
        case TSessionKind::Reconnected:
            out += QStringLiteral("połączony ponownie: ") + QString::fromStdString(e.Bytes);
            break;
        case TSessionKind::Note: out += QString::fromStdString(e.Bytes); break;
        case TSessionKind::Settings:
        case TSessionKind::OutputLines:
        case TSessionKind::Break:
        case TSessionKind::Bridge:
        case TSessionKind::Reconnect:
        case TSessionKind::ReconnectWait:
            // The program's own actions share their wording with ProgramEventText.
            out += QString::fromStdString(ProgramEventText(e.Kind, e.Value, e.Bytes));
            break;
    }
}

// Starts empty, with FFirst and FEnd both at the store's removed count; rows appear at the first
// Sync.
TTimeLineModel::TTimeLineModel(const TTimeLine& store, QObject* parent)
    : QAbstractListModel(parent), FStore(store), FFirst(store.Removed()), FEnd(store.Removed()),
      FLayout(store.Layout()) {}

int TTimeLineModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FEnd - FFirst);
}

QVariant TTimeLineModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    // Dropped since the last step: the row goes at the next one.
    const std::optional<size_t> at = EntryOf(index.row());
    return at ? TimeLineText(FStore.Entry(*at)) : QString();
}

// A row is entry number FFirst + row; the store index is that number minus the store's removed
// count. With FFirst 100 and 103 removed, row 5 is entry 105 at index 2, while rows 0 to 2 give
// nullopt until the next Sync removes them.
std::optional<size_t> TTimeLineModel::EntryOf(int row) const {
    const uint64_t number = FFirst + static_cast<uint64_t>(row);
    if (row < 0 || number < FStore.Removed() || number >= FStore.Added()) return std::nullopt;
    return static_cast<size_t>(number - FStore.Removed());
}

// Removes rows first, then repaints changed rows, then inserts new rows, so each signal's row
// indices are counted from the FFirst already updated. A changed layout resets the whole model
// instead.
void TTimeLineModel::Sync(TTimeLine& store) {
    if (store.Layout() != FLayout) {
        beginResetModel();
        FLayout = store.Layout();
        FFirst = store.Removed();
        FEnd = store.Added();
        store.TakeFirstChanged();
        endResetModel();
        return;
    }
    // Only rows the view already has can be removed. When the store dropped entries past FEnd as
    // well, the next line moves both ends up to the store's removed count.
    const uint64_t removed = std::min(store.Removed(), FEnd);
    if (removed > FFirst) {
        beginRemoveRows({}, 0, static_cast<int>(removed - FFirst) - 1);
        FFirst = removed;
        endRemoveRows();
    }
    if (FEnd < store.Removed()) FFirst = FEnd = store.Removed();
    const uint64_t changed = store.TakeFirstChanged();
    if (changed < FEnd) {
        // Changed rows are repainted from the first changed entry still in view down to the last
        // row.
        const uint64_t from = std::max(changed, FFirst);
        if (from < FEnd)
            emit dataChanged(index(static_cast<int>(from - FFirst)), index(static_cast<int>(FEnd - FFirst) - 1));
    }
    if (store.Added() > FEnd) {
        beginInsertRows({}, static_cast<int>(FEnd - FFirst), static_cast<int>(store.Added() - FFirst) - 1);
        FEnd = store.Added();
        endInsertRows();
    }
}

TTimeLineWindow::TTimeLineWindow(QWidget* owner, TSessionHub& session)
    : QWidget(owner, Qt::Window), FSession(session) {
    setObjectName(QStringLiteral("TimeLine"));
    setWindowTitle(QStringLiteral("Oś czasu"));
    setFont(owner->font());
    resize(760, 420);

    FMerge = new QCheckBox(QStringLiteral("Łącz bajty"), this);
    FMerge->setObjectName(QStringLiteral("TimeLineMerge"));
    FMerge->setAccessibleName(FMerge->text());
    auto* gapLabel = new QLabel(QStringLiteral("Przerwa (ms):"), this);
    FGap = new QSpinBox(this);
    FGap->setObjectName(QStringLiteral("TimeLineGap"));
    FGap->setRange(1, 60000);
    // The store's default gap in nanoseconds, shown in milliseconds.
    FGap->setValue(static_cast<int>(TTimeLine::kDefaultGapNs / 1'000'000));
    FGap->setAccessibleName(QStringLiteral("Przerwa (ms)"));
    gapLabel->setBuddy(FGap);
    auto* clear = new QPushButton(QStringLiteral("Wyczyść"), this);
    clear->setObjectName(QStringLiteral("TimeLineClear"));
    clear->setAccessibleName(clear->text());
    FSave = new QPushButton(QStringLiteral("Zapisz jako tekst…"), this);
    FSave->setObjectName(QStringLiteral("TimeLineSave"));
    FSave->setAccessibleName(QStringLiteral("Zapisz jako tekst"));
    FDropped = new QLabel(this);
    FDropped->setObjectName(QStringLiteral("TimeLineDropped"));
    FDropped->hide();

    FModel = new TTimeLineModel(FStore, this);
    FView = new TTimeLineView(this, *this);
    FView->setObjectName(QStringLiteral("TimeLineView"));
    FView->setAccessibleName(QStringLiteral("Wpisy"));
    FView->setFont(EntryFont());
    FView->setUniformRowHeights(true);
    FView->setTextElideMode(Qt::ElideNone);
    FView->setRootIsDecorated(false);
    FView->setHeaderHidden(true);
    FView->setItemsExpandable(false);
    FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FView->setModel(FModel);
    // The same as a menu of the list's own.
    FCopy = new QAction(QStringLiteral("&Kopiuj"), FView);
    FCopy->setShortcut(QKeySequence::Copy);
    // WidgetShortcut keeps Ctrl+C to the list when it has focus, so the find bar's fields keep
    // their own copy.
    FCopy->setShortcutContext(Qt::WidgetShortcut);
    connect(FCopy, &QAction::triggered, this, [this] { CopySelection(); });
    auto* all = new QAction(QStringLiteral("Zaznacz &wszystko"), FView);
    all->setShortcut(QKeySequence::SelectAll);
    all->setShortcutContext(Qt::WidgetShortcut);
    connect(all, &QAction::triggered, FView, &QTreeView::selectAll);
    auto* save = new QAction(QStringLiteral("&Zapisz jako tekst…"), FView);
    connect(save, &QAction::triggered, this, [this] { SaveAsText(); });
    FView->addActions({FCopy, all, save});
    FView->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* bar = new QHBoxLayout;
    bar->addWidget(FMerge);
    bar->addSpacing(12);
    bar->addWidget(gapLabel);
    bar->addWidget(FGap);
    bar->addStretch(1);
    bar->addWidget(FDropped);
    bar->addWidget(FSave);
    bar->addWidget(clear);
    FFind = new TFindBar(this);
    FFind->Attach(FView);
    FFind->OnFind = [this](const TFindRequest& r) {
        // Hex requests search the bytes of data rows; all others search the rows' text.
        return r.Hex ? FindBytes(r.Bytes, r.Forward) : FindText(r.Text, r.Forward);
    };

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(FView, 1);
    layout->addWidget(FFind);

    FFrame = new QTimer(this);
    // Single-shot timer, and Take starts it only when it is idle, so a burst of events costs one
    // Flush per kFrameMs.
    FFrame->setSingleShot(true);
    FFrame->setInterval(kFrameMs);
    connect(FFrame, &QTimer::timeout, this, [this] { Flush(); });
    connect(FMerge, &QCheckBox::toggled, this, [this] { MergingChanged(); });
    connect(FGap, &QSpinBox::valueChanged, this, [this] { MergingChanged(); });
    connect(FSave, &QPushButton::clicked, this, [this] { SaveAsText(); });
    connect(clear, &QPushButton::clicked, this, [this] {
        FStore.Clear();
        // Flushing at once removes the cleared rows from the view without waiting for an event.
        Flush();
    });
}

TTimeLineWindow::~TTimeLineWindow() {
    // Unsubscribing first means no event reaches a half-destroyed window; clearing *FSelf makes a
    // posted export result do nothing.
    Listen(false);
    *FSelf = nullptr;
    // A copy or save under way ends by itself; its result finds the window gone.
    if (FExport.joinable()) FExport.join();
}

// The window subscribes only while shown; hiding it stops the events and flushes what had come in.
void TTimeLineWindow::showEvent(QShowEvent* event) {
    Listen(true);
    QWidget::showEvent(event);
}

void TTimeLineWindow::hideEvent(QHideEvent* event) {
    Listen(false);
    Flush();
    QWidget::hideEvent(event);
}

void TTimeLineWindow::Listen(bool on) {
    // Does nothing when already in the wanted state, so repeated shows never subscribe twice.
    if (on == (FListener != 0)) return;
    if (on) {
        FListener = FSession.Subscribe([this](const TSessionEvent& e) { Take(e); });
    } else {
        FSession.Unsubscribe(FListener);
        FListener = 0;
    }
}

void TTimeLineWindow::Take(const TSessionEvent& event) {
    FStore.Add(event);
    if (!FFrame->isActive()) FFrame->start();
}

void TTimeLineWindow::Flush() {
    FFrame->stop();
    QScrollBar* scroll = FView->verticalScrollBar();
    // Read before syncing: the list follows new rows only when it was already scrolled to the end.
    const bool atEnd = scroll->value() >= scroll->maximum();
    FModel->Sync(FStore);
    if (const uint64_t dropped = FStore.DroppedEvents()) {
        FDropped->setText(QStringLiteral("pominięto %1 wcześniejszych wpisów").arg(dropped));
        FDropped->show();
    } else {
        FDropped->hide();
    }
    if (atEnd) FView->scrollToBottom();
}

void TTimeLineWindow::MergingChanged() {
    // Milliseconds to nanoseconds: 50 ms gives 50,000,000 ns.
    FStore.SetMerging(FMerge->isChecked(), static_cast<int64_t>(FGap->value()) * 1'000'000);
    Flush();
}

// Rows whose entries the store has dropped are skipped.
void TTimeLineWindow::AppendEntries(std::vector<TTimeLineEntry>& out, int first, int last) const {
    for (int row = first; row <= last; ++row) {
        const std::optional<size_t> at = FModel->EntryOf(row);
        if (at) out.push_back(FStore.Entry(*at));
    }
}

void TTimeLineWindow::CopySelection() {
    // Ignored while an export runs, as its actions are disabled then.
    if (Exporting()) return;
    // The selection as row ranges, in the list's order.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& r : FView->selectionModel()->selection())
        if (r.isValid()) ranges.emplace_back(r.top(), r.bottom());
    // Sorted by top row, so with `next` each row is taken once even when ranges overlap: (2,5) and
    // (4,8) give rows 2..5 and then 6..8.
    std::sort(ranges.begin(), ranges.end());
    std::vector<TTimeLineEntry> entries;
    size_t rows = 0;
    for (const auto& [top, bottom] : ranges) rows += static_cast<size_t>(bottom - top + 1);
    entries.reserve(rows);
    int next = 0;  // rows before this are taken already
    for (const auto& [top, bottom] : ranges) {
        const int from = std::max(top, next);
        if (from > bottom) continue;
        AppendEntries(entries, from, bottom);
        next = bottom + 1;
    }
    // An empty path sends the text to the clipboard.
    if (!entries.empty()) Export(std::move(entries), QString(), std::string());
}

void TTimeLineWindow::SaveAsText() {
    if (Exporting() || !FSaveDialog.Execute()) return;
    // What came meanwhile is shown, and saved, too.
    Flush();
    QString head;
    // The note about dropped entries becomes the file's first line.
    if (!FDropped->isHidden()) head = FDropped->text() + u'\n';
    std::vector<TTimeLineEntry> entries;
    entries.reserve(static_cast<size_t>(FModel->rowCount()));
    AppendEntries(entries, 0, FModel->rowCount() - 1);
    Export(std::move(entries), head, FSaveDialog.FileName().toStdString());
}

void TTimeLineWindow::Export(std::vector<TTimeLineEntry> entries, QString head, std::string path) {
    // Both exports stay disabled until Exported, since FExport can hold only one thread. The
    // thread takes its own copy of the entries and the shared FSelf pointer, and nothing else of
    // the window.
    FSave->setEnabled(false);
    FCopy->setEnabled(false);
    FExport = std::thread([self = FSelf, entries = std::move(entries), head = std::move(head),
                           path = std::move(path)]() mutable {
        QString text = std::move(head);
        // A row of 16 bytes is about 100 characters.
        text.reserve(text.size() + static_cast<qsizetype>(entries.size()) * 104);
        TStampCache cache;
        for (const TTimeLineEntry& e : entries) {
            AppendTimeLineText(text, e, &cache);
            text += u'\n';
        }
        std::string error;
        if (!path.empty()) {
            // Not waiting for a reader of a FIFO, which would keep the window
            // from closing: none is an error like any other.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
            int failed = fd < 0 ? errno : 0;
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                const QByteArray bytes = text.toUtf8();
                failed = WriteAll(fd, std::string_view(bytes.constData(), bytes.size()));
                // A failing close is reported only when the write itself succeeded.
                if (::close(fd) != 0 && failed == 0) failed = errno;
            }
            // strerror's buffer is not this thread's own.
            if (failed != 0) error = std::system_category().message(failed);
            // Only the clipboard case carries the text back.
            text.clear();
        }
        // Runs on the user-interface thread; *self is null once the window is destroyed.
        TUiThread::Instance().Post([self, text = std::move(text), path = std::move(path), error = std::move(error)] {
            if (*self) (*self)->Exported(text, path, error);
        });
    });
}

void TTimeLineWindow::Exported(const QString& text, const std::string& path, const std::string& error) {
    // The thread has nothing left to do but end.
    FExport.join();
    FSave->setEnabled(true);
    FCopy->setEnabled(true);
    if (path.empty()) {
        QGuiApplication::clipboard()->setText(text);
    } else if (!error.empty()) {
        Application().ShowException(
            std::make_exception_ptr(Exception("Nie można zapisać osi czasu do pliku " + path + ": " + error)));
    }
}

// Ctrl+T reuses the owner's existing window when there is one, so each owner has at most one time
// line.
void InstallTimeLine(QWidget* owner, TSessionHub& session, QMenu* menu) {
    QAction* action = menu->addAction(QStringLiteral("&Oś czasu"));
    action->setObjectName(QStringLiteral("TimeLineAction"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    QObject::connect(action, &QAction::triggered, owner, [owner, &session] {
        auto* window = owner->findChild<TTimeLineWindow*>(QString(), Qt::FindDirectChildrenOnly);
        if (!window) window = new TTimeLineWindow(owner, session);
        window->show();
        window->raise();
        window->activateWindow();
    });
}
