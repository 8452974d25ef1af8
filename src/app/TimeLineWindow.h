#pragma once
// The time line: one window that lists, in the order they happened,
// everything both panels' ports do. It listens to the window's session only
// while it is open; the events go into its store at once and reach the list
// in batches, at most once a frame, so two ports at full rate do not slow
// the panels.

#include "app/Controls.h"
#include "session/SessionEvent.h"
#include "session/TimeLine.h"

#include <QAbstractListModel>
#include <QWidget>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QAction;
class QCheckBox;
class TFindBar;
class QLabel;
class QPushButton;
class QTreeView;
class QMenu;
class QSpinBox;
class QTimer;

// The store's entries as list rows: "12:03:04.123456  A (COM1)  →  48 69  Hi".
// Follows the store in steps (Sync); between steps the rows it announced
// stay valid, those dropped meanwhile show empty.
class TTimeLineModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TTimeLineModel(const TTimeLine& store, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Announces what the store did since the last step.
    void Sync(TTimeLine& store);
    // The store's index of a row's entry; none for a row dropped since the
    // last step.
    std::optional<size_t> EntryOf(int row) const;
    // The entry number (counted from the store's start) of row 0.
    uint64_t FirstNumber() const { return FFirst; }

private:
    const TTimeLine& FStore;
    uint64_t FFirst = 0;  // the entry number of row 0
    uint64_t FEnd = 0;    // one past the entry number of the last row
    uint64_t FLayout = 0;
};

// One entry as a row's text.
QString TimeLineText(const TTimeLineEntry& entry);
// The same appended to `out`; rows in a run may share a cache of the local
// time of their second.
struct TStampCache {
    time_t Second = -1;
    char Clock[16] = {};  // "HH:MM:SS."
};
void AppendTimeLineText(QString& out, const TTimeLineEntry& entry, TStampCache* cache = nullptr);

class TTimeLineWindow : public QWidget {
    Q_OBJECT
public:
    // A window of `owner` (it goes with it) that follows `session`.
    TTimeLineWindow(QWidget* owner, TSessionHub& session);
    ~TTimeLineWindow() override;

    const TTimeLine& Store() const { return FStore; }
    QTreeView* View() const { return FView; }
    QCheckBox* MergeBox() const { return FMerge; }
    QSpinBox* GapBox() const { return FGap; }
    QLabel* DroppedLabel() const { return FDropped; }
    QPushButton* SaveButton() const { return FSave; }

    // Ctrl+C and the list's "Kopiuj": the selected rows, in the list's
    // order, one line each, onto the clipboard.
    void CopySelection();
    // "Zapisz jako tekst…": asks for a file (TSaveDialog) and writes the
    // rows the list shows into it, one line each, UTF-8; first a line
    // saying how many earlier entries went for room, if any did. A file it
    // cannot write is an error box.
    void SaveAsText();
    // Copies and saves format and write on a thread of their own, from a
    // copy of the entries, so that many rows or a slow disk do not hold up
    // the window; one at a time: meanwhile the copy and the save do nothing
    // and the button is disabled. The result comes through the
    // user-interface queue.
    bool Exporting() const { return FExport.joinable(); }

    // Find (Ctrl+F in the list shows the bar): the next row after the
    // current one, or the previous, going round, is selected and scrolled
    // to; false when there is none. Text is matched in the row's text, case
    // aside. Bytes are matched in what one port received, or sent, also
    // across its rows (a match may take several, which are all selected);
    // the port's opening, closing and unplugging end such a run.
    bool FindText(const QString& text, bool forward);
    bool FindBytes(std::string_view bytes, bool forward);
    TFindBar* FindBar() const { return FFind; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Listen(bool on);
    void Take(const TSessionEvent& event);
    // The entries of rows first..last that the store still holds.
    void AppendEntries(std::vector<TTimeLineEntry>& out, int first, int last) const;
    // Starts the thread: `head` and the entries as text onto the
    // clipboard (path empty) or into the file.
    void Export(std::vector<TTimeLineEntry> entries, QString head, std::string path);
    void Exported(const QString& text, const std::string& path, const std::string& error);
    void Flush();
    void MergingChanged();
    // Selects the rows, the first made current and scrolled to.
    void SelectRows(const std::vector<int>& rows);

    TSessionHub& FSession;
    TTimeLine FStore;
    TTimeLineModel* FModel;
    QTreeView* FView;
    QCheckBox* FMerge;
    QSpinBox* FGap;
    QLabel* FDropped;
    QPushButton* FSave;
    QTimer* FFrame;
    TSaveDialog FSaveDialog{this};
    QAction* FCopy = nullptr;
    TFindBar* FFind;
    // The first byte of the last match of FindBytes, as its place (entry
    // number * 16 + index), so that the next search goes on from it while
    // its row is current.
    std::optional<int64_t> FFoundPlace;
    std::thread FExport;
    // Cleared when the window goes: a result still queued then is dropped.
    std::shared_ptr<TTimeLineWindow*> FSelf = std::make_shared<TTimeLineWindow*>(this);
    int FListener = 0;
};

// Adds "Oś czasu" to the menu; the action opens the time line of `owner`'s
// session, one window per owner.
void InstallTimeLine(QWidget* owner, TSessionHub& session, QMenu* menu);
