#pragma once
// The dialog that turns "Zapis sesji" on: the file (typed, or picked with
// "Wybierz…"), when to go on in a new file (size in MB, time in seconds; 0
// for never) and the silence that ends a packet (3.5 characters, or
// milliseconds; 0 for a packet per read or write).

#include "session/CaptureWriter.h"
#include "session/PacketBuilder.h"

#include <QDialog>

#include <optional>
#include <string>

// What the user picks when turning the capture on.
struct TCaptureChoice {
    std::string Path;
    TCaptureLimits Limits;
    // The silence that ends a packet (by default 3.5 characters).
    TPacketGap Gap;
};

class QLineEdit;
class QSpinBox;

class TCaptureDialog : public QDialog {
    Q_OBJECT
public:
    TCaptureDialog(QWidget* parent, const TCaptureChoice& last);

    // What the fields say now.
    TCaptureChoice Choice() const;

    QLineEdit* FileEdit() const { return FFile; }
    QSpinBox* SizeBox() const { return FSize; }
    QSpinBox* SecondsBox() const { return FSeconds; }
    // -1: 3.5 characters at the port's settings.
    QSpinBox* GapBox() const { return FGap; }

    // Runs the dialog; nullopt when cancelled or no file was given.
    static std::optional<TCaptureChoice> Ask(QWidget* parent, const TCaptureChoice& last);

private:
    void Browse();

    QLineEdit* FFile;
    QSpinBox* FSize;
    QSpinBox* FSeconds;
    QSpinBox* FGap;
};
