#include "app/CommConfigForm.h"
#include "app/Controls.h"
#include "app/DumpList.h"
#include "app/Memo.h"
#include "app/QtPlatform.h"
#include "platform/system/Application.h"
#include "platform/serial/CommProperties.h"
#include "platform/serial/SerialPortBase.h"
#include "platform/system/Exceptions.h"
#include "platform/system/UiThread.h"
#include "common/ErrorBoxes.h"

#include "app_test_support.h"

#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

QString U(const char16_t* s) { return QString::fromUtf16(s); }

class WidgetsTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
};

void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &press);
}

TEST_F(WidgetsTest, MemoTextLengthAndLines) {
    TDumpList memo(nullptr);
    EXPECT_EQ(memo.Length(), 0);
    memo.SetText("AB\r\nCD\r\n");
    EXPECT_EQ(memo.Text(), "AB\r\nCD\r\n");
    EXPECT_EQ(memo.Length(), 8);

    // Added lines end with CR LF, and start on a line of their own even
    // after text typed without a final line break.
    memo.SetText("typed");
    memo.AddLine("CTS=1");
    memo.AddLine("x\xb9");
    EXPECT_EQ(memo.Text(), "typed\r\nCTS=1\r\nx\xb9\r\n");
    EXPECT_EQ(memo.Length(), static_cast<int>(memo.Text().size()));
}

// Lines added in quick succession reach the view a frame later, but the
// text holds them at once, and clearing or replacing the text drops them
// with the rest.
TEST_F(WidgetsTest, AddedLinesBelongToTheTextAtOnce) {
    TDumpList memo(nullptr);
    memo.AddLine("one");
    memo.AddLine("two");
    memo.AddLines(QStringLiteral("three\nfour\n"));
    EXPECT_EQ(memo.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(memo.Length(), static_cast<int>(memo.Text().size()));
    ASSERT_TRUE(WaitUntil([&] { return memo.ShownLines() == 5; }));
    EXPECT_EQ(memo.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");

    memo.AddLine("five");
    memo.AddLine("six");
    memo.clear();
    EXPECT_EQ(memo.Text(), "");
    EXPECT_EQ(memo.Length(), 0);
    memo.AddLine("seven");
    memo.AddLine("eight");
    memo.SetText("typed");
    EXPECT_EQ(memo.Text(), "typed");
    // The next frame brings the line added now and nothing dropped before.
    memo.AddLine("nine");
    ASSERT_TRUE(WaitUntil([&] { return memo.ShownLines() == 3; }));
    EXPECT_EQ(memo.PlainText(), QStringLiteral("typed\nnine\n"));
    EXPECT_EQ(memo.Text(), "typed\r\nnine\r\n");
}

// What the screen shows of a list fed line by line, frame after frame, with
// only the new lines and the moved slider repainted, is what a full repaint
// of the box draws.
TEST_F(WidgetsTest, ListOnScreenMatchesAFullRepaint) {
    TDumpList memo(nullptr);
    memo.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 8));
    memo.resize(430, 221);
    memo.show();
    ASSERT_TRUE(WaitUntil([&] { return memo.windowHandle() && memo.windowHandle()->isExposed(); }));
    int lines = 0;
    for (int burst = 0; burst < 60; ++burst) {
        QString text;
        for (int k = 0; k <= burst % 5; ++k) text += QStringLiteral("line %1 of burst %2\n").arg(++lines).arg(burst);
        memo.AddLines(text);
        ASSERT_TRUE(WaitUntil([&] { return memo.ShownLines() == lines + 1; }));
    }
    QCoreApplication::processEvents();
    const QImage shown = memo.screen()->grabWindow(memo.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = memo.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), fresh.size());
    EXPECT_TRUE(shown == fresh);
}

TEST_F(WidgetsTest, MemoRowsFollowTheWrap) {
    TMemo memo(nullptr, true);
    memo.resize(120, 200);
    memo.show();
    const struct {
        std::string Text;
        int Rows;
    } cases[] = {{"", 0}, {"\r\n", 1}, {"AB\r\nCD\r\nEF", 3}, {"AB\r\nCD\r\nEF\r\n", 3}, {"\r\n\r\n", 2}};
    for (const auto& c : cases) {
        memo.SetText(c.Text);
        EXPECT_EQ(memo.RowCount(), c.Rows) << c.Text;
    }
    memo.SetText("AB\r\nCD");
    EXPECT_EQ(memo.Row(0), "AB");
    EXPECT_EQ(memo.Row(1), "CD");

    // One text line too long for the width: several rows that together
    // give the line, none holding a line break.
    const std::string longLine(80, 'x');
    memo.SetText(longLine + "\r\nEND");
    const int rows = memo.RowCount();
    ASSERT_GT(rows, 2);
    std::string joined;
    for (int i = 0; i < rows - 1; ++i) joined += memo.Row(i);
    EXPECT_EQ(joined, longLine);
    EXPECT_EQ(memo.Row(rows - 1), "END");
}

