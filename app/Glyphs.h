#pragma once
// The pictures of the main window's buttons and the program icon, drawn here
// so the program ships no image files. Glyphs are 24 x 24 on an olive
// background: the bottom-left pixel marks the transparent colour.
#include <QIcon>
#include <QImage>

QImage NextGlyph();       // blue arrow pointing right
QImage PriorGlyph();      // blue arrow pointing left
QImage SlidesGlyph();     // a framed picture
QImage ProjectorGlyph();  // a film projector
QImage JoinGlyph();       // a small QR code
QImage ShowGlyph();       // a screen with a play triangle
QImage NewTalkGlyph();    // a blank page with a star
// The film projector at 32 x 32 with a transparent background.
QIcon ProgramIcon();
// The same drawing at `size` x `size` pixels (the installed icons).
QImage ProgramIconImage(int size);
