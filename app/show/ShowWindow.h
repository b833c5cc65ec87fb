#pragma once
// The slide show on the projector: the slide at the screen's own pixel size,
// black around it, or a black or white screen while blanked. The
// presenter's ink and pointer dot lie over the slide; the mouse's own
// pointer hides after a while without movement.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "InkPainting.h"
#include "Presentation.h"

class ShowWindow : public QWidget {
public:
    ShowWindow();

    void ShowPicture(const QImage& picture);
    void SetBlanking(Blanking blanking);
    const QImage& Picture() const { return picture_; }
    Blanking CurrentBlanking() const { return blanking_; }
    bool PointerHidden() const { return cursor().shape() == Qt::BlankCursor; }
    // Where the slide is drawn in the window.
    QRect SlideRect() const;

    // The ink of the slide on show, read when painting (the talk's).
    std::function<const std::vector<InkStroke>&()> Ink;
    // The ink changed: `change` says which part to paint again.
    void InkChanged(const InkChange& change);
    // The talk's pointer moved or left; the dot stays a while after a move.
    void PointAt(const std::optional<InkPoint>& at) { dot_.Set(at); }
    const std::optional<InkPoint>& Dot() const { return dot_.At(); }

    // Keys and clicks go to the talk's keys.
    std::function<void(QKeyEvent*)> OnKey;
    std::function<void(Qt::MouseButton)> OnClick;

    // Time without movement before the pointer hides.
    static constexpr int kPointerHideMs = 2000;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void WakePointer();

    QImage picture_;
    Blanking blanking_ = Blanking::None;
    QTimer pointerTimer_;
    LingeringDot dot_;
};