TEST_F(WidgetsTest, EnterAndTypedCharacters) {
    TDumpList list(nullptr);
    TMemo box(nullptr, true);
    Key(&list, Qt::Key_Return);
    EXPECT_EQ(list.Text(), "");
    Key(&list, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(list.Text(), "\r\n");
    Key(&box, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    Key(&box, Qt::Key_Return, Qt::ShiftModifier);
    // A character the 8-bit set lacks arrives as "?"; a Polish one as its byte.
    Key(&box, Qt::Key_unknown, Qt::NoModifier, U(u"ñ"));
    Key(&box, Qt::Key_unknown, Qt::NoModifier, U(u"ż"));
    EXPECT_EQ(box.Text(), "a\r\n?\xbf");

    QApplication::clipboard()->setText(U(u"1\n2\r\n3\t"));
    box.clear();
    box.paste();
    EXPECT_EQ(box.Text(), "1\r\n2\r\n3\t");
}

// Ctrl+Up and Ctrl+Down recall sent texts when the panel asks for them;
// Up and Down alone still move between the box's lines.
TEST_F(WidgetsTest, MemoRecallKeys) {
    TMemo box(nullptr, true);
    box.SetText("one\r\ntwo");
    std::vector<bool> asked;
    Key(&box, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_TRUE(asked.empty());
    box.OnRecall = [&](bool older) { asked.push_back(older); };
    box.moveCursor(QTextCursor::End);
    Key(&box, Qt::Key_Up, Qt::ControlModifier);
    Key(&box, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(asked, std::vector<bool>({true, false}));
    Key(&box, Qt::Key_Up);
    EXPECT_EQ(box.textCursor().blockNumber(), 0);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(WidgetsTest, TimerRules) {
    TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    EXPECT_FALSE(timer.Enabled());
    timer.SetInterval(0);
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_FALSE(timer.Running()) << "a period of 0 never ticks";
    timer.SetInterval(20);
    EXPECT_TRUE(timer.Running());
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 2; }));
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
    // A negative period typed by the user is a huge unsigned one: accepted,
    // it simply does not come in practice.
    timer.SetInterval(static_cast<uint32_t>(-1));
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Running());
}

TEST_F(WidgetsTest, ConfigFormShowsAndReturnsEverySetting) {
    TCommConfigForm form(QStringLiteral("COM1"), CommPropertiesOf(TDeviceKind::Cable, 4096), nullptr);
    DCB in{};
    in.DCBlength = 28;
    in.BaudRate = 57600;
    in.ByteSize = 5;
    in.Parity = MARKPARITY;
    in.StopBits = ONE5STOPBITS;
    in.XonChar = 17;
    // RTS/CTS handshake, DTR on, binary, continue on XOFF.
    in.Flags = DCB_FBINARY | DCB_FTXCONTINUEONXOFF | 0x0010 | 0x2004;
    form.LoadDcb(in);
    EXPECT_EQ(form.BaudRateBox()->currentText(), QStringLiteral("57600"));
    EXPECT_EQ(form.DataBitsBox()->currentText(), QStringLiteral("5"));
    EXPECT_EQ(form.ParityBox()->currentText(), QStringLiteral("Znacznik"));
    EXPECT_EQ(form.StopBitsBox()->currentText(), QStringLiteral("1,5"));
    EXPECT_EQ(form.FlowControlBox()->currentIndex(), 2);
    EXPECT_EQ(form.ParityBox()->count(), 5);
    EXPECT_EQ(form.FlowControlBox()->count(), 4);
    // No device takes 4 data bits.
    EXPECT_EQ(form.DataBitsBox()->itemText(0), QStringLiteral("5"));

    form.BaudRateBox()->setEditText(QStringLiteral("31250"));
    form.DataBitsBox()->setCurrentIndex(1);
    form.ParityBox()->setCurrentIndex(4);
    form.StopBitsBox()->setCurrentIndex(2);
    const struct {
        int Flow;
        uint32_t FlowBits;
    } flows[] = {{0, 0x0000}, {1, 0x0300}, {2, 0x2004}, {3, 0x0028}};
    for (const auto& f : flows) {
        form.FlowControlBox()->setCurrentIndex(f.Flow);
        const DCB out = form.StoreDcb();
        EXPECT_EQ(out.BaudRate, 31250u);
        EXPECT_EQ(out.ByteSize, 6);
        EXPECT_EQ(out.Parity, SPACEPARITY);
        EXPECT_EQ(out.StopBits, TWOSTOPBITS);
        EXPECT_EQ(out.XonChar, 17);
        // The flow bits of the chosen kind and no other; a line freed from
        // its handshake is plainly on; the other flags stay.
        const uint32_t flowMask = 0x0004 | 0x0008 | 0x0300 | 0x0030 | 0x3000;
        uint32_t expected = f.FlowBits;
        if (f.Flow != 2) expected |= 0x1000;
        if (f.Flow != 3) expected |= 0x0010;
        EXPECT_EQ(out.Flags & flowMask, expected) << "flow " << f.Flow;
        EXPECT_EQ(out.Flags & ~flowMask, DCB_FBINARY | DCB_FTXCONTINUEONXOFF);
    }

    form.BaudRateBox()->setEditText(QString());
    EXPECT_FALSE(form.OkButton()->isEnabled());
    form.BaudRateBox()->setEditText(QStringLiteral("0"));
    EXPECT_FALSE(form.OkButton()->isEnabled());
}

QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// The items the user can pick now (not greyed out).
QStringList Offered(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        if (box->model()->flags(box->model()->index(i, 0)) & Qt::ItemIsEnabled)
            items << box->itemText(i);
    return items;
}

TEST_F(WidgetsTest, ConfigFormListsOnlyWhatTheDeviceTakes) {
    const QStringList allParities = {QStringLiteral("Brak"), QStringLiteral("Nieparzysta"),
                                     QStringLiteral("Parzysta"), QStringLiteral("Znacznik"),
                                     U(u"Odstęp")};
    const QString none = QStringLiteral("Brak"), xon = QStringLiteral("Xon / Xoff"),
                  rtsCts = U(u"Sprzętowe (RTS/CTS)"), dtrDsr = U(u"Sprzętowe (DTR/DSR)");
    const struct {
        const char* what;
        TDeviceKind kind;
        QStringList dataBits, parities, stopBits, flows;
    } cases[] = {
        {"pseudo-terminal", TDeviceKind::PseudoTerminal, {"8"}, {none}, {"1", "2"}, {none, xon}},
        {"uart", TDeviceKind::Uart, {"5", "6", "7", "8"}, allParities, {"1", "1,5", "2"},
         {none, xon, rtsCts}},
        {"cable", TDeviceKind::Cable, {"5", "6", "7", "8"}, allParities, {"1", "1,5", "2"},
         {none, xon, rtsCts, dtrDsr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TCommConfigForm form(QStringLiteral("COM1"), CommPropertiesOf(c.kind, 4096), nullptr);
        // A block the device refuses: 4 data bits, even parity, 1.5 stop
        // bits, DTR/DSR handshake.
        DCB in = DefaultDcb();
        in.ByteSize = 4;
        in.Parity = EVENPARITY;
        in.StopBits = ONE5STOPBITS;
        in.Flags = DCB_FBINARY | DCB_FOUTXDSRFLOW | (DTR_CONTROL_HANDSHAKE << DCB_FDTRCONTROL_SHIFT);
        form.LoadDcb(in);
        EXPECT_EQ(Items(form.DataBitsBox()), c.dataBits);
        EXPECT_EQ(Items(form.ParityBox()), c.parities);
        EXPECT_EQ(Items(form.StopBitsBox()), c.stopBits);
        EXPECT_EQ(Items(form.FlowControlBox()), c.flows);
        // It shows what the device would take instead, and OK gives that.
        EXPECT_EQ(form.DataBitsBox()->currentText(), QStringLiteral("8"));
        EXPECT_EQ(form.StopBitsBox()->currentText(), QStringLiteral("1"));
        EXPECT_TRUE(form.OkButton()->isEnabled());
        const DCB out = form.StoreDcb();
        EXPECT_TRUE(LineSettingsAllowed(CommPropertiesOf(c.kind, 4096), out));
        EXPECT_EQ(ValidateDcb(out), 0u);
    }
}

TEST_F(WidgetsTest, ConfigFormOffersStopBitsThatFrameWithTheDataBits) {
    TCommConfigForm form(QStringLiteral("COM1"), CommPropertiesOf(TDeviceKind::Uart, 4096), nullptr);
    form.LoadDcb(DefaultDcb());
    QComboBox* data = form.DataBitsBox();
    QComboBox* stop = form.StopBitsBox();
    EXPECT_EQ(Offered(stop), QStringList({"1", "2"}));
    // The keyboard steps over the greyed-out 1.5.
    Key(stop, Qt::Key_Down);
    EXPECT_EQ(stop->currentText(), QStringLiteral("2"));

    // 5 data bits: 1.5 instead of 2, and the choice of 2 becomes 1.5.
    data->setCurrentIndex(data->findText(QStringLiteral("5")));
    EXPECT_EQ(Offered(stop), QStringList({"1", "1,5"}));
    EXPECT_EQ(stop->currentText(), QStringLiteral("1,5"));
    EXPECT_TRUE(form.OkButton()->isEnabled());
    EXPECT_EQ(form.StoreDcb().StopBits, ONE5STOPBITS);
    EXPECT_EQ(form.StoreDcb().ByteSize, 5);

    // Back to 8: 1.5 falls back to 1.
    data->setCurrentIndex(data->findText(QStringLiteral("8")));
    EXPECT_EQ(stop->currentText(), QStringLiteral("1"));
    EXPECT_TRUE(form.OkButton()->isEnabled());

    // Forced onto a greyed-out item, the dialog cannot be confirmed.
    stop->setCurrentIndex(stop->findText(QStringLiteral("1,5")));
    EXPECT_FALSE(form.OkButton()->isEnabled());
}

TEST_F(WidgetsTest, ConfigDialogServiceConfirmsOrCancels) {
    TQtCommConfigDialog dialog;
    COMMCONFIG cfg{};
    cfg.dcb.DCBlength = 28;
    cfg.dcb.BaudRate = 9600;
    cfg.dcb.ByteSize = 8;

    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<TCommConfigForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->BaudRateBox()->setEditText(QStringLiteral("19200"));
        form->reject();
    });
    const COMMPROP cable = CommPropertiesOf(TDeviceKind::Cable, 4096);
    EXPECT_FALSE(dialog.Execute("COM1", nullptr, cable, cfg));
    EXPECT_EQ(cfg.dcb.BaudRate, 9600u);

    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<TCommConfigForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->BaudRateBox()->setEditText(QStringLiteral("19200"));
        form->OkButton()->click();
    });
    EXPECT_TRUE(dialog.Execute("COM1", nullptr, cable, cfg));
    EXPECT_EQ(cfg.dcb.BaudRate, 19200u);
}

