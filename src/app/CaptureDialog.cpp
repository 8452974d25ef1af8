/*
 * Fills the capture dialog from the last choice and converts between the units of the choice and
 * those of the spin boxes. Sizes go from bytes to whole MB and gaps from nanoseconds to
 * milliseconds, with -1 standing for the 3.5-character default. Ask runs the dialog modally. It
 * returns a choice only when the user accepts with a path that is not blank.
 */
#include "app/CaptureDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace {

constexpr int kMaxGapMs = static_cast<int>(TPacketGap::kMaxMs);

QSpinBox* LimitBox(int maximum, int64_t value, const QString& name) {
    auto* box = new QSpinBox;
    box->setRange(0, maximum);
    // Clamps before the cast to int, so a stored value above the box's range shows as the maximum
    // instead of wrapping.
    box->setValue(static_cast<int>(std::min<int64_t>(value, maximum)));
    // 0 reads as what it means.
    box->setSpecialValueText(QStringLiteral("nigdy"));
    box->setAccessibleName(name);
    return box;
}

}  // namespace

TCaptureDialog::TCaptureDialog(QWidget* parent, const TCaptureChoice& last) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Zapis sesji"));
    FFile = new QLineEdit(QString::fromStdString(last.Path));
    FFile->setAccessibleName(QStringLiteral("Plik"));
    auto* browse = new QPushButton(QStringLiteral("&Wybierz…"));
    connect(browse, &QPushButton::clicked, this, &TCaptureDialog::Browse);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(FFile, 1);
    fileRow->addWidget(browse);

    // Integer division drops the remainder. A limit of 2'500'000 bytes shows as 2, and pressing OK
    // then stores 2'000'000.
    FSize = LimitBox(1'000'000, static_cast<int64_t>(last.Limits.MaxBytes / 1'000'000),
                     QStringLiteral("Nowy plik po MB"));
    FSeconds = LimitBox(100'000'000, last.Limits.MaxSeconds, QStringLiteral("Nowy plik po sekundach"));

    // Whole milliseconds: what a timer of the event loop can keep.
    FGap = new QSpinBox;
    FGap->setRange(-1, kMaxGapMs);
    // A negative gap shows as -1, the box's minimum, which displays the special text. A gap of
    // 5'400'000 ns shows as 5 ms, rounded down.
    FGap->setValue(static_cast<int>(last.Gap.Ns < 0 ? -1 : std::min<int64_t>(last.Gap.Ns / 1'000'000, kMaxGapMs)));
    FGap->setSuffix(QStringLiteral(" ms"));
    FGap->setSpecialValueText(QStringLiteral("3,5 znaku"));
    FGap->setAccessibleName(QStringLiteral("Przerwa kończąca pakiet w ms"));

    auto* form = new QFormLayout;
    auto* fileLabel = new QLabel(QStringLiteral("&Plik:"));
    fileLabel->setBuddy(FFile);
    form->addRow(fileLabel, fileRow);
    form->addRow(QStringLiteral("Nowy plik po &MB:"), FSize);
    form->addRow(QStringLiteral("Nowy plik po &sekundach:"), FSeconds);
    form->addRow(QStringLiteral("P&rzerwa kończąca pakiet:"), FGap);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

TCaptureChoice TCaptureDialog::Choice() const {
    TCaptureChoice c;
    c.Path = FFile->text().trimmed().toStdString();
    // Multiplies as uint64_t, so the top value of 1'000'000 MB cannot overflow an int.
    c.Limits.MaxBytes = static_cast<uint64_t>(FSize->value()) * 1'000'000;
    c.Limits.MaxSeconds = FSeconds->value();
    // -1 goes back to -1 ns. 0 ms gives 0 ns, which is a packet per read or write.
    c.Gap.Ns = FGap->value() < 0 ? -1 : int64_t{FGap->value()} * 1'000'000;
    return c;
}

void TCaptureDialog::Browse() {
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Zapis sesji"), FFile->text(),
                                                      QStringLiteral("Zapis pcapng (*.pcapng);;Wszystkie pliki (*)"));
    if (!name.isEmpty()) FFile->setText(name);
}

std::optional<TCaptureChoice> TCaptureDialog::Ask(QWidget* parent, const TCaptureChoice& last) {
    TCaptureDialog dialog(parent, last);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    TCaptureChoice c = dialog.Choice();
    // A path made only of spaces trims to empty and is treated like a cancel.
    if (c.Path.empty()) return std::nullopt;
    return c;
}
