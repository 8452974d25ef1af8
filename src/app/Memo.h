#pragma once
// A multi-line text box holding 8-bit text (see ByteText.h), the transmit
// box. Its text is the lines joined by CR LF; a text that ends with a line
// break shows an empty last line. Lines longer than the box wrap, and the box
// can list its visual rows. (The received-data lists are TDumpList.)

#include <QPlainTextEdit>

#include <functional>
#include <string>
#include <string_view>

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    // wantReturns: Enter inserts a line break; otherwise only Ctrl+Enter does.
    TMemo(QWidget* parent, bool wantReturns);

    // The text as bytes, lines joined by CR LF.
    std::string Text() const;
    void SetText(std::string_view bytes);
    // The length in characters of Text(), line breaks counting two.
    int Length() const;

    // The visual rows: a line too long for the width takes several. An empty
    // last row after a final line break is not counted.
    int RowCount() const;
    // Row `index` as bytes, without any line break.
    std::string Row(int index) const;

    std::function<void()> OnDblClick;
    // Ctrl+Up (older true) and Ctrl+Down, for recalling sent texts; the
    // keys do what the toolkit's box does with them while it is unset.
    // Up and Down alone move between the box's lines.
    std::function<void(bool older)> OnRecall;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    bool FWantReturns;
};
