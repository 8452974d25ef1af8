// `zelvik --list-ports` as a user runs it, under umockdev's test bed with an
// FTDI adapter and two UARTs (one absent): one line per port, with the same
// numbers on every run, and no display needed.

#include "app_test_support.h"
#include "common/ChildProcess.h"
#include "testbed/Testbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

TEST(ListPorts, NamesEachPortWithTheSameNumberEveryRun) {
    TTestbed bed;
    ASSERT_EQ(bed.Problem(), "");
    ASSERT_TRUE(bed.Add(testbed::FtdiAdapter().record)) << bed.Problem();
    ASSERT_TRUE(bed.Add(testbed::kUarts)) << bed.Problem();
    testcommon::TTempFolder config{"zelvik-app"};
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.Path(), "ZELVIK_COM2=cable:bench:B",
                                          "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // The built-in cable's ends come after the devices found with them.
    const std::string expected =
        "COM1  /dev/ttyS0      Serial port (serial)\n"
        "COM2  cable:bench:B   Wirtualny kabel null-modem, koniec B\n"
        "COM3  /dev/ttyUSB0    FT232R USB UART (FTDI, A10K3XYZ)\n"
        "COM4  cable:zelvik:A  Wirtualny kabel null-modem, koniec A\n"
        "COM5  cable:zelvik:B  Wirtualny kabel null-modem, koniec B\n";
    for (int run = 0; run < 2; ++run) {
        const testcommon::TChildRun child = testcommon::RunChild({ZELVIK_PROGRAM, "--list-ports"}, env);
        ASSERT_TRUE(child.Succeeded()) << child.Tail();
        EXPECT_NE(child.output.find(expected), std::string::npos) << "run " << run << ":\n" << child.Tail();
    }
    std::ifstream map(config.File("zelvik/ports.conf"));
    std::ostringstream text;
    text << map.rdbuf();
    EXPECT_NE(text.str().find(std::string("\nCOM3=") + testbed::kFtdiById + "\n"), std::string::npos) << text.str();
}

// A first start with an empty home and no device: the built-in cable's two
// ends, recorded in a new map.
TEST(ListPorts, AnEmptyHomeListsTheBuiltInCable) {
    TTestbed bed;
    ASSERT_EQ(bed.Problem(), "");
    testcommon::TTempFolder home{"zelvik-home"};
    const std::vector<std::string> env = {"HOME=" + home.Path(), "XDG_CONFIG_HOME", "ZELVIK_COM1", "ZELVIK_COM2",
                                          "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const testcommon::TChildRun child = testcommon::RunChild({ZELVIK_PROGRAM, "--list-ports"}, env);
    ASSERT_TRUE(child.Succeeded()) << child.Tail();
    EXPECT_EQ(child.output,
              "COM3  cable:zelvik:A  Wirtualny kabel null-modem, koniec A\n"
              "COM4  cable:zelvik:B  Wirtualny kabel null-modem, koniec B\n")
        << child.Tail();
    EXPECT_TRUE(std::filesystem::is_regular_file(home.File(".config/zelvik/ports.conf")));
}

// Another program holds the map's lock all the while: the ports are listed
// with the numbers they get for this run, and the message is said once.
TEST(ListPorts, AHeldLockOfTheMapIsSaidOnceAndTheNumbersServeTheRun) {
    TTestbed bed;
    ASSERT_EQ(bed.Problem(), "");
    ASSERT_TRUE(bed.Add(testbed::FtdiAdapter().record)) << bed.Problem();
    testcommon::TTempFolder config{"zelvik-app"};
    const std::string map = config.File("zelvik/ports.conf");
    std::filesystem::create_directories(config.File("zelvik"));
    const int lock = open((map + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.Path(), "ZELVIK_COM1", "ZELVIK_COM2",
                                          "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const auto start = std::chrono::steady_clock::now();
    const testcommon::TChildRun child =
        testcommon::RunChild({ZELVIK_PROGRAM, "--list-ports"}, env, std::chrono::seconds(120), true);
    std::printf("--list-ports with the map's lock held: %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    close(lock);
    ASSERT_TRUE(child.Succeeded()) << child.Tail() << child.errors;
    EXPECT_EQ(child.output,
              "COM3  /dev/ttyUSB0    FT232R USB UART (FTDI, A10K3XYZ)\n"
              "COM4  cable:zelvik:A  Wirtualny kabel null-modem, koniec A\n"
              "COM5  cable:zelvik:B  Wirtualny kabel null-modem, koniec B\n");
    EXPECT_EQ(child.errors, "zelvik: cannot write the port map " + map +
                                " (its lock is held by another process); numbers given to new ports last for this "
                                "run only\n");
    EXPECT_FALSE(std::filesystem::exists(map));
}

}  // namespace
