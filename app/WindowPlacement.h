#pragma once
// Saved window bounds against the screens connected now: a window stored on
// a projector that has since been unplugged would open where nobody can see
// or reach it.
#include <QList>
#include <QRect>
#include <QRect>

class TForm;

// How much of a window must lie on one screen for it to count as on that
// screen: enough to grab its title bar.
inline constexpr int kMinimumVisible = 32;

// `bounds` unchanged when it overlaps a screen by at least kMinimumVisible
// pixels both ways (or by all of itself, for a smaller window); otherwise
// the same size, at most the primary screen's, centred on the primary screen.
QRect PlaceOnScreens(const QRect& bounds, const QList<QRect>& screens, const QRect& primary);

// The form's outer bounds placed against the application's screens.
void KeepOnConnectedScreens(TForm& form);