TEST_F(WidgetsTest, ErrorBoxAndCursor) {
    TQtApplicationUi ui;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        box->accept();
    });
    ui.ShowErrorBox("Zelvik v.1.4.", "Błąd zapisu.");
    EXPECT_EQ(title, QStringLiteral("Zelvik v.1.4."));
    EXPECT_EQ(text, QStringLiteral("Błąd zapisu."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);

    ui.SetCursor(TCursor::crHourGlass);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ui.SetCursor(TCursor::crHourGlass);
    ui.SetCursor(TCursor::crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WidgetsTest, HandlersRunUnderTheApplicationHandler) {
    testcommon::ClearShownErrors();
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked,
                     Guarded([] { throw Exception("handler failed"); }));
    QObject::connect(&button, &QPushButton::pressed, Guarded([] { Abort(); }));
    button.click();
    const auto shown = testcommon::ShownErrors();
    ASSERT_EQ(shown.size(), 1u) << "the silent abort shows nothing";
    EXPECT_EQ(shown[0].Caption, "Zelvik v.1.4.");
    EXPECT_EQ(shown[0].Text, "handler failed.");
}

TEST_F(WidgetsTest, EventLoopServesTheUserInterfaceQueue) {
    // A worker hands a call over and waits for it: Qt's loop must run it on
    // this thread.
    bool ranHere = false;
    bool delivered = false;
    std::thread worker([&] {
        delivered = TUiThread::Instance().Send([&] { ranHere = TUiThread::Instance().IsUiThread(); },
                                               10000);
    });
    EXPECT_TRUE(WaitUntil([&] { return ranHere; }));
    worker.join();
    EXPECT_TRUE(delivered);
}

}  // namespace
