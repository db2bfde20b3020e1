// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/shapes.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QRectF>
#include <algorithm>
#include <cstdlib>
#include <utility>

namespace zmk7 {

// Draws a lamp, a captioned frame and a line as plain widgets, each painted in its paintEvent from
// stored members and the palette's colours. The lamp and the line let mouse events through to what
// lies beneath them. Only the lamp changes after construction: it starts black, and SetFill asks
// for a repaint.
LampShape::LampShape(QWidget* parent) : QWidget(parent), fill_(Qt::black) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LampShape::SetFill(const QColor& fill) {
    // Setting the same colour again costs no repaint, so callers may repeat it freely.
    if (fill == fill_) return;
    fill_ = fill;
    update();
}

void LampShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.setBrush(fill_);
    // The pen straddles the outline: keep half a pixel inside the widget on every side.
    const qreal diameter = std::min(width(), height()) - 1.0;
    // A widget of 21 by 17 gets a diameter of 16 at (2.5, 0.5), so the one-pixel pen just reaches
    // the top and bottom edges.
    const QRectF circle((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter);
    painter.drawEllipse(circle);
}

FrameShape::FrameShape(QString caption, QWidget* parent) : QWidget(parent), caption_(std::move(caption)) {}

void FrameShape::paintEvent(QPaintEvent*) {
    // The caption starts a little in from the left edge, on the frame's own background.
    constexpr int kCaptionIndent = 6;
    constexpr int kCaptionPadding = 2;
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // A font 16 pixels high puts the top edge at 8; without a caption it runs along row 0.
    const int top = caption_.isEmpty() ? 0 : metrics.height() / 2;
    const int right = width() - 1;
    const int bottom = height() - 1;
    // Etched: a shadow line with a highlight line one pixel below and right of it.
    painter.setPen(palette().color(QPalette::Dark));
    // The dark lines stop a pixel short on the right and at the bottom, leaving the last column
    // and row to the highlight.
    painter.drawLine(0, top, right - 1, top);
    painter.drawLine(0, top, 0, bottom - 1);
    painter.drawLine(0, bottom - 1, right - 1, bottom - 1);
    painter.drawLine(right - 1, top, right - 1, bottom - 1);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(1, top + 1, right - 2, top + 1);
    painter.drawLine(1, top + 1, 1, bottom - 2);
    painter.drawLine(0, bottom, right, bottom);
    painter.drawLine(right, top, right, bottom);
    if (caption_.isEmpty()) return;
    const QRect text(kCaptionIndent, 0, metrics.horizontalAdvance(caption_) + 2 * kCaptionPadding, metrics.height());
    // Wipes the piece of the top edge behind the caption, so it must come after the lines and
    // before the text.
    painter.fillRect(text, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(text, Qt::AlignCenter, caption_);
}

LineShape::LineShape(QPoint from, QPoint to, QWidget* parent) : QWidget(parent), from_(from), to_(to) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Both end pixels count, hence the + 1: (10, 5) to (30, 5) gives a widget of 21 by 1. Without
    // it a level line would have no height.
    setGeometry(std::min(from.x(), to.x()), std::min(from.y(), to.y()), std::abs(to.x() - from.x()) + 1,
                std::abs(to.y() - from.y()) + 1);
}

void LineShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    // The points are in the parent's coordinates and the painter works in the widget's own, so
    // (30, 5) becomes (20, 0) for a widget at (10, 5).
    painter.drawLine(from_ - pos(), to_ - pos());
}

}  // namespace zmk7
