/*
 * Builds a find bar that starts hidden, with a text edit, a text-or-hex choice and next, previous
 * and close buttons. Attach gives the list its own Ctrl+F, F3 and Shift+F3 actions. Buttons, keys
 * and shortcuts all end in Find. Find turns the edit's text into a TFindRequest and hands it to
 * OnFind, then shows the outcome in the message label. OnFind must be set before anything can be
 * found: while it is empty, every search reports "Nie znaleziono.".
 */
#include "app/FindBar.h"

#include "app/Controls.h"
#include "support/HexBytes.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

TFindBar::TFindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FindBar"));
    auto* label = new QLabel(QStringLiteral("Zn&ajdź:"), this);
    FEdit = Named(new QLineEdit(this), QStringLiteral("Znajdź"));
    // The ampersand in the label's text makes Alt+A a mnemonic, and the buddy sends that focus to
    // the edit.
    label->setBuddy(FEdit);
    FText = Named(new QRadioButton(QStringLiteral("&Tekst"), this), QStringLiteral("Tekst"));
    FHex = Named(new QRadioButton(QStringLiteral("&Hex"), this), QStringLiteral("Hex"));
    // Both radio buttons have the same parent, so Qt keeps them exclusive; text search is the
    // default.
    FText->setChecked(true);
    FHex->setToolTip(QStringLiteral("Bajty szesnastkowo, np. 0A 0D"));
    FNext = Named(new QPushButton(QStringLiteral("&Następny"), this), QStringLiteral("Następny"));
    FNext->setToolTip(QStringLiteral("Następne wystąpienie (Enter, F3)"));
    FPrevious = Named(new QPushButton(QStringLiteral("Popr&zedni"), this), QStringLiteral("Poprzedni"));
    FPrevious->setToolTip(QStringLiteral("Poprzednie wystąpienie (Shift+Enter, Shift+F3)"));
    FClose = Named(new QToolButton(this), QStringLiteral("Zamknij wyszukiwanie"));
    FClose->setText(QStringLiteral("\u2715"));
    FClose->setToolTip(QStringLiteral("Zamknij wyszukiwanie (Esc)"));
    FClose->setAutoRaise(true);
    FMessage = Named(new QLabel(this), QStringLiteral("Wynik wyszukiwania"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    layout->addWidget(FEdit, 1);
    layout->addWidget(FText);
    layout->addWidget(FHex);
    layout->addWidget(FNext);
    layout->addWidget(FPrevious);
    layout->addWidget(FMessage);
    layout->addWidget(FClose);

    connect(FNext, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(FPrevious, &QPushButton::clicked, this, [this] { FindPrevious(); });
    // Escape reaches this same handler through keyPressEvent. Without an attached list, the bar
    // only hides.
    connect(FClose, &QToolButton::clicked, this, [this] {
        hide();
        if (FList) FList->setFocus(Qt::ShortcutFocusReason);
    });
    // Clears a stale "Nie znaleziono." or hex error once the query changes, so it never describes
    // a different search.
    connect(FEdit, &QLineEdit::textEdited, this, [this] { Say({}); });
    connect(FHex, &QRadioButton::toggled, this, [this] { Say({}); });
    // F3 in the bar itself; the list's own are added by Attach.
    for (const bool forward : {true, false}) {
        auto* again = new QAction(this);
        again->setShortcut(forward ? QKeySequence(Qt::Key_F3) : QKeySequence(Qt::SHIFT | Qt::Key_F3));
        again->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // `forward` is captured by value, so each of the two actions keeps its own direction.
        connect(again, &QAction::triggered, this, [this, forward] { Find(forward); });
        addAction(again);
    }
    hide();
}

void TFindBar::Attach(QWidget* list) {
    FList = list;
    // A local table pairing each shortcut with its handler, so all three get the same setup in one
    // loop.
    const struct {
        QKeySequence Keys;
        std::function<void()> Run;
    } kKeys[] = {
        {QKeySequence::Find, [this] { Open(); }},
        {QKeySequence(Qt::Key_F3), [this] { FindNext(); }},
        {QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindPrevious(); }},
    };
    for (const auto& k : kKeys) {
        // The actions are parented to the list, so they live and die with it. They are connected
        // with the bar as context, so they stop firing if the bar is destroyed first.
        auto* action = new QAction(list);
        action->setShortcut(k.Keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, k.Run);
        list->addAction(action);
    }
}

void TFindBar::Open() {
    show();
    FEdit->setFocus(Qt::ShortcutFocusReason);
    FEdit->selectAll();
}

bool TFindBar::Find(bool forward) {
    TFindRequest request;
    request.Hex = FHex->isChecked();
    request.Forward = forward;
    if (request.Hex) {
        const THexParse parsed = ParseHexBytes(FEdit->text().toStdString());
        if (!parsed.Ok()) {
            Say(QString::fromStdString(parsed.Error));
            return false;
        }
        request.Bytes = parsed.Bytes;
        // A hex text that parses to no bytes, such as only blanks, gives false with no message.
        // The same holds for empty text below, and the previous message stays.
        if (request.Bytes.empty()) return false;
    } else {
        request.Text = FEdit->text();
        if (request.Text.isEmpty()) return false;
    }
    const bool found = OnFind && OnFind(request);
    Say(found ? QString() : QStringLiteral("Nie znaleziono."));
    return found;
}

void TFindBar::Say(const QString& message) {
    FMessage->setText(message);
    FMessage->setAccessibleDescription(message);
}

void TFindBar::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        // Clicking the button rather than hiding directly keeps one path for closing and handing
        // focus back.
        FClose->click();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Shift turns Enter into a backward search; plain Enter or keypad Enter searches forward.
        Find(!(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    QWidget::keyPressEvent(event);
}
