/*
 * Measures a window's group boxes and push buttons against layout rules and returns one line per
 * broken rule. For each visible group box it rebuilds the style option the box paints with, asks
 * the box's own style for the frame and caption rectangles, and moves them into window
 * coordinates, where the caption's place and the box's direct children are checked. Each visible
 * push button has its text width compared with its own width. When a picture of the window is
 * given, Ink finds where captions and button texts were really drawn from their dark pixels, and
 * one pixel beside each caption shows whether the frame's top line was drawn. Every rectangle is
 * in window coordinates, so the picture has to be exactly the window's size.
 */
#include "look.h"

#include <QGroupBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace {

// A classic etched frame line is two pixels deep.
constexpr int kFrameLine = 2;
// Text is drawn in the window-text colour (black); frames, borders and
// backgrounds are lighter than this.
constexpr int kInkGray = 100;

std::string Name(const QWidget& w) { return w.objectName().toStdString(); }

// Formats as "(x,y wxh)", e.g. "(10,20 80x24)".
std::string Str(const QRect& r) {
    return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height()) + ")";
}

// In the window's coordinates.
QRect InWindow(const QWidget& w, const QWidget& window) {
    // mapTo gives the widget's top-left corner in window coordinates; the size stays the widget's
    // own.
    return QRect(w.mapTo(&window, QPoint(0, 0)), w.size());
}

// Frame and Label come from the style, Label being null when the box has no title; Inside is the
// frame shrunk by one etched line on each side; all three are in window coordinates.
struct TBoxRects {
    QRect Frame, Label, Inside;
};

TBoxRects BoxRects(const QGroupBox& box, const QWidget& window) {
    // The option the box paints with (its own initStyleOption is protected).
    QStyleOptionGroupBox opt;
    opt.initFrom(&box);
    opt.text = box.title();
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.textAlignment = box.alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame;
    // Only a titled box asks for the label rectangle, so an untitled box keeps Label null, which
    // CheckGroupBox uses to skip every caption check.
    if (!box.title().isEmpty()) opt.subControls |= QStyle::SC_GroupBoxLabel;
    if (box.isFlat()) opt.features |= QStyleOptionFrame::Flat;
    const QPoint at = box.mapTo(&window, QPoint(0, 0));
    const QStyle* style = box.style();
    const QRect frame = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, &box);
    const QRect label = box.title().isEmpty()
                            ? QRect()
                            : style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, &box);
    // A frame at (0,8 200x100) gives Inside (2,10 196x96) before both are moved by the box's
    // window offset; a null label stays null when moved.
    return {frame.translated(at), label.translated(at),
            frame.adjusted(kFrameLine, kFrameLine, -kFrameLine, -kFrameLine).translated(at)};
}

// The bounding box of the text-dark pixels of an area; null when none.
QRect Ink(const QImage& picture, const QRect& area) {
    QRect ink;
    // Clipping to the picture keeps pixel() in range when the area reaches past the image.
    const QRect r = area.intersected(picture.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(picture.pixel(x, y)) < kInkGray) ink |= QRect(x, y, 1, 1);
    return ink;
}

