// The port list of the port-number edits, under umockdev's test bed: the
// window's COM1 and COM2 are its cable's ends, the built-in cable's ends are
// COM7 and COM8 in the map, an FTDI adapter found on the fake USB bus gets
// COM3, and the test plays the adapter's far side on the pseudo-terminal
// behind its node. Devices come and go, and the map is edited, while the
// window is up, as a user does. A start from the menu, with no mapping and
// no map, reaches the built-in cable.

#include "adapter_window.h"
#include "watchdog.h"

#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "common/TempFolder.h"
#include "app/PortList.h"
#include "platform/system/Application.h"
#include "testbed/Testbed.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCompleter>
#include <QKeyEvent>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const std::string kAdapter = "3 \u2014 FT232R USB UART (FTDI, A10K3XYZ) /dev/ttyUSB0";
const QString kAdapterTip = QStringLiteral("COM3: FT232R USB UART (FTDI, A10K3XYZ) /dev/ttyUSB0");
const QString kNoDevice = QStringLiteral("COM3: brak urządzenia");
const std::string kBuiltInA = "7 \u2014 Wirtualny kabel null-modem, koniec A cable:zelvik:A";
const std::string kBuiltInB = "8 \u2014 Wirtualny kabel null-modem, koniec B cable:zelvik:B";

class PortListTest : public AdapterWindowTest {
protected:
    QLineEdit* Edit() const { return Form->PanelA().pnum; }

    std::vector<std::string> Entries() const {
        std::vector<std::string> texts;
        const QAbstractItemModel* model = Edit()->completer()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts.push_back(model->index(row, 0).data().toString().toStdString());
        return texts;
    }
    bool Listed(const std::string& entry) const {
        const std::vector<std::string> texts = Entries();
        return std::find(texts.begin(), texts.end(), entry) != texts.end();
    }

    // The exchange through the adapter, and no error box on the way.
    void ExpectExchange(const std::string& node) {
        ASSERT_NO_FATAL_FAILURE(AdapterWindowTest::ExpectExchange(node));
        EXPECT_TRUE(Errors().empty()) << Errors().front();
    }
};

void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

TEST_F(PortListTest, ListsTheAdapterAndTheCableEndsAndFillsTheChosenNumber) {
    Form.reset();
    ASSERT_TRUE(Bed.Add(testbed::FtdiAdapter().record)) << Bed.Problem();
    Form = std::make_unique<TForm1>();
    Form->show();
    EXPECT_EQ(Entries(), (std::vector<std::string>{
                             "1 \u2014 Wirtualny kabel null-modem, koniec A cable:" + Cable + ":A",
                             "2 \u2014 Wirtualny kabel null-modem, koniec B cable:" + Cable + ":B",
                             kAdapter,
                             kBuiltInA,
                             kBuiltInB,
                         }));

    // The Down arrow opens the whole list at the edit's own number, wide
    // enough to read; the adapter is two rows below, and Enter takes it.
    QAbstractItemView* popup = Edit()->completer()->popup();
    Form->activateWindow();
    Edit()->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return Edit()->hasFocus(); }));
    Key(Edit(), Qt::Key_Down);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->currentIndex().row(), 0);
    EXPECT_GE(popup->width(), popup->fontMetrics().horizontalAdvance(QString::fromStdString(kAdapter)));
    Key(popup, Qt::Key_Down);
    Key(popup, Qt::Key_Down);
    Key(popup, Qt::Key_Return);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(Edit()->text(), QStringLiteral("3"));
    EXPECT_EQ(Edit()->toolTip(), kAdapterTip);
    EXPECT_EQ(Form->PanelB().pnum->text(), QStringLiteral("2"));
    EXPECT_TRUE(Errors().empty());
}

// What a screen reader gets: while the popup shows, the edit has a list
// child named as the edit, one item per entry, and the entry the arrow keys
// reach is announced. The items go with the popup or with the entries.
struct TAccessibleNote {
    QAccessible::Event type;
    QAccessible::Role role;
    QString name;
};
std::vector<TAccessibleNote> gNotes;

void Note(QAccessibleEvent* event) {
    const QAccessibleInterface* iface = event->accessibleInterface();
    gNotes.push_back({event->type(), iface ? iface->role() : QAccessible::NoRole,
                      iface ? iface->text(QAccessible::Name) : QString()});
}

bool Announced(QAccessible::Event type, const std::string& name) {
    return std::any_of(gNotes.begin(), gNotes.end(), [&](const TAccessibleNote& n) {
        return n.type == type && n.role == QAccessible::ListItem && n.name.toStdString() == name;
    });
}

