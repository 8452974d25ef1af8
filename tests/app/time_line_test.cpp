// Find in the time line: a row's text, or bytes of one port and direction
// across its rows.

#include "app/TimeLineWindow.h"

#include "app/FindBar.h"
#include "app_test_support.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

namespace {

using K = TSessionKind;

// Each test gets a fresh hub and a shown time line window over it; Publish feeds it events and
// SelectedRows reads back what a find chose.
class TimeLineFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        Owner = std::make_unique<QWidget>();
        Window = new TTimeLineWindow(Owner.get(), Hub);
        Window->show();
    }

    // Reads the store's size right after publishing and waits, up to 30 s, until the view's model
    // shows that many rows, so a find never runs over rows the view has yet to get.
    void Publish(const std::vector<TSessionEvent>& events) {
        for (const TSessionEvent& e : events) Hub.Publish(e);
        const int rows = static_cast<int>(Window->Store().Size());
        ASSERT_TRUE(WaitUntil([&] { return Window->View()->model()->rowCount() == rows; }, 30000));
    }

    // Sorted, so a match over rows 1 and 3 compares equal to {1, 3} whatever order the selection
    // model gives.
    std::vector<int> SelectedRows() const {
        std::vector<int> rows;
        for (const QModelIndex& i : Window->View()->selectionModel()->selectedRows()) rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    TSessionHub Hub;
    std::unique_ptr<QWidget> Owner;
    TTimeLineWindow* Window;
};

TEST_F(TimeLineFindTest, FindsBytesOfOnePortAcrossItsRowsAndTextInAnyRow) {
    // Rows 0 to 10 in order. Port 0's received 0A at the end of row 1 and 0D at the start of row 3
    // make one match across row 2, which belongs to port 1.
    Publish({
        MakeSessionEvent(0, 1, K::Opened, 0, "cable:x:A 9600 8N1"),
        MakeSessionEvent(0, 1, K::Received, 0, "AB\x0A"),
        MakeSessionEvent(1, 2, K::Received, 0, "\x0D"),
        MakeSessionEvent(0, 1, K::Received, 0, "\x0D\x0E"),  // with row 1: port A's 0A 0D
        MakeSessionEvent(0, 1, K::Note, 0, "Hello there"),
        MakeSessionEvent(1, 2, K::Sent, 0, "\x0A\x0D"),
        MakeSessionEvent(0, 1, K::Sent, 0, "\x0A"),           // A's sent bytes, not its received
        MakeSessionEvent(0, 1, K::Received, 0, "\x0A"),
        MakeSessionEvent(0, 1, K::Closed),
        MakeSessionEvent(0, 1, K::Opened, 0, "cable:x:A 9600 8N1"),
        MakeSessionEvent(0, 1, K::Received, 0, "\x0D"),       // a new opening: no match with row 7
    });
    const std::string crlf("\x0A\x0D");
    // Forward from no selection: rows 1 and 3, then port 1's sent row 5, then round to 1 and 3
    // again; each time the current row is the match's first.
    const std::vector<std::vector<int>> forward = {{1, 3}, {5}, {1, 3}};
    for (const auto& rows : forward) {
        ASSERT_TRUE(Window->FindBytes(crlf, true));
        EXPECT_EQ(SelectedRows(), rows);
        EXPECT_EQ(Window->View()->currentIndex().row(), rows.front());
    }
    // Backward from {1, 3} wraps round to row 5.
    ASSERT_TRUE(Window->FindBytes(crlf, false));
    EXPECT_EQ(SelectedRows(), std::vector<int>({5}));
    // Row 6's 0A is sent and row 7's is received, so they never join; a failed find leaves the
    // selection as it was.
    EXPECT_FALSE(Window->FindBytes("\x0A\x0A", true));
    EXPECT_EQ(SelectedRows(), std::vector<int>({5}));

    // From a row the user chose: after it, or before it.
    Window->View()->setCurrentIndex(Window->View()->model()->index(4, 0));
    // Backward from row 4, the user's current row, reaches 1 and 3.
    ASSERT_TRUE(Window->FindBytes(crlf, false));
    EXPECT_EQ(SelectedRows(), std::vector<int>({1, 3}));

    // Text find ignores case. Only the Opened rows, 0 and 9, hold "otwarty": forward from 4 gives
    // 9, then wraps to 0; backward from 0 wraps to 9.
    ASSERT_TRUE(Window->FindText(QStringLiteral("HELLO"), true));
    EXPECT_EQ(SelectedRows(), std::vector<int>({4}));
    ASSERT_TRUE(Window->FindText(QStringLiteral("otwarty"), true));
    EXPECT_EQ(SelectedRows(), std::vector<int>({9}));
    ASSERT_TRUE(Window->FindText(QStringLiteral("otwarty"), true));
    EXPECT_EQ(SelectedRows(), std::vector<int>({0}));
    ASSERT_TRUE(Window->FindText(QStringLiteral("otwarty"), false));
    EXPECT_EQ(SelectedRows(), std::vector<int>({9}));
    EXPECT_FALSE(Window->FindText(QStringLiteral("nowhere"), true));

    // The same through the bar, which Ctrl+F in the list shows.
    TFindBar* bar = Window->FindBar();
    bar->Open();
    bar->HexButton()->setChecked(true);
    // In hex mode the text is read as bytes 0A 0D; forward from row 9, row 10's lone 0D belongs to
    // a new opening, so the find wraps to 1 and 3.
    bar->Edit()->setText(QStringLiteral("0a 0d"));
    EXPECT_TRUE(bar->FindNext());
    EXPECT_EQ(SelectedRows(), std::vector<int>({1, 3}));
}

// The longest find: through a full store, to no match. A figure, printed.
TEST_F(TimeLineFindTest, AFullStoreIsSearchedThrough) {
    std::vector<TSessionEvent> events;
    events.reserve(TTimeLine::kCapacity);
    // Letters a to p only, on both ports and both directions, so neither 0A 0D nor "nowhere" is
    // ever found and each find walks every row.
    for (size_t i = 0; i < TTimeLine::kCapacity; ++i)
        events.push_back(MakeSessionEvent(i % 2, 1, i % 3 ? K::Received : K::Sent, 0, std::string(16, 'a' + i % 16)));
    Publish(events);
    using Clock = std::chrono::steady_clock;
    for (const bool hex : {false, true}) {
        const auto start = Clock::now();
        // Each find runs to no match; the time is printed, not checked.
        EXPECT_FALSE(hex ? Window->FindBytes("\x0A\x0D", true) : Window->FindText(QStringLiteral("nowhere"), true));
        std::cout << (hex ? "bytes" : "text") << " through " << TTimeLine::kCapacity << " rows: "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() << " ms"
                  << std::endl;
    }
}

}  // namespace
