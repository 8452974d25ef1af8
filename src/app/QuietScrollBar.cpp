#include "app/QuietScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

// The stock reaction to every change is a repaint of the whole bar. The
// decision is made against what was last painted, since a range and a value
// change come one after the other (the value briefly below the new maximum).
void TQuietScrollBar::sliderChange(SliderChange change) {
    const bool moves = change == SliderRangeChange || change == SliderValueChange ||
                       change == SliderStepsChange;
    if (!moves || !FPainted) {
        update();
        return;
    }
    const TLook now = Look();
    if (now == *FPainted) return;
    // Where the slider was and where it is now, with its outline; the end
    // buttons where their state at either end changed.
    QRect dirty = FPainted->Slider.united(now.Slider).adjusted(0, -2, 0, 2);
    if (now.AtMinimum != FPainted->AtMinimum) dirty = dirty.united(now.SubLine);
    if (now.AtMaximum != FPainted->AtMaximum) dirty = dirty.united(now.AddLine);
    update(dirty);
}

void TQuietScrollBar::paintEvent(QPaintEvent* e) {
    FPainted = Look();
    QScrollBar::paintEvent(e);
}

TQuietScrollBar::TLook TQuietScrollBar::Look() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    auto rect = [&](QStyle::SubControl part) {
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, part, this);
    };
    return {rect(QStyle::SC_ScrollBarSlider), rect(QStyle::SC_ScrollBarSubLine),
            rect(QStyle::SC_ScrollBarAddLine), value() == minimum(), value() == maximum()};
}
