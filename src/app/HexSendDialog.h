#pragma once
// "Wyślij szesnastkowo…": bytes typed as hex digits ("01 03 00 00 00 0A",
// spaces optional) sent through a panel's port, with a history of its own
// in the edit's drop-down. A bad digit is said in the dialog, in Polish,
// and nothing is sent.
//
// Thread contract: user-interface thread only.

#include <QDialog>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class TSendHistory;

class THexSendDialog : public QDialog {
    Q_OBJECT
public:
    // `send` hands the bytes to the port (and may throw: the error goes to
    // the application's handler, the text stays); `history` outlives the
    // dialog.
    THexSendDialog(QWidget* parent, const QString& title, TSendHistory& history,
                   std::function<void(std::string bytes)> send);

    // As "Wyślij": false, with the reason shown, for bad digits or none.
    bool SendTyped();
    // Fills the drop-down from the history, keeping the typed text.
    void Reload();

    QComboBox* BytesBox() const { return FBytes; }
    QPushButton* SendButton() const { return FSend; }
    QLabel* Message() const { return FMessage; }

private:
    TSendHistory& FHistory;
    std::function<void(std::string)> FSendBytes;
    QComboBox* FBytes;
    QPushButton* FSend;
    QLabel* FMessage;
};
