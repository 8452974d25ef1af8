#pragma once
// The window's group boxes drawn as a classic desktop dialog draws them:
// the caption sits on the frame's top line, a few pixels in from the
// corner, the line broken behind it; the frame is the etched double line;
// what a box holds lies inside its frame. Everything else is drawn by the
// base style.

#include <QProxyStyle>

class TWindowStyle : public QProxyStyle {
    Q_OBJECT
public:
    // How far the caption's text starts from the frame's left edge, and the
    // gap kept clear of the line on each side of it.
    static constexpr int kCaptionIndent = 8;
    static constexpr int kCaptionGap = 2;

    // Over the Fusion style, which the application uses.
    TWindowStyle();

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl part, const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
};
