// The window itself: its controls and start-up, open and close, settings,
// clearing and saving the list, and the transmit-box editing handlers.

#include "window_fixture.h"

#include "app/CommConfigForm.h"
#include "app/PanelTools.h"
#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "platform/system/Application.h"
#include "platform/ports/CommConfigDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTreeView>

#include <fstream>

#include <unistd.h>

namespace {

// Gives the visible text for the widget kinds the table names. Any other kind gives an empty
// string, and that fails the comparison against any non-empty caption.
QString Caption(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return {};
}

TEST_F(WindowTest, ControlsCaptionsAndStartState) {
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Zelvik v.1.4"));
    EXPECT_EQ(Application().Title(), "Zelvik v.1.4.");
    EXPECT_EQ(Form->ClientArea()->minimumSize(), QSize(683, 529));
    EXPECT_EQ(Form->ClientArea()->maximumSize(), QSize(683, 529));
    // The menu bar sits above the client area; the window grows by it.
    const int bar = Form->MenuBar()->height();
    EXPECT_GT(bar, 0);
    EXPECT_EQ(Form->ClientArea()->geometry(), QRect(0, bar, 683, 529));
    EXPECT_EQ(Form->minimumSize(), QSize(683, 529 + bar));
    EXPECT_EQ(Form->maximumSize(), QSize(683, 529 + bar));
    EXPECT_EQ(Form->SessionMenu()->title(), QStringLiteral("&Sesja"));
    EXPECT_EQ(Form->PortsMenu()->title(), QStringLiteral("&Porty"));
    EXPECT_EQ(Form->SessionMenu()->accessibleName(), QStringLiteral("Sesja"));
    // Then each panel's conveniences (panel_tools_test.cpp).
    EXPECT_EQ(Form->MenuBar()->actions(),
              (QList<QAction*>{Form->SessionMenu()->menuAction(), Form->PortsMenu()->menuAction(),
                               Form->Tools(TPanelId::A).Menu()->menuAction(),
                               Form->Tools(TPanelId::B).Menu()->menuAction()}));
    // "Porty": the bridge's actions, then each panel's reconnect and share,
    // all off.
    QStringList ports;
    // Separators are listed as "-", so the order check below covers where they sit. Every other
    // action must be checkable and start unchecked.
    for (QAction* a : Form->PortsMenu()->actions()) {
        ports << (a->isSeparator() ? QStringLiteral("-") : a->text());
        EXPECT_EQ(a->isCheckable(), !a->isSeparator()) << a->text().toStdString();
        EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    }
    EXPECT_EQ(ports, (QStringList{QStringLiteral("&Most A ↔ B"), QStringLiteral("&Linie modemowe przez most"),
                                  QStringLiteral("-"), QStringLiteral("Ponowne łączenie &A"),
                                  QStringLiteral("Ponowne łączenie &B"), QStringLiteral("-"),
                                  QStringLiteral("Udostępnij port A…"), QStringLiteral("Udostępnij port B…")}));

    // Both panels, name by name: A's name, B's name, caption or text.
    const char* const table[][3] = {
        {"GroupBox5", "GroupBox2", "| Dane odbierane |"},
        {"GroupBox6", "GroupBox3", "| Dane wysyłane |"},
        {"Label4", "Label3", "Port nr:"},
        {"Button1", "Button2", "Otwórz"},
        {"Zamknij", "Button5", "Zamknij"},
        {"Button14", "Button15", "Ustawienia"},
        {"Kasuj", "Button4", "Wyczyść"},
        {"Zapisz", "Button3", "Zapisz"},
        {"TOLOG1", "TOLOG2", "Zapisuj"},
        {"NOSCR1", "NOSCR2", "Nie wyświetlaj"},
        {"Button20", "Button21", "CR"},
        {"Button22", "Button23", "ASC:"},
        {"Edit1", "Edit2", "254"},
        {"Button10", "Button13", "Xon"},
        {"Button11", "Button12", "Xoff"},
        {"Button6", "Button9", "Wyślij"},
        {"Button7", "Button8", "Wyczyść"},
        {"Button16", "Button18", "RTS"},
        {"Button17", "Button19", "DTR"},
        {"Cen1", "Cen2", "Wysyłaj w cyklu"},
        {"ls1", "Ls2", "Losowo:"},
        {"Label1", "Label2", "Czas (ms):"},
        {"Cykl1", "Cykl2", "7000"},
        {"Los1", "Los2", "9"},
        {"Label5", "Label6", "znaków od końca"},
    };
    // Each name is looked up anywhere under the window, so a name must be unique among its
    // children for the right widget to come back. Any checkbox in the table must also start
    // unchecked.
    for (const auto& row : table) {
        for (int panel = 0; panel < 2; ++panel) {
            auto* w = Form->findChild<QWidget*>(QString::fromLatin1(row[panel]));
            ASSERT_NE(w, nullptr) << row[panel];
            EXPECT_EQ(Caption(w), QString::fromUtf8(row[2])) << row[panel];
            if (auto* box = qobject_cast<QCheckBox*>(w)) {
                EXPECT_FALSE(box->isChecked()) << row[panel];
            }
        }
    }
    EXPECT_EQ(Form->PanelA().pnum->text(), QStringLiteral("1"));
    EXPECT_EQ(Form->PanelB().pnum->text(), QStringLiteral("2"));
    EXPECT_EQ(Form->PanelA().Panel->title(), QStringLiteral("| Testowany port A |"));
    EXPECT_EQ(Form->PanelB().Panel->title(), QStringLiteral("| Testowany port B |"));
    // These widgets have no caption to compare; they are only required to exist.
    for (const char* name : {"LOG1", "LOG2", "SEND1", "SEND2", "Shape1", "Shape2", "Shape3", "Shape4"})
        EXPECT_NE(Form->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;

    // Panel A above panel B, the boxes and indicators at their sizes.
    EXPECT_EQ(Form->PanelA().Panel->geometry(), QRect(0, 0, 681, 261));
    EXPECT_EQ(Form->PanelB().Panel->geometry(), QRect(0, 261, 681, 260));
    EXPECT_EQ(Form->PanelA().Received->size(), QSize(438, 240));
    EXPECT_EQ(Form->PanelB().Sent->size(), QSize(225, 112));
    EXPECT_EQ(Form->PanelB().DtrShape->size(), QSize(17, 17));
    EXPECT_EQ(Form->PanelA().RtsShape->BrushColor(), QColor(Qt::white));

    // Fonts: 11 px for the window, 8 px fixed pitch for the lists (the
    // bitmap face's cells, one width for every character), 9 px for
    // "Ustawienia".
    EXPECT_EQ(Form->font().pixelSize(), 11);
    EXPECT_EQ(Form->PanelB().LOG->CellSize().height(), 8);
    EXPECT_EQ(Form->PanelA().LOG->CellSize(), QSize(5, 8));
    EXPECT_EQ(Form->PanelB().Settings->font().pixelSize(), 9);

    EXPECT_EQ(Form->PanelA().SEND->Text(), "");
    EXPECT_EQ(Form->PanelB().SEND->Text(), "\r\n");
    // Keyboard focus starts on panel A's open button, so Enter or Space opens port A first.
    EXPECT_EQ(Form->focusWidget(), Form->PanelA().Open);
    EXPECT_FALSE(Form->Timer1->Enabled());
    EXPECT_EQ(SendIndex1, 0);

    // The ports as stored with the window, closed.
    for (TAfComPort* port : {Form->Port1, Form->Port2}) {
        // Both ports must start closed, at 9600, with both modem lines down and the stored buffer
        // size and options. The DCB flags are compared as a raw word.
        EXPECT_FALSE(port->GetActive());
        EXPECT_EQ(port->BaudRate(), br9600);
        EXPECT_FALSE(port->DTR());
        EXPECT_FALSE(port->RTS());
        EXPECT_EQ(port->InBufSize(), 16384);
        EXPECT_EQ(port->Options(), TAfComOptions({coIgnoreXOff}));
        EXPECT_EQ(port->GetDCB().Flags, 0x0081u);
    }
    EXPECT_EQ(Form->Port1->ComNumber(), 1);
    EXPECT_EQ(Form->Port2->ComNumber(), 2);
    EXPECT_EQ(Form->Port1->Name(), "Port1");
}

TEST_F(WindowTest, OpenAndClose) {
    // Opening panel A must leave panel B's controls alone. Open is greyed out while the port is
    // active and enabled again after Close.
    Form->PanelA().Open->click();
    ASSERT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_TRUE(Form->Port1->GetActive());
    EXPECT_FALSE(Form->PanelA().Open->isEnabled());
    EXPECT_TRUE(Form->PanelB().Open->isEnabled()) << "panel B is untouched";
    Form->PanelA().Close->click();
    EXPECT_FALSE(Form->Port1->GetActive());
    EXPECT_TRUE(Form->PanelA().Open->isEnabled());
    // A second Close on a port that is already closed shows no error box and leaves Open enabled.
    Form->PanelA().Close->click();
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(Form->PanelA().Open->isEnabled());

    // Only the low 16 bits of the number count: 65537 is COM1.
    Form->PanelA().pnum->setText(QStringLiteral("65537"));
    Form->PanelA().Open->click();
    EXPECT_TRUE(Form->Port1->GetActive());
    // 65537 is 0x10001, whose low 16 bits are 1.
    EXPECT_EQ(Form->Port1->ComNumber(), 1);
    Form->PanelA().Close->click();
}

TEST_F(WindowTest, OpenFailures) {
    // COM9 is pointed at a path inside the fresh folder that does not exist. The case table
    // expects this to be reported as an invalid port number.
    setenv("ZELVIK_COM9", (Dir->Path() + "/no-such-tty").c_str(), 1);
    const struct {
        const char* Number;
        const char* Error;
    } cases[] = {
        {"abc", "'abc' is not a valid integer value."},
        {"", "'' is not a valid integer value."},
        {"0", "Invalid port number (COM0)"},
        {"9", "Invalid port number (COM9)"},
        {"1", "Can't open device COM1"},  // held by panel A
    };
    // Panel A holds COM1 for the whole loop, so the "1" case meets a busy device.
    Form->PanelA().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive());
    for (const auto& c : cases) {
        testcommon::ClearShownErrors();
        Form->PanelB().pnum->setText(QString::fromLatin1(c.Number));
        Form->PanelB().Open->click();
        ASSERT_EQ(Errors().size(), 1u) << c.Number;
        // rfind with position 0 tests for a prefix, so the error text may go on after the expected
        // words.
        EXPECT_EQ(Errors()[0].rfind(c.Error, 0), 0u) << Errors()[0];
        EXPECT_FALSE(Form->Port2->GetActive());
        EXPECT_TRUE(Form->PanelB().Open->isEnabled());
    }
    // None of the failed opens may leave the hourglass cursor behind.
    EXPECT_EQ(Application().Cursor(), TCursor::crDefault);
    EXPECT_TRUE(Form->Port1->GetActive());
    unsetenv("ZELVIK_COM9");
}

TEST_F(WindowTest, SettingsDialogOpensOnThePortsOwnSettings) {
    TQtCommConfigDialog dialog;
    // The window uses this dialog for every Settings click until it is reset to null below, so
    // later tests do not inherit it.
    SetCommConfigDialog(&dialog);
    // The number typed is not used before "Otwórz": the dialog is for COM1.
    Form->PanelA().pnum->setText(QStringLiteral("5"));
    QString title, shownRate;
    QFont font;
    // A zero-time shot runs inside the modal loop that the click below starts. The click returns
    // only after the form closes, so the lambda's results are ready when the checks run.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TCommConfigForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        title = form->windowTitle();
        shownRate = form->BaudRateBox()->currentText();
        font = form->font();
        form->BaudRateBox()->setEditText(QStringLiteral("19200"));
        // Index 2 is the third parity item, which the port must then report as paEven.
        form->ParityBox()->setCurrentIndex(2);
        form->OkButton()->click();
    });
    Form->PanelA().Settings->click();
    SetCommConfigDialog(nullptr);
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(title.contains(QStringLiteral("COM1"))) << title.toStdString();
    EXPECT_EQ(shownRate, QStringLiteral("9600"));
    EXPECT_EQ(font.toString(), Form->font().toString()) << "the dialog uses the window's font";
    EXPECT_EQ(Form->Port1->BaudRate(), br19200);
    EXPECT_EQ(Form->Port1->Parity(), paEven);
    // Only port 1's settings may change; port 2 keeps its stored rate.
    EXPECT_EQ(Form->Port2->BaudRate(), br9600);
}

