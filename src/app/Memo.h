#pragma once
// A multi-line text box holding 8-bit text (see ByteText.h). Its text is the
// lines joined by CR LF; a text that ends with a line break shows an empty
// last line. Lines longer than the box wrap, and the box can list its visual
// rows.
//
// Lines added with AddLines belong to the text at once (Text, Length), but
// reach the widget's document, and so the screen, at most once a frame: a
// dump list fed by hundreds of events a second is laid out, scrolled and
// painted once per frame, not once per event. Change the text only through
// this class (clear and SetText drop the lines still on their way).

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <functional>
#include <string>
#include <string_view>

class TMemoLayout;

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
    // Empties the box, lines still on their way included.
    void clear();

    // Adds lines at the end, each on a line of its own and followed by a line
    // break. `lines` holds the lines, each one ended by '\n'.
    void AddLines(const QString& lines);
    void AddLine(std::string_view bytes);

    // The visual rows: a line too long for the width takes several. An empty
    // last row after a final line break is not counted.
    int RowCount() const;
    // Row `index` as bytes, without any line break.
    std::string Row(int index) const;

    std::function<void()> OnDblClick;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    // Puts the lines added since the last frame into the document.
    void FlushLines();

    bool FWantReturns;
    TMemoLayout* FLayout;
    // Added lines not yet in the document, each ended by '\n'.
    QString FPending;
    int FPendingLines = 0;
    QTimer FFrame;
    QElapsedTimer FSinceFlush;
};
