#pragma once
// The console's current slide: its picture as large as fits, the talk's ink
// and pointer over it, and the mouse as the presenter's pointer or pen,
// mapped to fractions of the picture (not of the widget around it).
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "InkPainting.h"
#include "TalkKeys.h"

class Presentation;

class InkedSlide : public QWidget {
public:
    InkedSlide(Presentation& talk, QWidget* parent);

    // A picture already made to fit the widget.
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    // Where the picture is drawn.
    QRect SlideRect() const;

    // Pointer mode: moves point; pen or highlighter: a press, drag and
    // release draw a stroke; none: the mouse does nothing here.
    void SetMode(InkMode mode);
    InkMode Mode() const { return mode_; }

    // The talk's ink or pointer changed.
    void InkChanged() { update(); }
    void PointerMoved();
    const std::optional<InkPoint>& Dot() const { return dot_.At(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Point(QPointF at);
    void EndStroke();

    Presentation& talk_;
    QImage picture_;
    InkMode mode_ = InkMode::None;
    uint32_t stroke_ = 0;  // the stroke the mouse is drawing, 0 when none
    LingeringDot dot_;
};
