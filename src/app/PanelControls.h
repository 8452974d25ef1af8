#pragma once
// The controls of one port panel, as the window lays them out.

#include "app/Controls.h"
#include "app/DumpList.h"
#include "app/Memo.h"
#include "app/PanelId.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The controls of one panel, in the order of the window's inventory.
struct TPanelControls {
    QGroupBox* Panel;
    QGroupBox* Received;
    QGroupBox* Sent;
    TDumpList* LOG;
    TMemo* SEND;
    QLabel* PortLabel;
    QLineEdit* pnum;
    QPushButton* Open;
    QPushButton* Close;
    QPushButton* Settings;
    QPushButton* ClearLog;
    QPushButton* Save;
    QCheckBox* TOLOG;
    QCheckBox* NOSCR;
    QPushButton* CR;
    QPushButton* Asc;
    QLineEdit* Code;
    QPushButton* Xon;
    QPushButton* Xoff;
    QPushButton* Send;
    QPushButton* ClearSend;
    QPushButton* Rts;
    QPushButton* Dtr;
    TShape* RtsShape;
    TShape* DtrShape;
    QCheckBox* Cen;
    QCheckBox* Ls;
    QLabel* PeriodLabel;
    QLineEdit* Cykl;
    QLineEdit* Los;
    QLabel* TailLabel;
};

// Makes the controls of panel `id` in the window's client area, in their
// places, with their texts and the object names of the window's inventory
// (Button1, pnum1, ...; panel A above B).
TPanelControls BuildPanelControls(QWidget* client, TPanelId id);
