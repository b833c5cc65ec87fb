#pragma once
// The slide show on the projector: the slide at the screen's own pixel size,
// black around it, or a black or white screen while blanked. The pointer
// hides after a while without movement.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "Presentation.h"

class ShowWindow : public QWidget {
public:
    ShowWindow();

    void ShowPicture(const QImage& picture);
    void SetBlanking(Blanking blanking);
    const QImage& Picture() const { return picture_; }
    Blanking CurrentBlanking() const { return blanking_; }
    bool PointerHidden() const { return cursor().shape() == Qt::BlankCursor; }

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
};
