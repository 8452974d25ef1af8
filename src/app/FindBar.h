#pragma once
// A find bar for a list: what to find, as text or as hex bytes ("0A 0D"),
// and "Następny" / "Poprzedni". Ctrl+F in the list it is attached to shows
// it and puts the caret in its edit; Escape hides it and gives the list
// the focus back; Enter finds the next match, Shift+Enter the previous,
// and F3 / Shift+F3 do so from the list too. What is found and how the
// match is shown is the list's business: the bar asks OnFind.
//
// Thread contract: user-interface thread only.

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

struct TFindRequest {
    bool Hex = false;
    QString Text;       // as typed, for text
    std::string Bytes;  // parsed, for hex
    bool Forward = true;
};

class TFindBar : public QWidget {
    Q_OBJECT
public:
    // Hidden until Ctrl+F.
    explicit TFindBar(QWidget* parent);

    // Ctrl+F, F3 and Shift+F3 in `list` (and its children) reach the bar;
    // Escape in the bar returns to `list`.
    void Attach(QWidget* list);
    // Shows the bar with its edit's text selected.
    void Open();
    // As the buttons: false when nothing was found (said in the bar), the
    // hex is bad (why, in the bar) or there is nothing to find.
    bool FindNext() { return Find(true); }
    bool FindPrevious() { return Find(false); }

    // Finds what is asked in the list; true when something was found.
    std::function<bool(const TFindRequest&)> OnFind;

    QLineEdit* Edit() const { return FEdit; }
    QRadioButton* TextButton() const { return FText; }
    QRadioButton* HexButton() const { return FHex; }
    QPushButton* NextButton() const { return FNext; }
    QPushButton* PreviousButton() const { return FPrevious; }
    QLabel* Message() const { return FMessage; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Find(bool forward);
    void Say(const QString& message);

    QWidget* FList = nullptr;
    QLineEdit* FEdit;
    QRadioButton* FText;
    QRadioButton* FHex;
    QPushButton* FNext;
    QPushButton* FPrevious;
    QToolButton* FClose;
    QLabel* FMessage;
};