TEST_F(PortListTest, ScreenReaderWalksThePopupList) {
    // Events are sent while a screen reader's bridge switches them on;
    // offscreen, nothing else does. Here they go to Note.
    struct TListening {
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(Note);
        TListening() { platform->setActive(true); }
        ~TListening() {
            platform->setActive(false);
            QAccessible::installUpdateHandler(before);
        }
    } listening;
    gNotes.clear();
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(Edit());
    ASSERT_NE(edit, nullptr);
    const int plainChildren = edit->childCount();
    QAbstractItemView* popup = Edit()->completer()->popup();
    Form->activateWindow();
    Edit()->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return Edit()->hasFocus(); }));

    Key(Edit(), Qt::Key_Down);
    ASSERT_TRUE(popup->isVisible());
    ASSERT_EQ(edit->childCount(), plainChildren + 1);
    QAccessibleInterface* list = edit->child(plainChildren);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Port nr:"));
    EXPECT_EQ(list->parent(), edit);
    EXPECT_EQ(edit->indexOfChild(list), plainChildren);
    EXPECT_FALSE(list->state().invisible);
    const std::vector<std::string> entries = Entries();
    ASSERT_EQ(list->childCount(), static_cast<int>(entries.size()));
    std::vector<QAccessible::Id> ids;
    for (int row = 0; row < list->childCount(); ++row) {
        QAccessibleInterface* item = list->child(row);
        ASSERT_NE(item, nullptr) << row;
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name).toStdString(), entries[static_cast<size_t>(row)]);
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(list->indexOfChild(item), row);
        EXPECT_EQ(list->child(row), item) << "asked twice, one item";
        EXPECT_TRUE(popup->geometry().contains(item->rect().center())) << row;
        ids.push_back(QAccessible::uniqueId(item));
    }
    // The edit's own number starts selected.
    EXPECT_TRUE(list->child(0)->state().focused);

    // The arrow moves the current entry: the reader hears it.
    Key(popup, Qt::Key_Down);
    EXPECT_TRUE(Announced(QAccessible::Focus, entries[1]));
    EXPECT_TRUE(Announced(QAccessible::Selection, entries[1]));
    EXPECT_TRUE(list->child(1)->state().focused);
    EXPECT_FALSE(list->child(0)->state().focused);

    // The entries change under the open popup: the old items are dropped,
    // the new ones read the new list.
    std::ofstream(MapPath()) << "COM8=cable:zelvik:B\n";
    ASSERT_TRUE(WaitUntil([&] { return !Listed(kBuiltInA); }, 10000));
    for (QAccessible::Id id : ids) EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
    ASSERT_TRUE(popup->isVisible());
    const std::vector<std::string> now = Entries();
    ASSERT_EQ(list->childCount(), static_cast<int>(now.size()));
    for (int row = 0; row < list->childCount(); ++row)
        EXPECT_EQ(list->child(row)->text(QAccessible::Name).toStdString(), now[static_cast<size_t>(row)]);
    const QAccessible::Id last = QAccessible::uniqueId(list->child(0));

    // Closed: the list and its items are gone from the tree.
    Key(popup, Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(edit->childCount(), plainChildren);
    EXPECT_EQ(QAccessible::accessibleInterface(last), nullptr);
}

TEST_F(PortListTest, ToolTipNamesWhatTheTypedNumberOpens) {
    ASSERT_NO_FATAL_FAILURE(PlugAdapter());
    ASSERT_TRUE(WaitUntil([&] { return Listed(kAdapter); }, 10000));
    const struct {
        const char* text;
        QString tip;
    } cases[] = {
        {"3", kAdapterTip},
        // Converted as "Otwórz" converts it, down to 16 bits.
        {" $3", kAdapterTip},
        {"65539", kAdapterTip},
        {"1", QStringLiteral("COM1: Wirtualny kabel null-modem, koniec A cable:%1:A").arg(QString::fromStdString(Cable))},
        {"8", QStringLiteral("COM8: Wirtualny kabel null-modem, koniec B cable:zelvik:B")},
        {"9", QStringLiteral("COM9: brak urządzenia")},
        {"", QStringLiteral("To nie jest numer portu")},
    };
    for (const auto& c : cases) {
        Edit()->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(Edit()->toolTip(), c.tip) << c.text;
    }
}

