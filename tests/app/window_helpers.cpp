/*
 * Sets up each window test's surroundings, undoes them afterwards, and reads the dump lines of a
 * list back into bytes. SetUp points COM1 and COM2 at the two ends of a cable named after the
 * process id and a running count. It moves into a fresh temporary folder and sends XDG_STATE_HOME
 * below it, then builds and shows the window. TearDown destroys the window first, then undoes the
 * rest. DumpedBytes keeps only the lines IsDumpLine accepts and parses their hex column, and
 * WaitForBytes polls it until enough bytes have come.
 */
#include "window_fixture.h"

#include "common/ErrorBoxes.h"
#include "common/ListLines.h"
#include "platform/system/Application.h"

#include <QTimer>

#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace {
// Cables made so far in this process; with the pid in the name, no two tests, here or in a
// parallel program, share a cable.
int gCableCount = 0;

// Upper-case hex digits only; anything else, the space between byte columns included, gives -1,
// which ends the parse of a row.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

void WindowTest::SetUp() {
    TestApp();
    testcommon::ClearShownErrors();
    LineBytes1 = LineBytes2 = 0;
    Cable = "window" + std::to_string(getpid()) + "-" + std::to_string(++gCableCount);
    setenv("ZELVIK_COM1", ("cable:" + Cable + ":A").c_str(), 1);
    setenv("ZELVIK_COM2", ("cable:" + Cable + ":B").c_str(), 1);
    Dir = std::make_unique<testcommon::TTempFolder>("zelvik-app");
    char cwd[4096];
    // If getcwd fails, "/" is kept, so TearDown still has a directory to return to.
    OldDir = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(Dir->Path().c_str()), 0);
    // The program's state (the histories of sent texts) of this test alone:
    // ctest runs a program's tests side by side.
    const char* state = std::getenv("XDG_STATE_HOME");
    OldState = state ? state : "";
    setenv("XDG_STATE_HOME", (Dir->Path() + "/state").c_str(), 1);
    Form = std::make_unique<TForm1>();
    Form->show();
}

void WindowTest::TearDown() {
    // The window goes first, while the folder its ports log into still exists and is still the
    // working directory.
    Form.reset();
    TSaveDialog::SetRunner(nullptr);
    if (OldDir.empty()) return;  // skipped before SetUp ran
    if (chdir(OldDir.c_str()) != 0) ADD_FAILURE() << "cannot return to " << OldDir;
    Dir.reset();
    if (OldState.empty()) unsetenv("XDG_STATE_HOME");
    else setenv("XDG_STATE_HOME", OldState.c_str(), 1);
    unsetenv("ZELVIK_COM1");
    unsetenv("ZELVIK_COM2");
}

std::vector<std::string> WindowTest::Errors() const {
    std::vector<std::string> out;
    for (const auto& e : testcommon::ShownErrors()) out.push_back(e.Text);
    return out;
}

std::vector<std::string> WindowTest::Lines(const TDumpList* memo) {
    return testcommon::SplitListLines(memo->Text());
}

bool PanelAPacing(const TForm1& form) {
    const auto* timer = form.findChild<QTimer*>("PaceTimerA");
    return timer && timer->isActive();
}

bool IsDumpLine(const std::string& line) {
    // The layout checked: digits at 0-1, 3-4, 6-7 and 9-11, a dot at 8, " | " at 12-14, the hex
    // column from 15, and "| " at 63. The characters follow from 65, so 66 to 81 characters means
    // 1 to 16 bytes on the line.
    if (line.size() < 66 || line.size() > 81) return false;
    const std::string stamp = line.substr(0, 15);
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
        if (!std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
    return stamp[8] == '.' && stamp.substr(12) == " | " && line.substr(63, 2) == "| ";
}

std::string WindowTest::DumpedBytes(const TDumpList* memo) {
    std::string bytes;
    for (const std::string& line : Lines(memo)) {
        if (!IsDumpLine(line)) continue;
        // Each byte takes three columns, two digits and a space. The condition p + 2 < 63 allows p
        // = 15, 18, …, 60, which is 16 slots. A short row stops at its first blank slot.
        for (size_t p = 15; p + 2 < 63; p += 3) {
            const int hi = HexValue(line[p]), lo = HexValue(line[p + 1]);
            if (hi < 0 || lo < 0) break;
            bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
    }
    return bytes;
}

bool WindowTest::WaitForBytes(const TDumpList* memo, size_t n) {
    return WaitUntil([&] { return DumpedBytes(memo).size() >= n; });
}
