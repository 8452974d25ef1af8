/*
 * Draws plain titled group boxes with the caption sitting on the frame's top line and the line
 * broken behind it, while boxes with a title check box and every other control go to the Fusion
 * base style. subControlRect works out the label, frame and contents rectangles.
 * drawComplexControl asks it for the label and the frame, clips the label out while painting the
 * etched frame, then draws the caption. Both methods filter through the same helper, so a box it
 * rejects is handled wholly by the base style.
 */
#include "app/WindowStyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <qdrawutil.h>

#include <algorithm>

namespace {

// Plain titled boxes only; a box with a check box in its title keeps the
// base style's drawing.
const QStyleOptionGroupBox* PlainGroupBox(QStyle::ComplexControl control,
                                          const QStyleOptionComplex* option) {
    if (control != QStyle::CC_GroupBox) return nullptr;
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (!box || (box->subControls & QStyle::SC_GroupBoxCheckBox)) return nullptr;
    return box;
}

// The etched line is two pixels deep.
constexpr int kFrameLine = 2;

}  // namespace

TWindowStyle::TWindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QRect TWindowStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                   SubControl part, const QWidget* widget) const {
    const QStyleOptionGroupBox* box = PlainGroupBox(control, option);
    if (!box) return QProxyStyle::subControlRect(control, option, part, widget);
    const QRect& r = box->rect;
    // With no caption the height is 0, so the frame starts at the box's top and the contents start
    // just below the two-pixel line.
    const int captionHeight = box->text.isEmpty() ? 0 : box->fontMetrics.height();
    switch (part) {
    case SC_GroupBoxLabel: {
        if (box->text.isEmpty()) return {};
        const int textWidth = box->fontMetrics.size(Qt::TextShowMnemonic, box->text).width();
        // The caption's line through the middle of the text.
        QRect label(r.left() + kCaptionIndent - kCaptionGap, r.top(), textWidth + 2 * kCaptionGap,
                    captionHeight);
        // For a box at left 0 and text 50 pixels wide, the label spans 6 to 60: text from 8 to 58
        // with 2 pixels clear on each side. visualRect mirrors it for right-to-left layouts.
        return visualRect(box->direction, r, label.intersected(r));
    }
    case SC_GroupBoxFrame:
        // Half the caption height puts the top line through the text's middle; a 16-pixel caption
        // starts the frame 8 pixels down.
        return r.adjusted(0, captionHeight / 2, 0, 0);
    case SC_GroupBoxContents:
        return r.adjusted(kFrameLine, std::max(captionHeight, kFrameLine), -kFrameLine, -kFrameLine);
    default:
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
}

void TWindowStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                      QPainter* painter, const QWidget* widget) const {
    const QStyleOptionGroupBox* box = PlainGroupBox(control, option);
    if (!box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect label = (box->subControls & SC_GroupBoxLabel)
                            ? subControlRect(control, option, SC_GroupBoxLabel, widget)
                            : QRect();
    if (box->subControls & SC_GroupBoxFrame) {
        painter->save();
        // The clip is restored before the caption is drawn, so it never hides the text itself.
        if (!label.isEmpty()) painter->setClipRegion(QRegion(box->rect).subtracted(label));
        const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
        if (box->features & QStyleOptionFrame::Flat) {
            qDrawShadeLine(painter, frame.topLeft(), frame.topRight(), box->palette, true, 1, 0);
        } else {
            qDrawShadeRect(painter, frame, box->palette, true, 1, 0);
        }
        painter->restore();
    }
    if (!label.isEmpty()) {
        int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
        // Mnemonic underlines are hidden whenever the style hint turns them off.
        if (!styleHint(SH_UnderlineShortcut, option, widget)) flags |= Qt::TextHideMnemonic;
        drawItemText(painter, label, flags, box->palette, box->state & State_Enabled, box->text,
                     QPalette::WindowText);
    }
}