TEST_F(PortListTest, FollowsDevicesPluggedAndUnpluggedWhileTheWindowIsUp) {
    Edit()->setText(QStringLiteral("3"));
    EXPECT_FALSE(Listed(kAdapter));
    EXPECT_EQ(Edit()->toolTip(), kNoDevice);

    ASSERT_NO_FATAL_FAILURE(PlugAdapter());
    ASSERT_TRUE(WaitUntil([&] { return Listed(kAdapter); }, 10000));
    EXPECT_EQ(Edit()->toolTip(), kAdapterTip);

    Bed.Remove(testbed::FtdiAdapter().sysPath);
    ASSERT_TRUE(WaitUntil([&] { return !Listed(kAdapter); }, 10000));
    EXPECT_EQ(Edit()->toolTip(), kNoDevice);
    EXPECT_EQ(Entries().size(), 4u);  // the cables' ends stay
}

TEST_F(PortListTest, OpensAFoundPortAndExchangesBytes) {
    ASSERT_NO_FATAL_FAILURE(PlugAdapter());
    ASSERT_TRUE(WaitUntil([&] { return Listed(kAdapter); }, 10000));
    Edit()->setText(QStringLiteral("3"));
    Form->PanelA().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().back());
    ASSERT_NO_FATAL_FAILURE(ExpectExchange("/dev/ttyUSB0"));
}

// Unplugged while open: the error once, the entry gone; replugged into
// another socket it is listed under the same number, and "Zamknij",
// "Otwórz" bring the panel back on the device's new node.
TEST_F(PortListTest, UnpluggedWhileOpenAndReplugged) {
    ASSERT_NO_FATAL_FAILURE(PlugAdapter());
    ASSERT_TRUE(WaitUntil([&] { return Listed(kAdapter); }, 10000));
    Edit()->setText(QStringLiteral("3"));
    Form->PanelA().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().back());

    Bed.Remove(testbed::FtdiAdapter().sysPath);
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }, 10000));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Device COM3 is not connected."});
    ASSERT_TRUE(WaitUntil([&] { return !Listed(kAdapter); }, 10000));

    ASSERT_NO_FATAL_FAILURE(PlugAdapter(1, 3));
    const std::string replugged = "3 \u2014 FT232R USB UART (FTDI, A10K3XYZ) /dev/ttyUSB1";
    ASSERT_TRUE(WaitUntil([&] { return Listed(replugged); }, 10000));
    testcommon::ClearShownErrors();
    Form->PanelA().Close->click();
    Form->PanelA().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().back());
    ASSERT_NO_FATAL_FAILURE(ExpectExchange("/dev/ttyUSB1"));
}

// Edited by hand while the window is up: the list and the tool tip follow
// the map without waiting for a device to come or go.
TEST_F(PortListTest, FollowsEditsOfTheMap) {
    const testcommon::TPtyPair pty;
    Edit()->setText(QStringLiteral("9"));
    EXPECT_EQ(Edit()->toolTip(), QStringLiteral("COM9: brak urządzenia"));
    std::ofstream(MapPath(), std::ios::app) << "COM9=" << pty.SlavePath() << "\n";
    const QString tip = QStringLiteral("COM9: ") + QString::fromStdString(pty.SlavePath());
    ASSERT_TRUE(WaitUntil([&] { return Edit()->toolTip() == tip; }, 10000)) << Edit()->toolTip().toStdString();
    EXPECT_TRUE(Listed("9 \u2014 " + pty.SlavePath()));

    // Replaced, as an editor saves: the watch goes on.
    const std::string text = "COM8=cable:zelvik:B\n";
    std::ofstream(MapPath() + ".new") << text;
    std::filesystem::rename(MapPath() + ".new", MapPath());
    ASSERT_TRUE(WaitUntil([&] { return !Listed(kBuiltInA); }, 10000));
    EXPECT_EQ(Edit()->toolTip(), QStringLiteral("COM9: brak urządzenia"));
    std::ofstream(MapPath(), std::ios::app) << "COM9=" << pty.SlavePath() << "\n";
    ASSERT_TRUE(WaitUntil([&] { return Edit()->toolTip() == tip; }, 10000)) << Edit()->toolTip().toStdString();
}

