#include "session/SessionEvent.h"

#include <gtest/gtest.h>

#include <string>

TEST(SessionHub, ListenersMayLeaveAndJoinWhileAnEventIsOut) {
    TSessionHub hub;
    EXPECT_FALSE(hub.Active());
    std::string seen;
    int second = 0;
    const int first = hub.Subscribe([&](const TSessionEvent& e) {
        seen += "1" + e.Bytes;
        // Leaves together with the second listener, and brings a third.
        hub.Unsubscribe(second);
        hub.Unsubscribe(first);
        hub.Subscribe([&](const TSessionEvent& e3) { seen += "3" + e3.Bytes; });
    });
    second = hub.Subscribe([&](const TSessionEvent& e) { seen += "2" + e.Bytes; });
    EXPECT_TRUE(hub.Active());

    TSessionEvent event;
    event.Bytes = "a";
    hub.Publish(event);
    // The second one had left before its turn; the third joined in time for its turn.
    EXPECT_EQ(seen, "1a3a");
    event.Bytes = "b";
    hub.Publish(event);
    EXPECT_EQ(seen, "1a3a3b");
    EXPECT_TRUE(hub.Active());
}

TEST(SessionHub, TimeIsWallClockNanoseconds) {
    const int64_t a = SessionNow();
    const int64_t b = SessionNow();
    EXPECT_LE(a, b);
    // After 2020 and before 2100.
    EXPECT_GT(a, int64_t{1'577'836'800} * 1'000'000'000);
    EXPECT_LT(a, int64_t{4'102'444'800} * 1'000'000'000);
}