// A port on a pseudo-terminal left with 4 data bits, which it refused: the
// dialog offers only what the device takes, and confirming it mends the
// port's settings, so the next open works.
TEST_F(WindowTest, SettingsDialogOnAPseudoTerminalMendsARefusedSetting) {
    // A real pseudo-terminal rather than the cable, so the device's own limits apply.
    const testcommon::TPtyPair pty({.KeepSlave = false});
    setenv("ZELVIK_COM9", pty.SlavePath().c_str(), 1);
    Form->PanelA().pnum->setText(QStringLiteral("9"));
    Form->PanelA().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
    // The port refuses 4 data bits with an exception but still records them. That leaves a setting
    // the next open would fail on.
    EXPECT_THROW(Form->Port1->SetDatabits(db4), Exception);
    EXPECT_EQ(Form->Port1->Databits(), db4);

    TQtCommConfigDialog dialog;
    SetCommConfigDialog(&dialog);
    QStringList dataBits, parities;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TCommConfigForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        for (int i = 0; i < form->DataBitsBox()->count(); ++i)
            dataBits << form->DataBitsBox()->itemText(i);
        for (int i = 0; i < form->ParityBox()->count(); ++i)
            parities << form->ParityBox()->itemText(i);
        // OK is pressed without touching anything. The form has already replaced the refused 4
        // with the one value it offers.
        form->OkButton()->click();
    });
    Form->PanelA().Settings->click();
    SetCommConfigDialog(nullptr);
    EXPECT_EQ(dataBits, QStringList{QStringLiteral("8")});
    EXPECT_EQ(parities, QStringList{QStringLiteral("Brak")});
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(Form->Port1->Databits(), db8);

    // Closing and reopening proves that the mended setting is the one the device now gets.
    Form->PanelA().Close->click();
    Form->PanelA().Open->click();
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_TRUE(Form->Port1->GetActive());
    Form->PanelA().Close->click();
    unsetenv("ZELVIK_COM9");
}

