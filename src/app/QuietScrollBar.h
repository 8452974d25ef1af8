#pragma once
// A scroll bar that repaints only what would look different. As lines
// arrive in a list its range grows every frame while the slider moves by a
// pixel only every few lines; a repaint of the whole bar, with the style's
// gradient over its full height, costs more than the rest of the frame (Qt
// hands fills that tall to helper threads, waking them each time).

#include <QScrollBar>

#include <optional>

class TQuietScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct TLook {
        QRect Slider, SubLine, AddLine;
        bool AtMinimum, AtMaximum;
        bool operator==(const TLook&) const = default;
    };
    TLook Look() const;

    std::optional<TLook> FPainted;
};
