/*
 * Builds a dialog that sends hex-typed bytes through the callback it was given and keeps a
 * drop-down of earlier sends. SendTyped parses the edit's text and shows the reason in the message
 * label when there are no bytes or the digits are bad. Otherwise it calls the callback, then
 * records the bytes in the history in one canonical spelling. Reload then rebuilds the drop-down
 * from the history while keeping what was typed.
 */
#include "app/HexSendDialog.h"

#include "app/Controls.h"
#include "app/QtPlatform.h"
#include "support/HexBytes.h"
#include "support/SendHistory.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

THexSendDialog::THexSendDialog(QWidget* parent, const QString& title, TSendHistory& history,
                               std::function<void(std::string bytes)> send)
    : QDialog(parent), FHistory(history), FSendBytes(std::move(send)) {
    setWindowTitle(title);
    FBytes = Named(new QComboBox, QStringLiteral("Bajty szesnastkowo"));
    FBytes->setEditable(true);
    // The history fills the list; Enter sends instead of adding an item.
    FBytes->setInsertPolicy(QComboBox::NoInsert);
    FBytes->setMinimumContentsLength(32);
    auto* label = new QLabel(QStringLiteral("&Bajty:"));
    label->setBuddy(FBytes);
    FSend = Named(new QPushButton(QStringLiteral("&Wyślij")), QStringLiteral("Wyślij"));
    FSend->setDefault(true);
    FMessage = Named(new QLabel, QStringLiteral("Komunikat"));
    FMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(FBytes, 1);
    row->addWidget(FSend);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(FMessage);

    connect(FSend, &QPushButton::clicked, this, Guarded([this] { SendTyped(); }));
    // Any edit clears the previous error, so the label never refers to text that has since
    // changed.
    connect(FBytes, &QComboBox::editTextChanged, this, [this] { FMessage->clear(); });
    Reload();
}

bool THexSendDialog::SendTyped() {
    const QString typed = FBytes->currentText();
    const THexParse parsed = ParseHexBytes(typed.toStdString());
    // Either the parse failed, and its own error is shown, or it succeeded with no bytes, and "Nie
    // podano bajtów." is shown.
    if (!parsed.Ok() || parsed.Bytes.empty()) {
        const QString why = parsed.Ok() ? QStringLiteral("Nie podano bajtów.") : QString::fromStdString(parsed.Error);
        FMessage->setText(why);
        FMessage->setAccessibleDescription(why);
        return false;
    }
    // The bytes are sent before the history is touched, so a send that throws leaves the history
    // unchanged.
    FSendBytes(parsed.Bytes);
    // Kept in one spelling, so the same bytes typed differently are one entry.
    FHistory.Add(FormatHexBytes(parsed.Bytes));
    Reload();
    FBytes->setEditText(typed);
    return true;
}

void THexSendDialog::Reload() {
    const QString typed = FBytes->currentText();
    // clear() on an editable combo box also empties its edit text, which is why the text is saved
    // first and put back after.
    FBytes->clear();
    for (const std::string& entry : FHistory.Entries()) FBytes->addItem(QString::fromStdString(entry));
    FBytes->setEditText(typed);
}
