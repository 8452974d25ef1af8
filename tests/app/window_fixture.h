#pragma once
// A main window on its own cable: COM1 and COM2 are the two ends of a fresh
// virtual null-modem cable, the working directory is a fresh folder (the
// port log files land there), and errors are recorded instead of shown.

#include "app/Unit1.h"

#include "app_test_support.h"

#include "platform/ports/CommConfigDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class WindowTest : public ::testing::Test {
public:
    // The lines of a list, without the empty one after the last line break.
    static std::vector<std::string> Lines(const TDumpList* memo);
    // The bytes of all dump lines of a list, in order (other lines skipped).
    static std::string DumpedBytes(const TDumpList* memo);
    // Waits until a list has received at least n bytes in dump lines.
    static bool WaitForBytes(const TDumpList* memo, size_t n);

protected:
    void SetUp() override;
    void TearDown() override;

    // Texts of the error boxes shown since SetUp.
    std::vector<std::string> Errors() const;

    std::string Cable;
    std::unique_ptr<testcommon::TTempFolder> Dir;
    std::string OldDir;
    std::string OldState;
    std::unique_ptr<TForm1> Form;
};

// Whether panel A is pacing a row out byte by byte: its pace timer runs
// from the row's first byte to its last.
bool PanelAPacing(const TForm1& form);

// True when `line` is a dump line: time stamp, hex column, "| ", characters.
bool IsDumpLine(const std::string& line);

// A settings dialog that the user confirms with another rate.
class TConfirmRate : public TCommConfigDialog {
public:
    explicit TConfirmRate(uint32_t rate) : FRate(rate) {}
    bool Execute(const std::string&, void*, const COMMPROP&, COMMCONFIG& config) override {
        config.dcb.BaudRate = FRate;
        return true;
    }

private:
    uint32_t FRate;
};
