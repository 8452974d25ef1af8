#pragma once
// Checks on how a window is drawn. Every group box's caption sits on its
// frame's top line, a few pixels in from the corner, inside the frame of the
// box around it; every control lies inside its group box's frame, clear of
// the caption; every button's text keeps a margin to the button's edges.
// The rectangles are those the widgets' styles compute. With a picture of
// the window, what was drawn is measured as well: the captions' and the
// button texts' dark pixels, and the frame's top line beside each caption.

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

// How near a caption may come to its frame's corner, and a button's text to
// the button's edges.
constexpr int kLookMargin = 4;

// What is wrong, one line per fault; empty when nothing is.
std::vector<std::string> LookFaults(const QWidget& window, const QImage& picture = QImage());
