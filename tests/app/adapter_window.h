#pragma once
// A window whose port list sees umockdev's test bed: the bed and a config
// folder of its own come before the window (its monitor and registry must see
// them), with the cable's ends mapped to COM7 and COM8 so that a first USB
// adapter is COM3. Programs that include this link zv_testbed.

#include "window_fixture.h"

#include "common/PtyPair.h"
#include "common/TempFolder.h"
#include "testbed/Testbed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

class AdapterWindowTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Bed.Problem(), "");
        const char* old = getenv("XDG_CONFIG_HOME");
        OldConfig = old ? old : "";
        setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
        std::filesystem::create_directories(Config.File("zelvik"));
        std::ofstream(MapPath()) << "COM7=cable:zelvik:A\nCOM8=cable:zelvik:B\n";
        WindowTest::SetUp();
    }
    void TearDown() override {
        if (Form) Form->PanelA().Close->click();
        WindowTest::TearDown();
        setenv("XDG_CONFIG_HOME", OldConfig.c_str(), 1);
    }

    std::string MapPath() const { return Config.File("zelvik/ports.conf"); }

    void PlugAdapter(int tty = 0, int port = 1) {
        const testbed::TDeviceRecord adapter = testbed::FtdiAdapter(tty, port);
        ASSERT_TRUE(Bed.Add(adapter.record)) << Bed.Problem();
        Bed.Uevent(adapter.sysPath, "add");
    }

    // Bytes through the adapter both ways: the far side writes, panel A's
    // list shows them; panel A sends, the far side reads them.
    void ExpectExchange(const std::string& node) {
        const int master = Bed.MasterFd(node);
        ASSERT_GE(master, 0);
        const std::string before = DumpedBytes(Form->PanelA().LOG);
        ASSERT_EQ(write(master, "ping", 4), 4);
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, before.size() + 4));
        EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), before + "ping");

        Form->PanelA().SEND->SetText("pong");
        Form->PanelA().Send->click();
        EXPECT_EQ(testcommon::ReceiveFrom(master, 4), "pong");
    }

    TTestbed Bed;
    testcommon::TTempFolder Config{"zelvik-adapter"};
    std::string OldConfig;
};
