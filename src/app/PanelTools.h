#pragma once
// The everyday conveniences of one panel, in a menu of their own ("Panel A",
// "Panel B"): the line ending "Wyślij" appends, hex bytes and files sent
// through the panel's port, find in its list, and holding the list's view.
// Also the transmit box's recall of sent texts (Ctrl+Up, Ctrl+Down). All
// are off or unchanged until the user asks; the panel's own controls stay
// as they are.
//
// The window makes one per panel, after the panels, and gives both the
// same two histories (typed text, hex bytes), which outlive them. The
// panel is reached through its hooks (Panel.h), which the destructor
// clears.
//
// The list is held (stops following new lines) while "Wstrzymaj widok" is
// checked or the find bar is open, so that a found match stays selected.
//
// Thread contract: user-interface thread only.

#include "support/HistoryWalk.h"
#include "support/LineEnding.h"

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class TFindBar;
class THexSendDialog;
class TPanel;
class TSendFileDialog;
class TSendHistory;

class TPanelTools : public QObject {
    Q_OBJECT
public:
    TPanelTools(TPanel& panel, QWidget* window, QMenuBar* bar, TSendHistory& textHistory,
                TSendHistory& hexHistory);
    ~TPanelTools() override;

    QMenu* Menu() const { return FMenu; }
    QAction* LineEndingAction(TLineEnding ending) const { return FEndings[static_cast<int>(ending)]; }
    QAction* HoldAction() const { return FHold; }
    TFindBar* FindBar() const { return FFind; }
    // The dialogs, made when first asked for; shown by the menu's actions.
    THexSendDialog* HexDialog();
    TSendFileDialog* FileDialog();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildFindBar();
    void Recall(bool older);
    void UpdateHold();
    static void ShowDialog(QWidget* dialog);

    TPanel& FPanel;
    QWidget* FWindow;
    TSendHistory& FTextHistory;
    TSendHistory& FHexHistory;
    THistoryWalk FWalk;
    QMenu* FMenu = nullptr;
    QAction* FEndings[std::size(kLineEndings)] = {};
    QAction* FHold = nullptr;
    TFindBar* FFind = nullptr;
    // Windows of the form, which frees them before the panels.
    QPointer<THexSendDialog> FHex;
    QPointer<TSendFileDialog> FFile;
};
