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

class QCheckBox;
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
    // The rows first..last (inclusive) as text, each with its line break.
    void AppendText(QString& out, int first, int last) const;

private:
    const TTimeLine& FStore;
    uint64_t FFirst = 0;  // the entry number of row 0
    uint64_t FEnd = 0;    // one past the entry number of the last row
    uint64_t FLayout = 0;
};

// One entry as a row's text.
QString TimeLineText(const TTimeLineEntry& entry);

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

    // The selected rows, in their order, one line each: what Ctrl+C puts
    // on the clipboard.
    QString SelectedText() const;
    void CopySelection();
    // All the rows shown, after what came since the last step, one line
    // each; first a line saying how many earlier entries went for room,
    // if any did.
    QString ShownText();
    // "Zapisz jako tekst…": asks for a file (TSaveDialog) and writes
    // ShownText into it, UTF-8; a file it cannot write is an error box.
    void SaveAsText();
    // Writes ShownText into the file; false with the reason when it cannot.
    bool SaveText(const QString& path, QString& error);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Listen(bool on);
    void Take(const TSessionEvent& event);
    void Flush();
    void MergingChanged();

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
    int FListener = 0;
};

// Adds "Oś czasu" to the menu; the action opens the time line of `owner`'s
// session, one window per owner.
void InstallTimeLine(QWidget* owner, TSessionHub& session, QMenu* menu);
