// Reading, writing, the modem lines and settings of an open port, over the
// virtual cable.

#include "comport/port_test_support.h"

#include "platform/serial/SerialDevice.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace port_test;

namespace {

using PortData = PortOnUiThread;

TEST_F(PortData, WritesUpToTheFreeRoomAndReportsRefusals) {
    OnUi([&] { Port->Open(); });
    // Refusals first, while the output buffer is certainly empty.
    const std::string big(2049, 'w');
    // 2049 exceeds the 2048 free bytes of an empty output buffer; the refusal message names both
    // counts and the port.
    EXPECT_EQ(ErrorOnUi([&] { Port->WriteData(big.data(), 2049); }),
              "Błąd zapisu do portu szeregowego [żądano: 2049, wolnych: 2048] - Port1 ");
    // A zero-length WriteData is refused too, but WriteString with an empty string raises nothing.
    EXPECT_EQ(ErrorOnUi([&] { Port->WriteData(big.data(), 0); }),
              "Błąd zapisu do portu szeregowego [żądano: 0, wolnych: 2048] - Port1 ");
    EXPECT_EQ(ErrorOnUi([&] { Port->WriteString(""); }), "");
    // Exactly the free room is accepted.
    EXPECT_EQ(ErrorOnUi([&] { Port->WriteData(big.data(), 2048); }), "");
    EXPECT_EQ(Link.Receive(2048), big.substr(0, 2048));
    // The far end can hold the bytes before the write thread has taken them
    // off the ring.
    ASSERT_TRUE(WaitUntil([&] {
        int32_t n = 0;
        OnUi([&] { n = Port->OutBufFree(); });
        return n == 2048;
    }));
    EXPECT_EQ(ErrorOnUi([&] {
                  // Once the buffer has drained it takes single bytes again; 17 and 19 go out as
                  // plain data.
                  Port->WriteChar(17);
                  Port->WriteChar(19);
              }),
              "");
    EXPECT_EQ(Link.Receive(2), "\x11\x13");
}

TEST_F(PortData, ReadsWhatIsQueuedAndNoMore) {
    OnUi([&] { Port->Open(); });
    ASSERT_NO_FATAL_FAILURE(Link.Send("xyz"));
    ASSERT_TRUE(WaitUntil([&] {
        int32_t n = 0;
        OnUi([&] { n = Port->InBufUsed(); });
        return n == 3;
    }));
    char buf[8] = {};
    // Reading exactly what is queued succeeds; a second read of 3 from the empty queue raises the
    // read error.
    EXPECT_EQ(ErrorOnUi([&] { Port->ReadData(buf, 3); }), "");
    EXPECT_EQ(std::string(buf, 3), "xyz");
    EXPECT_EQ(ErrorOnUi([&] { Port->ReadData(buf, 3); }),
              "Błąd odczytu z portu szeregowego - Port1 ");

    // A read of more than is queued fails, but what it read is taken.
    ASSERT_NO_FATAL_FAILURE(Link.Send("ab"));
    ASSERT_TRUE(WaitUntil([&] {
        int32_t n = 0;
        OnUi([&] { n = Port->InBufUsed(); });
        return n == 2;
    }));
    std::memset(buf, 0, sizeof buf);
    // Asking for 5 with only 2 queued raises the error, yet the 2 bytes land in buf and leave the
    // queue.
    EXPECT_EQ(ErrorOnUi([&] { Port->ReadData(buf, 5); }),
              "Błąd odczytu z portu szeregowego - Port1 ");
    EXPECT_EQ(std::string(buf, 2), "ab");
    int32_t left = -1;
    OnUi([&] { left = Port->InBufUsed(); });
    EXPECT_EQ(left, 0);
}

TEST_F(PortData, NothingIsReadOrWrittenWhileClosing) {
    std::string errors;
    OnUi([&] {
        // Inside OnPortClose, reads and writes do nothing and raise nothing: the buffer keeps its
        // 'k' bytes and errors stays empty.
        Port->OnPortClose = [&](TObject*) {
            try {
                char buf[4] = {'k', 'k', 'k', 'k'};
                Port->ReadData(buf, 4);
                Port->WriteString("late");
                EXPECT_EQ(buf[0], 'k');
            } catch (const Exception& e) {
                errors = e.Message();
            }
        };
        Port->Open();
        Port->Close();
    });
    EXPECT_EQ(errors, "");
}

TEST_F(PortData, LinesSetWhileClosedApplyAtOpen) {
    OnUi([&] {
        // Line states set while the port is closed are stored and applied when Open runs.
        Port->Set_RTS(false);
        Port->Set_DTR(true);
        Port->Open();
    });
    // Our RTS is the far end's CTS; our DTR its DSR and RLSD.
    EXPECT_EQ(Link.ModemStatus() & (MS_CTS_ON | MS_DSR_ON), MS_DSR_ON);
    OnUi([&] {
        Port->Set_RTS(true);
        Port->Set_DTR(false);
    });
    // The far end may see the change only later, so the check polls.
    EXPECT_TRUE(WaitUntil([&] {
        return (Link.ModemStatus() & (MS_CTS_ON | MS_DSR_ON)) == MS_CTS_ON;
    })) << "far end's modem status "
        << Link.ModemStatus();
    // A reopened port keeps the lines as the properties say.
    OnUi([&] {
        Port->Close();
        Port->Open();
    });
    // After a reopen the far end sees CTS only: RTS is on, and DTR is off, which clears both DSR
    // and RLSD.
    EXPECT_EQ(Link.ModemStatus() & (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON), MS_CTS_ON);
}

TEST_F(PortData, ModemStatusShowsTheFarEndsLines) {
    OnUi([&] { Port->Open(); });
    auto lines = [&] {
        std::string s;
        OnUi([&] {
            // Indices 1 to 4 are CTS, DSR, RING and RLSD, one character each.
            for (int i = 1; i <= 4; ++i) s += Port->GetModemStatus(i) ? '1' : '0';
        });
        return s;
    };
    // Far end RTS -> CTS (1); DTR -> DSR (2) and RLSD (4); RING (3) never.
    EXPECT_EQ(lines(), "1101");
    // Dropping the far end's RTS clears only our CTS; dropping its DTR clears DSR and RLSD
    // together.
    Link.Escape(CLRRTS);
    EXPECT_TRUE(WaitUntil([&] { return lines() == "0101"; }));
    Link.Escape(CLRDTR);
    EXPECT_TRUE(WaitUntil([&] { return lines() == "0000"; }));
    Link.Escape(SETRTS);
    EXPECT_TRUE(WaitUntil([&] { return lines() == "1000"; }));
    bool outside = true;
    // Indices outside 1 to 4 read as false.
    OnUi([&] { outside = Port->GetModemStatus(0) || Port->GetModemStatus(5); });
    EXPECT_FALSE(outside);
}

TEST_F(PortData, ChangedSettingsReachTheOpenDevice) {
    OnUi([&] { Port->Open(); });
    OnUi([&] {
        Port->SetBaudRate(br19200);
        Port->SetParity(paEven);
        Port->SetFlowControl(fwRtsCts);
    });
    // The cable state is read without waiting, so the three setters must have reached the device
    // before returning.
    DCB device = Link.Cable().State(TVirtualCable::EndA);
    EXPECT_EQ(device.BaudRate, 19200u);
    EXPECT_EQ(device.Parity, EVENPARITY);
    // 0x2004 is the RTS-handshake and CTS-output pair that fwRtsCts sets; 0x1000, the plain RTS-on
    // bit, must be clear.
    EXPECT_EQ(device.Flags & 0x3004u, 0x2004u);

    // Queue sizes need a closed port, unless they do not change.
    EXPECT_EQ(ErrorOnUi([&] { Port->SetInBufSize(8192); }), "Port nie został zamknięty - Port1 ");
    EXPECT_EQ(ErrorOnUi([&] { Port->SetOutBufSize(100); }), "Port nie został zamknięty - Port1 ");
    // Setting a queue size to its current value is accepted on an open port.
    EXPECT_EQ(ErrorOnUi([&] {
                  Port->SetInBufSize(4096);
                  Port->SetOutBufSize(2048);
              }),
              "");
    EXPECT_EQ(Port->InBufSize(), 4096);
    EXPECT_EQ(Port->OutBufSize(), 2048);
}

TEST_F(PortData, ARefusedBlockLeavesTheDevicesSettingsInTheComponentsBlock) {
    OnUi([&] {
        Port->SetBaudRate(br38400);
        Port->Open();
    });
    TVirtualCable::TFaults faults;
    faults.refuseState = true;
    Link.Cable().SetFaults(TVirtualCable::EndA, faults);
    // The cable is told to refuse new blocks, so the parity change fails on the device.
    EXPECT_EQ(ErrorOnUi([&] { Port->SetParity(paOdd); }), "Error setting parameters from DCB");
    DCB device{};
    OnUi([&] {
        // The property keeps the new parity and the port stays open, but the component's block
        // matches the device, which is still at 38400 with no parity.
        EXPECT_EQ(Port->Parity(), paOdd);
        EXPECT_TRUE(Port->GetActive());
        ASSERT_TRUE(GetCommState(Port->GetHandle(), device));
        EXPECT_EQ(std::memcmp(&device, &Port->GetDCB(), sizeof device), 0);
    });
    EXPECT_EQ(device.BaudRate, 38400u);
    EXPECT_EQ(device.Parity, NOPARITY);
}

}  // namespace