// A hand edit is one reading of the map, seen within a second, and then the
// window is idle again: watching the map afresh after a reading is no change
// of it, nor is a file beside it. The window's longest block is printed.
TEST_F(PortListTest, EachEditOfTheMapIsReadOnceAndTheWindowStaysIdle) {
    auto* list = Form->findChild<TPortList*>();
    ASSERT_NE(list, nullptr);
    int readings = 0;
    const QObject counting;
    QObject::connect(list, &TPortList::Refreshed, &counting, [&] { ++readings; });
    const testcommon::TPtyPair pty;
    const std::string folder = Config.File("zelvik");
    const struct {
        const char* what;
        std::function<void()> edit;
        int readings;
    } cases[] = {
        {"a comment appended", [&] { std::ofstream(MapPath(), std::ios::app) << "# x\n"; }, 1},
        {"a line appended", [&] { std::ofstream(MapPath(), std::ios::app) << "COM9=" << pty.SlavePath() << "\n"; }, 1},
        {"replaced by a rename, as an editor saves",
         [&] {
             std::ofstream(MapPath() + ".new") << ReadFileBytes(MapPath()) << "# saved\n";
             std::filesystem::rename(MapPath() + ".new", MapPath());
         },
         1},
        {"an editor's swap file written beside it", [&] { std::ofstream(folder + "/.ports.conf.swp") << "swap"; }, 0},
    };
    TWatchdog watchdog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        readings = 0;
        const long ms = watchdog.Measure([&] {
            c.edit();
            WaitUntil([&] { return readings >= c.readings; }, 5000);
            // A reading of its own would follow within a few tenths of a second.
            WaitUntil([&] { return readings > c.readings; }, 1000);
        });
        TWatchdog::Print((std::string("map edit, ") + c.what).c_str(), ms);
        EXPECT_LT(ms, 2000);  // a sanity bound
        EXPECT_EQ(readings, c.readings);
    }
    EXPECT_TRUE(Listed("9 \u2014 " + pty.SlavePath()));
}

// Another program holds the map's lock while an adapter is plugged: the
// window lists it under its number at once, and records it in the map once
// the lock is free. The window's longest block is printed.
TEST_F(PortListTest, AHeldLockOfTheMapNeitherFreezesTheWindowNorLosesTheNumber) {
    const std::string before = ReadFileBytes(MapPath());
    const int lock = open((MapPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    Edit()->setText(QStringLiteral("3"));
    TWatchdog watchdog;
    bool listed = false;
    const long ms = watchdog.Measure([&] {
        PlugAdapter();
        listed = WaitUntil([&] { return Listed(kAdapter); }, 10000);
    });
    TWatchdog::Print("port map's lock held, an adapter plugged", ms);
    EXPECT_LT(ms, 2000);  // a sanity bound
    ASSERT_TRUE(listed);
    EXPECT_EQ(Edit()->toolTip(), kAdapterTip);
    EXPECT_EQ(ReadFileBytes(MapPath()), before);

    close(lock);
    const std::string line = std::string("COM3=") + testbed::kFtdiById + "\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(MapPath()) == before + line; }, 5000)) << ReadFileBytes(MapPath());
    EXPECT_TRUE(Listed(kAdapter));
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

// Started from the menu: no variable, no map. Both ends of the built-in
// cable are listed, numbered as new devices are and recorded, and the two
// panels opened on them talk to each other.
TEST_F(PortListTest, AMenuStartReachesTheBuiltInCable) {
    Form.reset();
    unsetenv("ZELVIK_COM1");
    unsetenv("ZELVIK_COM2");
    std::filesystem::remove_all(Config.File("zelvik"));
    Form = std::make_unique<TForm1>();
    Form->show();
    const std::string a = "3 \u2014 Wirtualny kabel null-modem, koniec A cable:zelvik:A";
    const std::string b = "4 \u2014 Wirtualny kabel null-modem, koniec B cable:zelvik:B";
    EXPECT_EQ(Entries(), (std::vector<std::string>{a, b}));
    const QAbstractItemModel* other = Form->PanelB().pnum->completer()->model();
    ASSERT_EQ(other->rowCount(), 2);
    EXPECT_EQ(other->index(1, 0).data().toString().toStdString(), b);
    std::ifstream map(MapPath());
    std::ostringstream text;
    text << map.rdbuf();
    EXPECT_NE(text.str().find("\nCOM3=cable:zelvik:A\nCOM4=cable:zelvik:B\n"), std::string::npos) << text.str();

    Form->PanelA().pnum->setText(QStringLiteral("3"));
    Form->PanelB().pnum->setText(QStringLiteral("4"));
    Form->PanelA().Open->click();
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().back());
    ASSERT_TRUE(Form->Port2->GetActive()) << (Errors().empty() ? "" : Errors().back());
    Form->PanelA().SEND->SetText("menu");
    Form->PanelA().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 4));
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), "menu");
    Form->PanelB().SEND->SetText("start");
    Form->PanelB().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 5));
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "start");
    Form->PanelB().Close->click();
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

}  // namespace
