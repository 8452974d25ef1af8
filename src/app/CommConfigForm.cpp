#include "app/CommConfigForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

constexpr uint32_t kRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                               19200, 38400, 56000, 57600, 115200, 128000, 256000};

enum TFlowKind { kFlowNone, kFlowXOnXOff, kFlowRtsCts, kFlowDtrDsr };

constexpr uint32_t kXOnXOffBits = DCB_FOUTX | DCB_FINX;
constexpr uint32_t kRtsCtsBits = DCB_FOUTXCTSFLOW | (RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT);
constexpr uint32_t kDtrDsrBits = DCB_FOUTXDSRFLOW | (DTR_CONTROL_HANDSHAKE << DCB_FDTRCONTROL_SHIFT);

// Read in the order the port takes a block back, so the dialog shows what
// the port will make of it.
TFlowKind FlowOf(uint32_t flags) {
    if ((flags & kDtrDsrBits) == kDtrDsrBits) return kFlowDtrDsr;
    if ((flags & kRtsCtsBits) == kRtsCtsBits) return kFlowRtsCts;
    if ((flags & kXOnXOffBits) == kXOnXOffBits) return kFlowXOnXOff;
    return kFlowNone;
}

}  // namespace

TCommConfigForm::TCommConfigForm(const QString& deviceName, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Właściwości: %1").arg(deviceName));

    FBaudRate = new QComboBox(this);
    FBaudRate->setObjectName(QStringLiteral("BaudRate"));
    FBaudRate->setEditable(true);
    FBaudRate->setInsertPolicy(QComboBox::NoInsert);
    for (uint32_t r : kRates) FBaudRate->addItem(QString::number(r));
    FBaudRate->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,9}")), FBaudRate));

    FDataBits = new QComboBox(this);
    FDataBits->setObjectName(QStringLiteral("DataBits"));
    for (int b = 4; b <= 8; ++b) FDataBits->addItem(QString::number(b), b);

    FParity = new QComboBox(this);
    FParity->setObjectName(QStringLiteral("Parity"));
    FParity->addItem(QStringLiteral("Brak"), NOPARITY);
    FParity->addItem(QStringLiteral("Nieparzysta"), ODDPARITY);
    FParity->addItem(QStringLiteral("Parzysta"), EVENPARITY);
    FParity->addItem(QStringLiteral("Znacznik"), MARKPARITY);
    FParity->addItem(QStringLiteral("Odstęp"), SPACEPARITY);

    FStopBits = new QComboBox(this);
    FStopBits->setObjectName(QStringLiteral("StopBits"));
    FStopBits->addItem(QStringLiteral("1"), ONESTOPBIT);
    FStopBits->addItem(QStringLiteral("1,5"), ONE5STOPBITS);
    FStopBits->addItem(QStringLiteral("2"), TWOSTOPBITS);

    FFlow = new QComboBox(this);
    FFlow->setObjectName(QStringLiteral("FlowControl"));
    FFlow->addItem(QStringLiteral("Brak"), kFlowNone);
    FFlow->addItem(QStringLiteral("Xon / Xoff"), kFlowXOnXOff);
    FFlow->addItem(QStringLiteral("Sprzętowe (RTS/CTS)"), kFlowRtsCts);
    FFlow->addItem(QStringLiteral("Sprzętowe (DTR/DSR)"), kFlowDtrDsr);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Liczba bitów na sekundę:"), FBaudRate);
    form->addRow(QStringLiteral("Bity danych:"), FDataBits);
    form->addRow(QStringLiteral("Parzystość:"), FParity);
    form->addRow(QStringLiteral("Bity stopu:"), FStopBits);
    form->addRow(QStringLiteral("Sterowanie przepływem:"), FFlow);

    auto* buttons = new QDialogButtonBox(this);
    FOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Anuluj"), QDialogButtonBox::RejectRole);
    FOk->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(FBaudRate, &QComboBox::editTextChanged, this, [this] { UpdateOk(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setSizeGripEnabled(false);
}

void TCommConfigForm::UpdateOk() {
    bool ok = false;
    const uint32_t rate = FBaudRate->currentText().toUInt(&ok);
    FOk->setEnabled(ok && rate > 0);
}

void TCommConfigForm::LoadDcb(const DCB& dcb) {
    FDcb = dcb;
    FBaudRate->setEditText(QString::number(dcb.BaudRate));
    const int rateIndex = FBaudRate->findText(QString::number(dcb.BaudRate));
    if (rateIndex >= 0) FBaudRate->setCurrentIndex(rateIndex);
    // Values the block cannot mean show as the port would read them.
    const int bits = dcb.ByteSize >= 4 && dcb.ByteSize <= 8 ? dcb.ByteSize : 8;
    FDataBits->setCurrentIndex(FDataBits->findData(bits));
    FParity->setCurrentIndex(std::max(0, FParity->findData(dcb.Parity)));
    FStopBits->setCurrentIndex(std::max(0, FStopBits->findData(dcb.StopBits)));
    FFlow->setCurrentIndex(FFlow->findData(FlowOf(dcb.Flags)));
    UpdateOk();
}

DCB TCommConfigForm::StoreDcb() const {
    DCB d = FDcb;
    d.BaudRate = FBaudRate->currentText().toUInt();
    d.ByteSize = static_cast<uint8_t>(FDataBits->currentData().toInt());
    d.Parity = static_cast<uint8_t>(FParity->currentData().toInt());
    d.StopBits = static_cast<uint8_t>(FStopBits->currentData().toInt());

    uint32_t f = d.Flags & ~(DCB_FOUTXCTSFLOW | DCB_FOUTXDSRFLOW | kXOnXOffBits);
    // A line that was left to the handshake goes back to plain "on".
    if (DtrControlOf(f) == DTR_CONTROL_HANDSHAKE)
        f = WithDtrControl(f, DTR_CONTROL_ENABLE);
    if (RtsControlOf(f) == RTS_CONTROL_HANDSHAKE)
        f = WithRtsControl(f, RTS_CONTROL_ENABLE);
    switch (FFlow->currentData().toInt()) {
    case kFlowXOnXOff:
        f |= kXOnXOffBits;
        break;
    case kFlowRtsCts:
        f = WithRtsControl(f, RTS_CONTROL_HANDSHAKE);
        f |= DCB_FOUTXCTSFLOW;
        break;
    case kFlowDtrDsr:
        f = WithDtrControl(f, DTR_CONTROL_HANDSHAKE);
        f |= DCB_FOUTXDSRFLOW;
        break;
    default:
        break;
    }
    d.Flags = f;
    return d;
}

bool TQtCommConfigDialog::Execute(const std::string& deviceName, void* owner, COMMCONFIG& config) {
    QWidget* parent = owner ? static_cast<QWidget*>(owner) : QApplication::activeWindow();
    TCommConfigForm form(QString::fromStdString(deviceName), parent);
    form.LoadDcb(config.dcb);
    if (form.exec() != QDialog::Accepted) return false;
    config.dcb = form.StoreDcb();
    return true;
}
