/*
 * Tests the session hub's listener dispatch, the wall-clock stamp and the serial settings text.
 * The first test subscribes and unsubscribes listeners from inside Publish. A listener removed
 * before its turn is skipped, and one added during dispatch is called for that same event. The
 * other tests check that SessionNow stays in a plausible range, and that SettingsText,
 * SameSettings and WithSettings agree on which fields count.
 */
#include "session/SessionEvent.h"

#include "platform/serial/LineSettings.h"

#include <gtest/gtest.h>

#include <string>

TEST(SessionHub, ListenersMayLeaveAndJoinWhileAnEventIsOut) {
    TSessionHub hub;
    EXPECT_FALSE(hub.Active());
    std::string seen;
    int second = 0;
    // Unsubscribe takes the id Subscribe returned. `second` is captured by reference, so it
    // already holds the id assigned below when this listener runs.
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
    // Only the third listener is left for the second event, since the first removed itself during
    // the first event.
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

TEST(SessionSettings, TextAsTheEventsSayItAndAnOpenedTextWithNewSettings) {
    const struct {
        uint32_t Rate;
        uint8_t Bits, Parity, Stop;
        TFlowMode Flow;
        const char* Said;      // the flow left out when there is none, as Opened says it
        const char* Settings;  // the flow always said, as Settings says it
    } kCases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, kFlowNone, "9600 8N1", "9600 8N1, przepływ: brak"},
        {19200, 7, EVENPARITY, TWOSTOPBITS, kFlowRtsCts, "19200 7E2, przepływ: RTS/CTS", nullptr},
        {115200, 8, ODDPARITY, ONE5STOPBITS, kFlowXOnXOff, "115200 8O1.5, przepływ: XON/XOFF", nullptr},
        {300, 5, MARKPARITY, ONESTOPBIT, kFlowDtrDsr, "300 5M1, przepływ: DTR/DSR", nullptr},
        {256000, 6, SPACEPARITY, TWOSTOPBITS, kFlowNone, "256000 6S2", "256000 6S2, przepływ: brak"},
    };
    for (const auto& c : kCases) {
        DCB dcb{};
        dcb.BaudRate = c.Rate;
        dcb.ByteSize = c.Bits;
        dcb.Parity = c.Parity;
        dcb.StopBits = c.Stop;
        // The flow mode is carried only in the Flags bits, so SettingsText and SameSettings must
        // read it from there.
        dcb.Flags = DCB_FBINARY | kFlowModes[c.Flow].bits;
        EXPECT_EQ(SettingsText(dcb, false), c.Said);
        EXPECT_EQ(SettingsText(dcb, true), c.Settings ? c.Settings : c.Said);
        // What the text does not say does not count as a change.
        DCB other = dcb;
        other.XonLim = 1234;
        other.Flags |= DCB_FPARITY;
        EXPECT_TRUE(SameSettings(dcb, other)) << c.Said;
        // Stepping to the next of the four flow modes, wrapping at four, changes a field the text
        // does say, so the settings must differ.
        other.Flags = DCB_FBINARY | kFlowModes[(c.Flow + 1) % 4].bits;
        EXPECT_FALSE(SameSettings(dcb, other)) << c.Said;
    }

    const std::string now = "38400 8E1, przepływ: brak";
    const struct {
        const char* Opened;
        std::string Described;
    } kOpened[] = {
        {"/dev/ttyUSB0 9600 8N1", "/dev/ttyUSB0 " + now},
        {"cable:zelvik:A 9600 8N1, przepływ: RTS/CTS", "cable:zelvik:A " + now},
        {"/dev/serial/by-id/usb-My Adapter-if00 115200 7O2", "/dev/serial/by-id/usb-My Adapter-if00 " + now},
        {"rfc2217://localhost:2217 9600 8N1", "rfc2217://localhost:2217 " + now},
        {"otwarty", now},
    };
    // The device part is kept even when it holds a space, and only the trailing rate, format and
    // flow are replaced. A text with no settings yields `now` alone.
    for (const auto& c : kOpened) EXPECT_EQ(WithSettings(c.Opened, now), c.Described) << c.Opened;
}
