/*
 * Builds the widgets of one port panel in the window's client area and returns them as a
 * TPanelControls for TPanel to wire to its handlers. The panel's id picks one of two name tables,
 * which supply the object names, the caption, the vertical place and the starting port number;
 * geometry, labels and starting values are shared by both panels. Every control sits in the
 * panel's group box, except the dump list and the transmit box, which sit in group boxes of their
 * own. Last, labels and accessible names are set so that each edit and box can be found by its
 * label or its group's title.
 */
#include "app/PanelControls.h"

#include "app/Controls.h"
#include "app/DumpList.h"
#include "app/Memo.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Used only for the "Ustawienia" button. The families are tried in order, so Liberation Sans
// stands in where Arial is not installed.
QFont SettingsFont() {
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    f.setPixelSize(9);
    return f;
}

// Fits any widget whose constructor takes (text, parent): the group boxes, labels, edits, buttons
// and check boxes below. The name is read as Latin-1, so the tables hold plain ASCII names. The
// parent owns the widget and deletes it.
template <typename W>
W* Make(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* w = new W(text, parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

// The object names of one panel's controls (and its caption, place and port
// number), field by field: the tables below name every field they fill.
struct TPanelNames {
    const char* Panel;
    const char* Caption;
    // Panel A lies at 0 with height 261 and panel B at 261, so B starts where A ends.
    int Top;
    int Height;
    const char* Received;
    const char* Sent;
    const char* LOG;
    const char* SEND;
    const char* PortLabel;
    const char* pnum;
    // The starting text of the port-number edit; OpenPort reads it through EditValue.
    const char* PortNumber;
    const char* Open;
    const char* Close;
    const char* Settings;
    const char* ClearLog;
    const char* Save;
    const char* TOLOG;
    const char* NOSCR;
    const char* CR;
    const char* Asc;
    const char* Code;
    const char* Xon;
    const char* Xoff;
    const char* Send;
    const char* ClearSend;
    const char* Rts;
    const char* Dtr;
    const char* RtsShape;
    const char* DtrShape;
    const char* Cen;
    const char* Ls;
    const char* PeriodLabel;
    const char* Cykl;
    const char* Los;
    const char* TailLabel;
    // What the transmit box starts with.
    const char* SendText;
};

// Designated initializers must follow the struct's field order, so a new field goes into both
// tables at its place.
constexpr TPanelNames kPanelA{
    .Panel = "GroupBox4",
    .Caption = "| Testowany port A |",
    .Top = 0,
    .Height = 261,
    .Received = "GroupBox5",
    .Sent = "GroupBox6",
    .LOG = "LOG1",
    .SEND = "SEND1",
    .PortLabel = "Label4",
    .pnum = "pnum1",
    .PortNumber = "1",
    .Open = "Button1",
    .Close = "Zamknij",
    .Settings = "Button14",
    .ClearLog = "Kasuj",
    .Save = "Zapisz",
    .TOLOG = "TOLOG1",
    .NOSCR = "NOSCR1",
    .CR = "Button20",
    .Asc = "Button22",
    .Code = "Edit1",
    .Xon = "Button10",
    .Xoff = "Button11",
    .Send = "Button6",
    .ClearSend = "Button7",
    .Rts = "Button16",
    .Dtr = "Button17",
    .RtsShape = "Shape1",
    .DtrShape = "Shape2",
    .Cen = "Cen1",
    .Ls = "ls1",
    .PeriodLabel = "Label1",
    .Cykl = "Cykl1",
    .Los = "Los1",
    .TailLabel = "Label5",
    .SendText = "",
};
constexpr TPanelNames kPanelB{
    .Panel = "GroupBox1",
    .Caption = "| Testowany port B |",
    .Top = 261,
    .Height = 260,
    .Received = "GroupBox2",
    .Sent = "GroupBox3",
    .LOG = "LOG2",
    .SEND = "SEND2",
    .PortLabel = "Label3",
    .pnum = "pnum2",
    .PortNumber = "2",
    .Open = "Button2",
    .Close = "Button5",
    .Settings = "Button15",
    .ClearLog = "Button4",
    .Save = "Button3",
    .TOLOG = "TOLOG2",
    .NOSCR = "NOSCR2",
    .CR = "Button21",
    .Asc = "Button23",
    .Code = "Edit2",
    .Xon = "Button13",
    .Xoff = "Button12",
    .Send = "Button9",
    .ClearSend = "Button8",
    .Rts = "Button18",
    .Dtr = "Button19",
    .RtsShape = "Shape3",
    .DtrShape = "Shape4",
    .Cen = "Cen2",
    .Ls = "Ls2",
    .PeriodLabel = "Label2",
    .Cykl = "Cykl2",
    .Los = "Los2",
    .TailLabel = "Label6",
    // Panel B's transmit box starts with one empty line.
    .SendText = "\r\n",
};

}  // namespace

// The returned struct only points at the widgets; ownership stays with their Qt parents, under
// `client`.
TPanelControls BuildPanelControls(QWidget* client, TPanelId id) {
    const TPanelNames& n = id == TPanelId::A ? kPanelA : kPanelB;
    TPanelControls c{};
    c.Panel = Make<QGroupBox>(client, n.Panel, QString::fromUtf8(n.Caption), QRect(0, n.Top, 681, n.Height));

    c.Received = Make<QGroupBox>(c.Panel, n.Received, QStringLiteral("| Dane odbierane |"),
                                 QRect(6, 14, 438, 240));
    // Placed inside the group box's frame, below its title: 4 by 15 within a 438-by-240 box.
    c.LOG = new TDumpList(c.Received);
    c.LOG->setObjectName(QString::fromLatin1(n.LOG));
    c.LOG->setGeometry(4, 15, 430, 221);

    // Rows of controls between the two boxes, top to bottom.
    const int x = 450;
    c.PortLabel = Make<QLabel>(c.Panel, n.PortLabel, QStringLiteral("Port nr:"), QRect(x, 16, 40, 14));
    c.pnum = Make<QLineEdit>(c.Panel, n.pnum, QString::fromLatin1(n.PortNumber), QRect(490, 14, 24, 18));
    c.Open = Make<QPushButton>(c.Panel, n.Open, QStringLiteral("Otwórz"), QRect(516, 14, 50, 18));
    c.Close = Make<QPushButton>(c.Panel, n.Close, QStringLiteral("Zamknij"), QRect(568, 14, 50, 18));
    c.Settings =
        Make<QPushButton>(c.Panel, n.Settings, QStringLiteral("Ustawienia"), QRect(620, 14, 56, 18));
    c.Settings->setFont(SettingsFont());

    c.ClearLog = Make<QPushButton>(c.Panel, n.ClearLog, QStringLiteral("Wyczyść"), QRect(516, 34, 50, 18));
    c.Save = Make<QPushButton>(c.Panel, n.Save, QStringLiteral("Zapisz"), QRect(568, 34, 50, 18));
    c.TOLOG = Make<QCheckBox>(c.Panel, n.TOLOG, QStringLiteral("Zapisuj"), QRect(620, 35, 58, 16));

    c.NOSCR = Make<QCheckBox>(c.Panel, n.NOSCR, QStringLiteral("Nie wyświetlaj"), QRect(x, 53, 110, 16));

    c.CR = Make<QPushButton>(c.Panel, n.CR, QStringLiteral("CR"), QRect(x, 70, 34, 18));
    c.Xon = Make<QPushButton>(c.Panel, n.Xon, QStringLiteral("Xon"), QRect(516, 70, 36, 18));
    c.Send = Make<QPushButton>(c.Panel, n.Send, QStringLiteral("Wyślij"), QRect(554, 70, 52, 18));
    c.Rts = Make<QPushButton>(c.Panel, n.Rts, QStringLiteral("RTS"), QRect(608, 70, 40, 18));
    c.RtsShape = new TShape(c.Panel);
    c.RtsShape->setObjectName(QString::fromLatin1(n.RtsShape));
    c.RtsShape->setGeometry(654, 70, 17, 17);

    c.Asc = Make<QPushButton>(c.Panel, n.Asc, QStringLiteral("ASC:"), QRect(x, 90, 34, 18));
    // AppendCode keeps only the low byte of this value and ignores 0, so 254 appends that one
    // byte.
    c.Code = Make<QLineEdit>(c.Panel, n.Code, QStringLiteral("254"), QRect(486, 90, 28, 18));
    c.Xoff = Make<QPushButton>(c.Panel, n.Xoff, QStringLiteral("Xoff"), QRect(516, 90, 36, 18));
    c.ClearSend = Make<QPushButton>(c.Panel, n.ClearSend, QStringLiteral("Wyczyść"), QRect(554, 90, 52, 18));
    c.Dtr = Make<QPushButton>(c.Panel, n.Dtr, QStringLiteral("DTR"), QRect(608, 90, 40, 18));
    c.DtrShape = new TShape(c.Panel);
    c.DtrShape->setObjectName(QString::fromLatin1(n.DtrShape));
    c.DtrShape->setGeometry(654, 90, 17, 17);

    c.Cen = Make<QCheckBox>(c.Panel, n.Cen, QStringLiteral("Wysyłaj w cyklu"), QRect(x, 109, 100, 16));
    c.Ls = Make<QCheckBox>(c.Panel, n.Ls, QStringLiteral("Losowo:"), QRect(554, 109, 70, 16));

    c.PeriodLabel = Make<QLabel>(c.Panel, n.PeriodLabel, QStringLiteral("Czas (ms):"), QRect(x, 128, 54, 14));
    // The cyclic period in milliseconds, read by CyclicClick and again at each wrap tick. The 9 in
    // Los makes RandomizeTail replace the last 10 characters of each row.
    c.Cykl = Make<QLineEdit>(c.Panel, n.Cykl, QStringLiteral("7000"), QRect(505, 126, 40, 18));
    c.Los = Make<QLineEdit>(c.Panel, n.Los, QStringLiteral("9"), QRect(554, 126, 24, 18));
    c.TailLabel =
        Make<QLabel>(c.Panel, n.TailLabel, QStringLiteral("znaków od końca"), QRect(582, 128, 96, 14));

    c.Sent = Make<QGroupBox>(c.Panel, n.Sent, QStringLiteral("| Dane wysyłane |"), QRect(450, 146, 225, 112));
    // With true, Enter inserts a line break instead of needing Ctrl+Enter.
    c.SEND = new TMemo(c.Sent, true);
    c.SEND->setObjectName(QString::fromLatin1(n.SEND));
    c.SEND->setGeometry(4, 15, 217, 93);
    // SetText is skipped for a text with no characters. Panel B's "\r\n" leaves one line break,
    // which TMemo shows as an empty last line.
    if (*n.SendText) c.SEND->SetText(n.SendText);

    // Screen readers and test automation know an edit by its label (the
    // toolkit would give it the panel's title) and a list or transmit box
    // by its group box; the panel's group box tells A from B.
    c.PortLabel->setBuddy(c.pnum);
    // The code edit has no label of its own, so it takes the "ASC:" button's text.
    c.Code->setAccessibleName(c.Asc->text());
    c.PeriodLabel->setBuddy(c.Cykl);
    c.TailLabel->setBuddy(c.Los);
    // The list and the transmit box are named by their group boxes' titles; the captions of the
    // panels' own group boxes tell A from B.
    c.LOG->setAccessibleName(c.Received->title());
    c.SEND->setAccessibleName(c.Sent->title());
    return c;
}
