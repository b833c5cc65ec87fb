#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "Forms.h"

namespace {

bool Reachable(const QRect& bounds, const QRect& screen) {
    const QRect shared = bounds.intersected(screen);
    return shared.width() >= std::min(kMinimumVisible, bounds.width()) &&
           shared.height() >= std::min(kMinimumVisible, bounds.height()) && !shared.isEmpty();
}

}  // namespace

QRect PlaceOnScreens(const QRect& bounds, const QList<QRect>& screens, const QRect& primary) {
    if (primary.isEmpty()) return bounds;
    for (const QRect& screen : screens)
        if (Reachable(bounds, screen)) return bounds;
    const QSize size(std::clamp(bounds.width(), 1, primary.width()), std::clamp(bounds.height(), 1, primary.height()));
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(primary.center());
    return placed;
}

void KeepOnConnectedScreens(TForm& form) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.append(screen->geometry());
    const QRect bounds(form.Left(), form.Top(), form.Width(), form.Height());
    const QRect placed = PlaceOnScreens(bounds, screens, primary->geometry());
    if (placed != bounds) form.SetBounds(placed.x(), placed.y(), placed.width(), placed.height());
}
