/*
 * Offers only the line settings that the device's COMMPROP reports as settable, and turns a DCB
 * into choices and back again. LoadDcb fills the boxes and keeps the whole DCB. StoreDcb starts
 * from that kept DCB and lays the choices over it, so LoadDcb must come first. FitStopBits greys
 * out stop-bit counts that do not fit the data bits. UpdateOk allows OK only when the rate parses
 * as a number above zero and LineSettingsAllowed accepts the block StoreDcb would return. Execute
 * loads the block, runs the dialog, and writes the block back only when the user accepts.
 */
#include "app/CommConfigForm.h"

#include "app/Unit1.h"
#include "platform/serial/CommProperties.h"
#include "platform/serial/LineSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

constexpr uint32_t kXOnXOffBits = kFlowModes[kFlowXOnXOff].bits;

}  // namespace

TCommConfigForm::TCommConfigForm(const QString& deviceName, const COMMPROP& properties,
                                 QWidget* parent)
    : QDialog(parent), FProperties(properties) {
    setWindowTitle(QStringLiteral("Właściwości: %1").arg(deviceName));
    // A dialog is a window of its own and would not inherit the main
    // window's font.
    setFont(WindowFont());

    // With BAUD_USER the device takes any rate. Every offered named rate is then listed, and the
    // box becomes editable.
    const bool anyRate = (properties.dwSettableBaud & BAUD_USER) != 0;
    FBaudRate = new QComboBox(this);
    FBaudRate->setObjectName(QStringLiteral("BaudRate"));
    for (const TNamedRate& r : kNamedRates)
        if (r.offered && (anyRate || (r.flag & properties.dwSettableBaud)))
            FBaudRate->addItem(QString::number(r.rate));
    if (anyRate) {
        FBaudRate->setEditable(true);
        FBaudRate->setInsertPolicy(QComboBox::NoInsert);
        // At most nine digits keeps the rate below 2^32. An empty text still gets through, but
        // toUInt then fails, and UpdateOk disables OK.
        FBaudRate->lineEdit()->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{1,9}")), FBaudRate));
    }

    FDataBits = new QComboBox(this);
    FDataBits->setObjectName(QStringLiteral("DataBits"));
    for (const auto& b : kDataBits)
        if (b.flag & properties.wSettableData) FDataBits->addItem(QString::fromUtf8(b.caption), b.value);

    FParity = new QComboBox(this);
    FParity->setObjectName(QStringLiteral("Parity"));
    for (const auto& p : kParities)
        if (p.flag & properties.wSettableStopParity)
            FParity->addItem(QString::fromUtf8(p.caption), p.value);

    FStopBits = new QComboBox(this);
    FStopBits->setObjectName(QStringLiteral("StopBits"));
    for (const auto& p : kStopBits)
        if (p.flag & properties.wSettableStopParity)
            FStopBits->addItem(QString::fromUtf8(p.caption), p.value);

    FFlow = new QComboBox(this);
    FFlow->setObjectName(QStringLiteral("FlowControl"));
    // A capability of 0 means the mode needs no capability bit. The item's data is the mode's
    // index, which StoreDcb reads back.
    for (int f = kFlowNone; f <= kFlowDtrDsr; ++f)
        if (kFlowModes[f].capability == 0 || (kFlowModes[f].capability & properties.dwProvCapabilities))
            FFlow->addItem(QString::fromUtf8(kFlowModes[f].caption), f);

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
    connect(FBaudRate, &QComboBox::currentIndexChanged, this, [this] { UpdateOk(); });
    // Fits the stop bits to the new data bits before OK is checked, so the check sees the
    // corrected choice.
    connect(FDataBits, &QComboBox::currentIndexChanged, this, [this] {
        FitStopBits();
        UpdateOk();
    });
    for (QComboBox* box : {FParity, FStopBits, FFlow})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { UpdateOk(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setSizeGripEnabled(false);
    FitStopBits();
    UpdateOk();
}

void TCommConfigForm::FitStopBits() {
    // Casts to the item model a QComboBox uses by default, so that single items can be disabled.
    auto* model = qobject_cast<QStandardItemModel*>(FStopBits->model());
    const auto bits = static_cast<uint8_t>(FDataBits->currentData().toInt());
    for (int i = 0; i < FStopBits->count(); ++i)
        model->item(i)->setEnabled(
            FramingFits(bits, static_cast<uint8_t>(FStopBits->itemData(i).toInt())));
    // A choice that went grey moves to the nearest one left, the lower first:
    // 1.5 falls back to 1, and 2 with 5 data bits to 1.5, which is what a
    // UART makes of it.
    const int at = FStopBits->currentIndex();
    if (at < 0 || model->item(at)->isEnabled()) return;
    // Searches outward from the current index, checking the lower neighbour before the higher one.
    // If index 2 is grey, it tries 1, then 3, then 0, then 4. If every item is grey, the choice is
    // left as it was.
    for (int d = 1; d < FStopBits->count(); ++d) {
        for (int i : {at - d, at + d}) {
            if (i >= 0 && i < FStopBits->count() && model->item(i)->isEnabled()) {
                FStopBits->setCurrentIndex(i);
                return;
            }
        }
    }
}

void TCommConfigForm::UpdateOk() {
    bool ok = false;
    const uint32_t rate = FBaudRate->currentText().toUInt(&ok);
    FOk->setEnabled(ok && rate > 0 && LineSettingsAllowed(FProperties, StoreDcb()));
}

void TCommConfigForm::LoadDcb(const DCB& dcb) {
    FDcb = dcb;
    // Only an editable box shows this text. A box that is not editable keeps its current item when
    // the rate is missing from the list.
    FBaudRate->setEditText(QString::number(dcb.BaudRate));
    const int rateIndex = FBaudRate->findText(QString::number(dcb.BaudRate));
    if (rateIndex >= 0) FBaudRate->setCurrentIndex(rateIndex);
    // A value the device does not offer (or the block cannot mean) shows as
    // the nearest the device takes, so OK gives a block the device accepts.
    int bits = FDataBits->findData(dcb.ByteSize);
    // Falls back to 8 bits, then to the last item listed. An empty list gives -1, which clears the
    // selection.
    if (bits < 0) bits = FDataBits->findData(8);
    if (bits < 0) bits = FDataBits->count() - 1;
    FDataBits->setCurrentIndex(bits);
    // A value missing from the list selects the first item.
    FParity->setCurrentIndex(std::max(0, FParity->findData(dcb.Parity)));
    FStopBits->setCurrentIndex(std::max(0, FStopBits->findData(dcb.StopBits)));
    FFlow->setCurrentIndex(std::max(0, FFlow->findData(int(FlowModeOf(dcb.Flags)))));
    FitStopBits();
    UpdateOk();
}

DCB TCommConfigForm::StoreDcb() const {
    DCB d = FDcb;
    d.BaudRate = FBaudRate->currentText().toUInt();
    d.ByteSize = static_cast<uint8_t>(FDataBits->currentData().toInt());
    d.Parity = static_cast<uint8_t>(FParity->currentData().toInt());
    d.StopBits = static_cast<uint8_t>(FStopBits->currentData().toInt());

    // Clears every flow bit first, so a mode chosen earlier leaves nothing behind when the user
    // picks another.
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

bool TQtCommConfigDialog::Execute(const std::string& deviceName, void* owner,
                                  const COMMPROP& properties, COMMCONFIG& config) {
    // Without an owner, the dialog uses the active window as its parent.
    QWidget* parent = owner ? static_cast<QWidget*>(owner) : QApplication::activeWindow();
    TCommConfigForm form(QString::fromStdString(deviceName), properties, parent);
    form.LoadDcb(config.dcb);
    if (form.exec() != QDialog::Accepted) return false;
    // Replaces only the DCB. The caller's config stays untouched when the user cancels.
    config.dcb = form.StoreDcb();
    return true;
}
