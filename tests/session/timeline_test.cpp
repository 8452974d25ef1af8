#include "session/TimeLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TSessionEvent Ev(int64_t ms, uint8_t port, TSessionKind kind, std::string bytes = {}) {
    TSessionEvent e;
    e.TimeNs = ms * 1'000'000;
    e.Port = port;
    e.ComNumber = static_cast<uint16_t>(port + 1);
    e.Kind = kind;
    e.Bytes = std::move(bytes);
    return e;
}

// "A>req" for each entry: port, direction (or '*' for other kinds), bytes.
std::vector<std::string> Entries(const TTimeLine& t) {
    std::vector<std::string> out;
    for (size_t i = 0; i < t.Size(); ++i) {
        const TTimeLineEntry& e = t.Entry(i);
        const char dir = e.Kind == TSessionKind::Sent ? '>' : e.Kind == TSessionKind::Received ? '<' : '*';
        out.push_back(std::string(e.Port == 0 ? "A" : "B") + dir + e.Bytes);
    }
    return out;
}

using R = TSessionKind;

TEST(TimeLine, MergesRunsOfOnePortAndDirectionUntilAGap) {
    TTimeLine t;
    // A request from A in pieces, seen by B in pieces, a line change of B in
    // the middle of its receiving, then the answer after a pause, and one
    // more byte of A after a longer pause.
    const TSessionEvent events[] = {
        Ev(0, 0, R::Sent, "re"),     Ev(0, 1, R::Received, "r"), Ev(1, 0, R::Sent, "q"),
        Ev(2, 1, R::Received, "e"),  Ev(3, 1, R::Lines),          Ev(4, 1, R::Received, "q"),
        Ev(20, 1, R::Sent, "ok"),    Ev(21, 0, R::Received, "o"), Ev(26, 0, R::Received, "k"),
        Ev(32, 0, R::Received, "!"),
    };
    for (const TSessionEvent& e : events) t.Add(e);
    EXPECT_EQ(Entries(t), (std::vector<std::string>{"A>re", "B<r", "A>q", "B<e", "B*", "B<q", "B>ok", "A<o",
                                                   "A<k", "A<!"}));

    // Merged: 5 ms apart still joins (26 - 21), 6 ms does not (32 - 26);
    // the line change splits B's bytes.
    t.SetMerging(true, 5'000'000);
    EXPECT_EQ(Entries(t), (std::vector<std::string>{"A>req", "B<re", "B*", "B<q", "B>ok", "A<ok", "A<!"}));
    EXPECT_EQ(t.Entry(0).TimeNs, 0);
    EXPECT_EQ(t.Entry(0).LastNs, 1'000'000);
    EXPECT_EQ(t.Layout(), 1u);

    // Later events join a kept entry and say which one grew.
    t.TakeFirstChanged();
    t.Add(Ev(35, 0, R::Received, "?"));
    t.Add(Ev(36, 1, R::Sent, "x"));
    EXPECT_EQ(t.TakeFirstChanged(), t.Removed() + 6);
    EXPECT_EQ(t.TakeFirstChanged(), UINT64_MAX);
    EXPECT_EQ(t.Entry(6).Bytes, "!?");
    EXPECT_EQ(Entries(t).back(), "B>x");

    // An entry stops growing at its limit, merged or not; the rest goes on
    // in the next ones.
    const size_t max = TTimeLine::kMaxEntryBytes;
    for (const bool merging : {true, false}) {
        TTimeLine big;
        big.SetMerging(merging, 5'000'000);
        big.Add(Ev(0, 0, R::Received, std::string(max / 2, 'a')));
        big.Add(Ev(1, 0, R::Received, std::string(max + 1, 'b')));
        std::vector<std::string> want;
        if (merging)
            want = {std::string(max / 2, 'a') + std::string(max / 2, 'b'), std::string(max / 2 + 1, 'b')};
        else
            want = {std::string(max / 2, 'a'), std::string(max, 'b'), "b"};
        ASSERT_EQ(big.Size(), want.size()) << merging;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(big.Entry(i).Bytes, want[i]) << merging << i;
    }
}

TEST(TimeLine, KeepsTheLastEventsAndCountsWhatWent) {
    TTimeLine t(4);
    t.SetMerging(true, 5'000'000);
    // "ab" merges into one entry of two events; it goes only when both have.
    t.Add(Ev(0, 0, R::Sent, "a"));
    t.Add(Ev(1, 0, R::Sent, "b"));
    t.Add(Ev(2, 1, R::Opened, "x"));
    t.Add(Ev(3, 1, R::Closed));
    EXPECT_EQ(t.DroppedEvents(), 0u);
    t.Add(Ev(4, 1, R::Opened, "y"));
    EXPECT_EQ(t.DroppedEvents(), 1u);
    EXPECT_EQ(Entries(t), (std::vector<std::string>{"A>ab", "B*x", "B*", "B*y"}));
    EXPECT_EQ(t.Removed(), 0u);
    t.Add(Ev(5, 0, R::Sent, "c"));
    EXPECT_EQ(t.DroppedEvents(), 2u);
    EXPECT_EQ(Entries(t), (std::vector<std::string>{"B*x", "B*", "B*y", "A>c"}));
    EXPECT_EQ(t.Removed(), 1u);
    EXPECT_EQ(t.Added(), 5u);
    // Many more: never more than the capacity, and every one counted.
    for (int i = 0; i < 1000; ++i) t.Add(Ev(100 + 10 * i, i % 2, R::Received, "z"));
    EXPECT_EQ(t.Size(), 4u);
    EXPECT_EQ(t.DroppedEvents(), 1002u);
    // Unmerged again, the kept events are the entries.
    t.SetMerging(false, 5'000'000);
    EXPECT_EQ(t.Size(), 4u);
    t.Clear();
    EXPECT_EQ(t.Size(), 0u);
    EXPECT_EQ(t.DroppedEvents(), 0u);
}

}  // namespace