TEST_F(WindowTest, ClearAndSaveTheList) {
    // Bytes above 0x7F and control bytes are included to show that saving writes the list's bytes
    // unchanged.
    Form->PanelA().LOG->SetText("one\r\ntwo\xb9\x01\r\n");
    std::vector<QString> offered;
    QString chosen = QString::fromStdString(Dir->File("dump.txt"));
    // The runner stands in for the file dialog. It receives the name offered, may change it, and
    // returns whether the user confirmed.
    TSaveDialog::SetRunner([&](QString& name) {
        offered.push_back(name);
        name = chosen;
        return true;
    });
    Form->PanelA().Save->click();
    EXPECT_EQ(ReadFileBytes(Dir->File("dump.txt")), "one\r\ntwo\xb9\x01\r\n");

    // The shared dialog offers the last name again; the file is replaced.
    Form->PanelB().Save->click();
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1], chosen);
    // Panel B's list is empty, so the same file is replaced with nothing.
    EXPECT_EQ(ReadFileBytes(Dir->File("dump.txt")), "");

    // A cancelled dialog writes nothing, so the file keeps its empty content even though panel B
    // now has text.
    TSaveDialog::SetRunner([](QString&) { return false; });
    Form->PanelB().LOG->SetText("x");
    Form->PanelB().Save->click();
    EXPECT_EQ(ReadFileBytes(Dir->File("dump.txt")), "");

    // The folder does not exist, so creating the file fails. This must give exactly one error box
    // and leave the list as it was.
    chosen = QString::fromStdString(Dir->File("missing/dump.txt"));
    TSaveDialog::SetRunner([&](QString& name) {
        name = chosen;
        return true;
    });
    Form->PanelA().Save->click();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("Cannot create file \"" + chosen.toStdString() + "\". ", 0), 0u)
        << Errors()[0];
    EXPECT_EQ(Form->PanelA().LOG->Text(), "one\r\ntwo\xb9\x01\r\n");

    Form->PanelA().ClearLog->click();
    EXPECT_EQ(Form->PanelA().LOG->Text(), "");
    EXPECT_EQ(Form->PanelB().LOG->Text(), "x");
    // A double click on the list's viewport clears that list, the same as the clear button, and
    // touches no other panel.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form->PanelB().LOG->viewport(), &dbl);
    EXPECT_EQ(Form->PanelB().LOG->Text(), "");
}

