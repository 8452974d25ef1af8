/*
 * Gives one panel a menu of its own with a line-ending choice, hex and file send dialogs built on
 * first use, a find bar laid over the list, and a view hold. The constructor hooks the panel so
 * that sent text enters the shared history, Ctrl+Up/Down in the send box walks that history, and
 * read bytes reach the file dialog while it sends. The destructor clears all three hooks. The hold
 * follows both its menu check and the find bar's visibility, the latter through an event filter.
 */
#include "app/PanelTools.h"

#include "app/DumpList.h"
#include "app/FindBar.h"
#include "app/HexSendDialog.h"
#include "app/Memo.h"
#include "app/Panel.h"
#include "app/QtPlatform.h"
#include "app/SendFileDialog.h"
#include "support/SendHistory.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTextCursor>

namespace {
QString Letter(TPanelId id) { return id == TPanelId::A ? QStringLiteral("A") : QStringLiteral("B"); }
}  // namespace

TPanelTools::TPanelTools(TPanel& panel, QWidget* window, QMenuBar* bar, TSendHistory& textHistory,
                         TSendHistory& hexHistory)
    : QObject(window), FPanel(panel), FWindow(window), FTextHistory(textHistory), FHexHistory(hexHistory) {
    // Panel A's tools are named "ToolsA" and its menu title is "Panel &A", so the two panels never
    // share a name.
    setObjectName(QStringLiteral("Tools") + Letter(panel.Id()));
    FMenu = bar->addMenu(QStringLiteral("Panel &") + Letter(panel.Id()));
    BuildMenu();
    BuildFindBar();

    const TPanelControls& c = FPanel.Controls();
    FPanel.OnBoxSent = [this](const std::string& text) {
        FTextHistory.Add(text);
        // Each send resets the walk, so the next recall starts over from the history.
        FWalk.Reset();
    };
    c.SEND->OnRecall = [this](bool older) { Recall(older); };
    // The file's prompt is looked for only while a file is being sent.
    FPanel.OnBytesRead = [this](std::string_view bytes) {
        if (FFile && FFile->Sending()) FFile->Received(bytes);
    };
}

TPanelTools::~TPanelTools() {
    // Cleared so that the panel, which may outlive these tools, never calls into a freed object.
    FPanel.OnBoxSent = nullptr;
    FPanel.OnBytesRead = nullptr;
    FPanel.Controls().SEND->OnRecall = nullptr;
}

void TPanelTools::BuildMenu() {
    // The title without its '&' ("Panel A") serves as both the accessible name and the object name
    // of the menu's action.
    const QString name = FMenu->title().remove(u'&');
    FMenu->setAccessibleName(name);
    FMenu->menuAction()->setObjectName(name);

    QMenu* endings = FMenu->addMenu(QStringLiteral("Zakończenie &linii"));
    endings->setAccessibleName(QStringLiteral("Zakończenie linii"));
    auto* group = new QActionGroup(endings);
    // Each choice's mnemonic is a letter of its own within the submenu.
    static const char* const kMnemonic[] = {"&brak", "&CR", "&LF", "C&R LF"};
    for (const TLineEndingChoice& choice : kLineEndings) {
        // The enum value indexes both kMnemonic and FEndings; the group makes the choices
        // exclusive, and None starts checked.
        const int row = static_cast<int>(choice.Ending);
        QAction* a = endings->addAction(QString::fromUtf8(kMnemonic[row]));
        a->setCheckable(true);
        a->setChecked(choice.Ending == TLineEnding::None);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, ending = choice.Ending] { FPanel.SetLineEnding(ending); });
        FEndings[row] = a;
    }

    connect(FMenu->addAction(QStringLiteral("Wyślij &szesnastkowo…")), &QAction::triggered, this,
            [this] { ShowDialog(HexDialog()); });
    connect(FMenu->addAction(QStringLiteral("Wyślij &plik…")), &QAction::triggered, this,
            [this] { ShowDialog(FileDialog()); });
    connect(FMenu->addAction(QStringLiteral("&Znajdź…")), &QAction::triggered, this, [this] { FFind->Open(); });
    FHold = FMenu->addAction(QStringLiteral("&Wstrzymaj widok"));
    FHold->setCheckable(true);
    connect(FHold, &QAction::toggled, this, [this] { UpdateHold(); });
}

void TPanelTools::BuildFindBar() {
    // Hidden until asked for, over the bottom rows of the list, so that the
    // panel's own layout stays as it is.
    TDumpList* list = FPanel.Controls().LOG;
    // Parented beside the list and sized over its bottom rows: for a list whose top is 10 and
    // height 200 (bottom 209), a bar 24 high lands at y 186 and covers rows 186 to 209.
    FFind = new TFindBar(list->parentWidget());
    FFind->setObjectName(QStringLiteral("FindBar") + Letter(FPanel.Id()));
    FFind->setAutoFillBackground(true);
    const int height = FFind->sizeHint().height();
    const QRect at = list->geometry();
    FFind->setGeometry(at.left(), at.bottom() + 1 - height, at.width(), height);
    FFind->Attach(list);
    FFind->OnFind = [list](const TFindRequest& r) {
        return r.Hex ? list->FindBytes(r.Bytes, r.Forward) : list->FindText(r.Text, r.Forward);
    };
    // The filter lets a show or hide of the bar update the hold.
    FFind->installEventFilter(this);
}

bool TPanelTools::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FFind && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) UpdateHold();
    return QObject::eventFilter(watched, event);
}

void TPanelTools::UpdateHold() {
    // The list stops following new lines while the hold is checked or the bar is visible, so a
    // found match stays in view.
    const bool held = FHold->isChecked() || !FFind->isHidden();
    FPanel.Controls().LOG->SetFollow(!held);
}

void TPanelTools::Recall(bool older) {
    TMemo* box = FPanel.Controls().SEND;
    const auto entry = older ? FWalk.Older(FTextHistory.Entries(), box->Text()) : FWalk.Newer(FTextHistory.Entries());
    // With no older or newer entry, the box keeps its text.
    if (!entry) return;
    box->SetText(*entry);
    box->moveCursor(QTextCursor::End);
}

THexSendDialog* TPanelTools::HexDialog() {
    // Built once; the QPointer turns null if the form frees the dialog, and a new one is then
    // built.
    if (!FHex) {
        FHex = new THexSendDialog(FWindow, QStringLiteral("Wyślij szesnastkowo — panel ") + Letter(FPanel.Id()),
                                  FHexHistory, [this](std::string bytes) { FPanel.Send(std::move(bytes)); });
        FHex->setObjectName(QStringLiteral("HexSend") + Letter(FPanel.Id()));
    }
    // The other panel's sends may have added to the shared history.
    FHex->Reload();
    return FHex;
}

TSendFileDialog* TPanelTools::FileDialog() {
    if (!FFile) {
        // The file dialog sends through SendSome and hands back its result.
        FFile = new TSendFileDialog(FWindow, [this](std::string_view bytes) { return FPanel.SendSome(bytes); });
        FFile->setObjectName(QStringLiteral("SendFile") + Letter(FPanel.Id()));
        FFile->setWindowTitle(QStringLiteral("Wyślij plik — panel ") + Letter(FPanel.Id()));
    }
    return FFile;
}

void TPanelTools::ShowDialog(QWidget* dialog) {
    // Also brings a dialog that is already open to the front and gives it focus.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
