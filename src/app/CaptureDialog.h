#pragma once
// The dialog that turns "Zapis sesji" on: the file (typed, or picked with
// "Wybierz…") and when to go on in a new file (size in MB, time in
// seconds; 0 for never).

#include "session/CaptureWriter.h"

#include <QDialog>

#include <optional>
#include <string>

// What the user picks when turning the capture on.
struct TCaptureChoice {
    std::string Path;
    TCaptureLimits Limits;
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

    // Runs the dialog; nullopt when cancelled or no file was given.
    static std::optional<TCaptureChoice> Ask(QWidget* parent, const TCaptureChoice& last);

private:
    void Browse();

    QLineEdit* FFile;
    QSpinBox* FSize;
    QSpinBox* FSeconds;
};
