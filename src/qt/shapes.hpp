// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two drawn shapes of the window: a lamp (a filled circle) and a plain line.

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace zmk7 {

// A circle as high as the widget, centred in it, filled solid and drawn with a thin dark border.
class LampShape : public QWidget {
public:
    explicit LampShape(QWidget* parent = nullptr);
    void SetFill(const QColor& fill);
    QColor Fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
};

// An etched border; a caption, if any, interrupts its top edge, which runs through the caption's middle.
class FrameShape : public QWidget {
public:
    explicit FrameShape(QString caption, QWidget* parent = nullptr);
    QString Caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

// A one-pixel line between two points of the parent; the widget covers just the line.
class LineShape : public QWidget {
public:
    LineShape(QPoint from, QPoint to, QWidget* parent = nullptr);
    QPoint From() const { return from_; }
    QPoint To() const { return to_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint from_;
    QPoint to_;
};

}  // namespace zmk7