void CheckGroupBox(const QGroupBox& box, const QWidget& window, const QImage& picture,
                   std::vector<std::string>& faults) {
    const std::string name = Name(box);
    const TBoxRects r = BoxRects(box, window);
    if (!r.Label.isNull()) {
        // The caption must straddle the frame's top line: its top above the line and its bottom
        // below.
        if (!(r.Label.top() < r.Frame.top() && r.Frame.top() < r.Label.bottom()))
            faults.push_back(name + ": caption " + Str(r.Label) + " not on its frame's line at y " +
                             std::to_string(r.Frame.top()));
        // With the frame's left at 10, the caption's left must be at least 14; the same margin
        // applies on the right.
        if (r.Label.left() < r.Frame.left() + kLookMargin || r.Label.right() > r.Frame.right() - kLookMargin)
            faults.push_back(name + ": caption " + Str(r.Label) + " at its frame's corner " + Str(r.Frame));
        const auto* outer = qobject_cast<const QGroupBox*>(box.parentWidget());
        // A nested box's caption must fit inside the outer box's frame; a top-level box's caption
        // only inside the window, whose rect starts at 0,0 like window coordinates.
        const QRect room = outer ? BoxRects(*outer, window).Inside : window.rect();
        if (!room.contains(r.Label))
            faults.push_back(name + ": caption " + Str(r.Label) + " outside " + Str(room) + " of " +
                             (outer ? Name(*outer) : std::string("the window")));
    }
    // Only direct children are checked here; findChildren in LookFaults visits nested boxes, which
    // check their own children.
    for (const QObject* child : box.children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        // Layouts and other non-widget children, separate windows and hidden widgets are skipped.
        if (!w || w->isWindow() || !w->isVisibleTo(&box)) continue;
        const QRect g = InWindow(*w, window);
        if (!r.Inside.contains(g))
            faults.push_back(Name(*w) + " " + Str(g) + ": outside the frame " + Str(r.Inside) + " of " + name);
        if (g.intersects(r.Label)) faults.push_back(Name(*w) + " " + Str(g) + ": over the caption of " + name);
    }
    if (picture.isNull() || r.Label.isNull()) return;
    // The caption's band: the box's top rows down to the caption's height.
    const QRect ink = Ink(picture, QRect(r.Frame.left(), r.Label.top(), r.Frame.width(), r.Label.height()));
    if (ink.isNull()) {
        faults.push_back(name + ": no caption drawn");
        return;
    }
    if (!r.Label.contains(ink)) faults.push_back(name + ": caption drawn at " + Str(ink) + ", off " + Str(r.Label));
    if (!(ink.top() < r.Frame.top() && r.Frame.top() < ink.bottom()))
        faults.push_back(name + ": caption drawn at " + Str(ink) + ", off its frame's line at y " +
                         std::to_string(r.Frame.top()));
    // The top line runs on beside the caption, a shade darker than the
    // window, with the caption's gap clear of it.
    const QRgb background = window.palette().color(QPalette::Window).rgb();
    const QPoint beside(r.Label.right() + kLookMargin, r.Frame.top());
    // The point kLookMargin right of the caption on the top line must be at least 24 grey levels
    // darker than the window background; it is skipped when it falls outside the frame.
    if (r.Frame.contains(beside) && qGray(picture.pixel(beside)) > qGray(background) - 24)
        faults.push_back(name + ": no frame line drawn at y " + std::to_string(r.Frame.top()));
}

void CheckButton(const QPushButton& button, const QWidget& window, const QImage& picture,
                 std::vector<std::string>& faults) {
    const std::string name = Name(button);
    const QRect g = InWindow(button, window);
    // text() is measured as given, so a mnemonic '&' counts towards the width.
    const int textWidth = button.fontMetrics().horizontalAdvance(button.text());
    // An 80 px button with 75 px of text leaves 5 px, under 2 * kLookMargin, and is a fault.
    if (g.width() - textWidth < 2 * kLookMargin)
        faults.push_back(name + ": text " + std::to_string(textWidth) + " px wide in a button " +
                         std::to_string(g.width()) + " px wide");
    // Disabled texts are grey: nothing to measure.
    if (picture.isNull() || !button.isEnabled()) return;
    // The 2 px inset keeps the button's own border out of the scan.
    const QRect ink = Ink(picture, g.adjusted(2, 2, -2, -2));
    if (ink.isNull())
        faults.push_back(name + ": no text drawn");
    else if (ink.left() - g.left() < kLookMargin || g.right() - ink.right() < kLookMargin)
        faults.push_back(name + ": text drawn at " + Str(ink) + " in the button " + Str(g));
}

}  // namespace

std::vector<std::string> LookFaults(const QWidget& window, const QImage& picture) {
    std::vector<std::string> faults;
    // A wrong-sized picture is reported, yet every check still runs, measuring pixels at window
    // coordinates.
    if (!picture.isNull() && picture.size() != window.size())
        faults.push_back("picture " + Str(picture.rect()) + " is not the window " + Str(window.rect()));
    // findChildren searches recursively, so boxes and buttons at any depth are checked once each
    // when visible.
    for (const QGroupBox* box : window.findChildren<QGroupBox*>())
        if (box->isVisibleTo(&window)) CheckGroupBox(*box, window, picture, faults);
    for (const QPushButton* button : window.findChildren<QPushButton*>())
        if (button->isVisibleTo(&window)) CheckButton(*button, window, picture, faults);
    return faults;
}