// Every column of the file list as wide as its entries and its heading,
// and all of them in view.
bool ColumnsShow(const QTreeView* view) {
    // Returns false while the helper thread has not yet filled any rows, so the polling caller
    // keeps waiting.
    const QHeaderView* header = view->header();
    if (view->model()->rowCount(view->rootIndex()) == 0) return false;
    // (Public in the base class only.)
    const QAbstractItemView* items = view;
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        // A column is too narrow if either its content or its heading wants more than the
        // section's current width.
        if (std::max(items->sizeHintForColumn(i), header->sectionSizeHint(i)) > header->sectionSize(i))
            return false;
    }
    // The visible sections together must fit the viewport, so no column is scrolled out of view.
    return header->length() <= view->viewport()->width();
}

TEST_F(WindowTest, TheSaveDialogSpeaksPolishAndShowsItsColumns) {
    // The dialog keeps its state (folder, columns, view) in the toolkit's
    // settings: start from none, not from what an earlier run left.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Dir->Path()));
    // The folder gets one entry with a long name and 20000 bytes, so the columns have real content
    // to fit.
    std::ofstream(Dir->File("zrzut portu A.txt")) << std::string(20000, 'x');
    QString title;
    QStringList texts;
    bool columnsShow = false, detailed = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // When the active modal widget is not a file dialog, every top-level dialog is rejected.
        // This lets the click return instead of blocking the test forever.
        if (!dialog) {
            ADD_FAILURE() << "no file dialog";
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            return;
        }
        title = dialog->windowTitle();
        for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
        for (const QPushButton* button : dialog->findChildren<QPushButton*>()) texts << button->text();
        const auto* view = dialog->findChild<QTreeView*>();
        detailed = view && view->isVisible();
        // The list fills in from a helper thread.
        columnsShow = detailed && WaitUntil([&] { return ColumnsShow(view); });
        dialog->reject();
    });
    Form->PanelA().Save->click();
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(title, QStringLiteral("Zachowaj jako"));
    for (const char* text : {"Szukaj w:", "Nazwa &pliku:", "Pliki rodzaju:", "&Zachowaj", "Anuluj"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << " in " << texts.join(u'|').toStdString();
    EXPECT_TRUE(detailed);
    EXPECT_TRUE(columnsShow);
}

// The accessible name of a widget, and that of the outermost group box
// around it.
struct TAccessibleName {
    QString Name, Panel;
};

// The walk goes all the way to the top. Each grouping it passes overwrites Panel, so the outermost
// group box's name is the one kept.
TAccessibleName AccessibleName(QWidget* w) {
    TAccessibleName out;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    // With no accessibility interface, both names stay empty and the comparisons in the test fail.
    if (!a) return out;
    out.Name = a->text(QAccessible::Name);
    for (QAccessibleInterface* up = a->parent(); up; up = up->parent())
        if (up->role() == QAccessible::Grouping) out.Panel = up->text(QAccessible::Name);
    return out;
}

TEST_F(WindowTest, AccessibleNamesComeFromLabelsAndGroupBoxes) {
    const struct {
        QWidget* A;
        QWidget* B;
        const char* Name;
    } table[] = {
        {Form->PanelA().pnum, Form->PanelB().pnum, "Port nr:"},
        {Form->PanelA().Code, Form->PanelB().Code, "ASC:"},
        {Form->PanelA().Cykl, Form->PanelB().Cykl, "Czas (ms):"},
        {Form->PanelA().Los, Form->PanelB().Los, "znaków od końca"},
        {Form->PanelA().LOG, Form->PanelB().LOG, "| Dane odbierane |"},
        {Form->PanelA().SEND, Form->PanelB().SEND, "| Dane wysyłane |"},
    };
    for (const auto& row : table) {
        for (QWidget* w : {row.A, row.B}) {
            const TAccessibleName got = AccessibleName(w);
            EXPECT_EQ(got.Name, QString::fromUtf8(row.Name)) << w->objectName().toStdString();
            // Each widget must belong to its own panel's outer group box, whose title names the
            // port.
            EXPECT_EQ(got.Panel, w == row.A ? QStringLiteral("| Testowany port A |")
                                            : QStringLiteral("| Testowany port B |"))
                << w->objectName().toStdString();
        }
    }
}

// Mouse and keyboard click the box; an accessibility tool toggles it.
enum class TToggle { Mouse, Keyboard, Accessible };

void Toggle(QCheckBox* box, TToggle how) {
    switch (how) {
    case TToggle::Mouse: {
        // Pressed at x 6, halfway down, so the click falls on the box's indicator at its left edge
        // rather than past its text.
        const QPointF at(6, box->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, box->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, box->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &press);
        QCoreApplication::sendEvent(box, &release);
        break;
    }
    case TToggle::Keyboard: {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(box, &press);
        QCoreApplication::sendEvent(box, &release);
        break;
    }
    case TToggle::Accessible: {
        // A failed ASSERT here returns only from Toggle. Callers therefore wrap each call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(box)->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        break;
    }
    }
}

TEST_F(WindowTest, CyclicSenderFollowsItsBoxHoweverItIsToggled) {
    const std::vector<std::string> badPeriod{"'1s' is not a valid integer value."};
    for (TToggle how : {TToggle::Mouse, TToggle::Keyboard, TToggle::Accessible}) {
        // The trace shows 0, 1 or 2 for mouse, keyboard or accessibility, so a failure names the
        // way the box was toggled.
        SCOPED_TRACE(static_cast<int>(how));
        testcommon::ClearShownErrors();
        Form->PanelA().Cykl->setText(QStringLiteral("250"));
        ASSERT_NO_FATAL_FAILURE(Toggle(Form->PanelA().Cen, how));
        EXPECT_TRUE(Form->PanelA().Cen->isChecked());
        EXPECT_TRUE(Form->Timer1->Running());
        // The period comes from the Cykl text at the moment the box is switched on.
        EXPECT_EQ(Form->Timer1->Interval(), 250u);

        // A bad period: the error box, and the sender as it was, on while
        // the box goes off, off while the box goes on.
        Form->PanelA().Cykl->setText(QStringLiteral("1s"));
        ASSERT_NO_FATAL_FAILURE(Toggle(Form->PanelA().Cen, how));
        EXPECT_FALSE(Form->PanelA().Cen->isChecked());
        EXPECT_TRUE(Form->Timer1->Running());
        EXPECT_EQ(Errors(), badPeriod);
        Form->PanelA().Cykl->setText(QStringLiteral("250"));
        ASSERT_NO_FATAL_FAILURE(Toggle(Form->PanelA().Cen, how));
        // With a valid period, one toggle turns the box and timer on and the second turns both
        // off. That way the next bad-period step starts from a stopped sender.
        ASSERT_NO_FATAL_FAILURE(Toggle(Form->PanelA().Cen, how));
        EXPECT_FALSE(Form->Timer1->Enabled());
        Form->PanelA().Cykl->setText(QStringLiteral("1s"));
        ASSERT_NO_FATAL_FAILURE(Toggle(Form->PanelA().Cen, how));
        EXPECT_TRUE(Form->PanelA().Cen->isChecked());
        EXPECT_FALSE(Form->Timer1->Enabled());
        // Errors are cleared only once per toggling method, so both bad-period boxes of this round
        // are listed.
        EXPECT_EQ(Errors(), std::vector<std::string>(2, badPeriod[0]));

        Form->PanelA().Cykl->setText(QStringLiteral("250"));
        // The round ends with the box unchecked and the timer off, the state the next toggling
        // method expects to start from.
        ASSERT_NO_FATAL_FAILURE(Toggle(Form->PanelA().Cen, how));
        EXPECT_FALSE(Form->PanelA().Cen->isChecked());
        EXPECT_FALSE(Form->Timer1->Enabled());
    }
    EXPECT_FALSE(Form->Timer2->Enabled()) << "panel B is untouched";
}

TEST_F(WindowTest, EditingTheTransmitBox) {
    // "CR" appends one byte that stays on its line.
    Form->PanelA().SEND->SetText("AB");
    Form->PanelA().CR->click();
    EXPECT_EQ(Form->PanelA().SEND->Text(), "AB\r");
    // A lone CR does not end a row; only CR followed by LF does.
    EXPECT_EQ(Form->PanelA().SEND->RowCount(), 1);

    // "ASC:" appends the low 8 bits of the code; a code that is not a
    // number, and the NUL byte, change nothing and say nothing.
    const struct {
        const char* Code;
        std::string Appended;
    } cases[] = {{"254", "\xfe"}, {"65", "A"}, {"-1", "\xff"}, {"$0A", "\n"},
                 {"abc", ""},     {"256", ""}, {"0", ""},      {"", ""}};
    for (const auto& c : cases) {
        Form->PanelB().SEND->SetText("x");
        Form->PanelB().Code->setText(QString::fromLatin1(c.Code));
        Form->PanelB().Asc->click();
        EXPECT_EQ(Form->PanelB().SEND->Text(), "x" + c.Appended) << c.Code;
    }
    // CR then LF make a line break.
    Form->PanelB().SEND->SetText("x\r");
    Form->PanelB().Code->setText(QStringLiteral("10"));
    Form->PanelB().Asc->click();
    // The LF joins the CR before it into one line break. A break at the end of the text adds no
    // row, so the count stays at 1.
    EXPECT_EQ(Form->PanelB().SEND->RowCount(), 1);
    EXPECT_EQ(Form->PanelB().SEND->Text(), "x\r\n");
    EXPECT_TRUE(Errors().empty());

    Form->PanelB().ClearSend->click();
    EXPECT_EQ(Form->PanelB().SEND->Text(), "");
    Form->PanelA().SEND->SetText("y");
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    // A double click on the transmit box's viewport clears it, the same as the clear button does
    // for panel B above.
    QCoreApplication::sendEvent(Form->PanelA().SEND->viewport(), &dbl);
    EXPECT_EQ(Form->PanelA().SEND->Text(), "");
}

}  // namespace
