#pragma once
// The port configuration dialog: the line settings of a device control
// block (rate, data bits, parity, stop bits, flow control), in Polish, with
// OK and Cancel. Every other field of the block passes through unchanged.
// It lists only what the device's properties record offers; a stop-bit
// choice that does not frame with the chosen data bits is greyed out, and
// OK is enabled only for settings the device takes.

#include "platform/ports/CommConfigDialog.h"
#include "platform/serial/SerialTypes.h"

#include <QDialog>

class QComboBox;
class QPushButton;

class TCommConfigForm : public QDialog {
    Q_OBJECT
public:
    TCommConfigForm(const QString& deviceName, const COMMPROP& properties, QWidget* parent);

    void LoadDcb(const DCB& dcb);
    // The loaded block with the settings shown in the dialog.
    DCB StoreDcb() const;

    QComboBox* BaudRateBox() const { return FBaudRate; }
    QComboBox* DataBitsBox() const { return FDataBits; }
    QComboBox* ParityBox() const { return FParity; }
    QComboBox* StopBitsBox() const { return FStopBits; }
    QComboBox* FlowControlBox() const { return FFlow; }
    QPushButton* OkButton() const { return FOk; }

private:
    void FitStopBits();
    void UpdateOk();

    const COMMPROP FProperties;
    DCB FDcb{};
    QComboBox* FBaudRate;
    QComboBox* FDataBits;
    QComboBox* FParity;
    QComboBox* FStopBits;
    QComboBox* FFlow;
    QPushButton* FOk;
};

// The dialog as the platform's configuration-dialog service.
class TQtCommConfigDialog : public TCommConfigDialog {
public:
    bool Execute(const std::string& deviceName, void* owner, const COMMPROP& properties,
                 COMMCONFIG& config) override;
};
