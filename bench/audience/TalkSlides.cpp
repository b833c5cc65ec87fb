/*
 * Paints numbered slides and synthetic photographs into QImages and turns a picture into JPEG
 * bytes. PaintTalkSlide seeds a random generator from the slide number, picks a layout function
 * from a table and lets it draw on one painter; most layouts begin with Frame, which lays the
 * opaque background, and then add text, shapes or a photograph. PaintPhoto computes its pixels one
 * by one from layered lattice noise plus random jitter. The file-level data is constant and the
 * generators are local to a call, so slides can be painted in any order without one affecting
 * another. Painter state does carry over between the helpers within a slide, which is why pens and
 * brushes are set again after text is drawn.
 */
#include "TalkSlides.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <random>

#include "LiveRendition.h"

namespace {

const QColor kInk(0x22, 0x22, 0x2a);
const QColor kGrey(0x6b, 0x6f, 0x7a);
const QColor kAccent(0x1f, 0x5f, 0xbf);
const QColor kWarm(0xd9, 0x5a, 0x2b);
const QColor kGreen(0x2e, 0x8b, 0x57);
const QColor kRule(0xd8, 0xdb, 0xe2);

// Smooth value noise in [0, 1]: random values on the integer lattice,
// blended with a smoothstep; `octaves` layers of doubling frequency.
double Lattice(int x, int y, unsigned salt) {
    // Hashes the lattice point instead of storing a table, so a point has the same value whenever
    // it is asked for. The arithmetic is unsigned on purpose: it wraps on overflow, and negative
    // coordinates convert without undefined behaviour.
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u + salt;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Keeps the low 16 bits, so the result is one of 65536 steps from 0 to 1, both ends included.
    return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

// Blends the values at the four corners of the cell around the point, first along x on the top and
// bottom edges, then along y between the two. On a lattice point both weights are 0 and the
// corner's own value comes back.
double ValueNoise(double x, double y, unsigned salt) {
    // Floor rather than a plain cast, which would round towards zero: for x = -0.25 the cell is -1
    // and the fraction 0.75, so fractions stay in [0, 1) for negative coordinates too.
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    // The smoothstep has zero slope at 0 and 1, so neighbouring cells join without visible
    // creases. A fraction of 0.25 becomes 0.0625 * 2.5 = 0.15625, and 0.5 stays 0.5.
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = Lattice(ix, iy, salt) + sx * (Lattice(ix + 1, iy, salt) - Lattice(ix, iy, salt));
    const double bottom = Lattice(ix, iy + 1, salt) + sx * (Lattice(ix + 1, iy + 1, salt) - Lattice(ix, iy + 1, salt));
    return top + sy * (bottom - top);
}

// Adds layers of halving strength and divides by the total weight, which keeps the sum in [0, 1]:
// three octaves weigh 1 + 0.5 + 0.25 = 1.75. At least one octave is required, since with none the
// division would be 0 / 0.
double Fractal(double x, double y, unsigned salt, int octaves) {
    double sum = 0, weight = 0, amplitude = 1;
    for (int i = 0; i < octaves; ++i) {
        // Each octave gets its own salt, so the finer layers are not shrunken copies of the coarse
        // one.
        sum += amplitude * ValueNoise(x, y, salt + i * 101u);
        weight += amplitude;
        amplitude *= 0.5;
        x *= 2;
        y *= 2;
    }
    return sum / weight;
}

// Sizes are in pixels, not points, so the text does not scale with the DPI of the screen or
// platform. Without hinting, glyph shapes are not snapped to the pixel grid.
QFont Sans(int px, bool bold = false, bool italic = false) {
    QFont font("DejaVu Sans");
    font.setPixelSize(px);
    font.setBold(bold);
    font.setItalic(italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont Mono(int px) {
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(px);
    // Asks for a fixed-pitch substitute when the named family is not installed; the code listing
    // is indented with leading spaces.
    font.setStyleHint(QFont::Monospace);
    return font;
}

// The y coordinate is the text's baseline, not its top. The font and pen stay set on the painter
// afterwards, so a caller that goes on drawing lines or outlines has to set its own pen again.
void Text(QPainter& p, const QFont& font, const QColor& colour, int x, int y, const QString& text) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(x, y, text);
}

// Heading, rule and footer, as a slide template would draw them.
void Frame(QPainter& p, int number, int count, const QString& heading) {
    // A new QImage of this size holds uninitialised pixels, so this fill must cover the whole
    // slide and come before anything else is drawn.
    p.fillRect(0, 0, kSlideWidth, kSlideHeight, Qt::white);
    p.fillRect(0, 0, 24, kSlideHeight, kAccent);
    // Title passes an empty heading and so gets neither the heading nor the rule under it.
    if (!heading.isEmpty()) {
        Text(p, Sans(64, true), kInk, 120, 150, heading);
        p.fillRect(120, 185, 1680, 4, kRule);
    }
    p.fillRect(120, 1010, 1680, 2, kRule);
    Text(p, Sans(18), kGrey, 120, 1045, "Live slides for the room \u00b7 Kelvane user meeting");
    const QString page = QString("%1 / %2").arg(number + 1).arg(count);
    // Only the font is set here: the page number takes the grey pen left by the footer text just
    // drawn.
    p.setFont(Sans(18));
    p.drawText(QRect(1500, 1020, 300, 36), Qt::AlignRight | Qt::AlignVCenter, page);
}

// Paints the photograph at exactly the size of the area, so it is drawn pixel for pixel and its
// noise is not softened by scaling.
void Photo(QPainter& p, const QRect& area, int seed, int noise) {
    p.drawImage(area.topLeft(), PaintPhoto(seed, area.width(), area.height(), noise));
}

void Title(QPainter& p, int number, int count, std::mt19937&) {
    Frame(p, number, count, {});
    Text(p, Sans(96, true), kInk, 120, 420, "Live slides for the room");
    Text(p, Sans(48), kAccent, 120, 510, "Every phone follows the talk, over the local network");
    Text(p, Sans(32), kGrey, 120, 640, "Ada Example \u00b7 Department of Presentation Engineering");
    // Integer division counts full rounds through the layouts: slides 0 to 9 say talk 1, and slide
    // 20 says talk 3.
    Text(p, Sans(24), kGrey, 120, 690, QString("Kelvane user meeting, hall B, talk %1").arg(number / kTalkLayouts + 1));
    // The layouts with photographs use seeds starting at number, number + 1000 and number + 2000,
    // so their pictures do not share a seed in a talk of up to 1000 slides.
    Photo(p, QRect(1400, 580, 400, 380), number, 6);
}

void Bullets(QPainter& p, int number, int count, std::mt19937& random) {
    Frame(p, number, count, QString("Why a live page? (round %1)").arg(number / kTalkLayouts + 1));
    const QStringList points = {"Nobody has to ask \u201ccan you go back one slide?\u201d",
                                "Late joiners see what was shown before they came",
                                "Phones get a picture sized for their screen",
                                "Nothing to install: a link or a QR code"};
    const QStringList details = {"The presenter keeps every version shown", "About 100 KB per slide change",
                                 "Works through relays and captive Wi-Fi", "Pinch to zoom into small print"};
    int y = 280;
    for (int i = 0; i < points.size(); ++i) {
        // Brush and pen are set again for each bullet because Text leaves its own pen behind,
        // which would outline the next dot.
        p.setBrush(kAccent);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(140, y - 14), 9, 9);
        // Starts the list at a different point depending on the slide: number 1 begins with the
        // second point, number 11 with the fourth, since 11 % 4 is 3.
        Text(p, Sans(40), kInk, 175, y, points[(i + number) % points.size()]);
        // Drawn independently for each bullet, so the same detail can appear more than once on a
        // slide.
        Text(p, Sans(30), kGrey, 215, y + 50, "\u2013 " + details[(i + random()) % details.size()]);
        y += 170;
    }
    Text(p, Sans(16), kGrey, 120, 985, "Measured on a 2.4 GHz Wi-Fi network with 40 phones; see the appendix for the method.");
}

void Code(QPainter& p, int number, int count, std::mt19937&) {
    Frame(p, number, count, "Serving a picture from memory");
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1e, 0x22, 0x2b));
    p.drawRoundedRect(QRect(120, 230, 1680, 700), 18, 18);
    const QColor keyword(0xc6, 0x78, 0xdd), type(0xe5, 0xc0, 0x7b), plain(0xdc, 0xdf, 0xe4), comment(0x7f, 0x84, 0x8e),
        string(0x98, 0xc3, 0x79);
    // One row of the listing. Colour applies to the whole row, not to single words.
    struct Line {
        QColor colour;
        QString text;
    };
    const Line lines[] = {
        {comment, "// The bytes of one version, shared by every viewer that asks."},
        {keyword, QString("Bytes Find(const std::string& name) {  // call %1").arg(number)},
        {plain, "    const auto it = entries_.find(name);"},
        {keyword, "    if (it == entries_.end()) return nullptr;"},
        {type, "    Entry& entry = it->second;"},
        {plain, "    if (!entry.bytes) entry.bytes = ReadBack(name, entry.size);"},
        {plain, "    entry.lastUse = ++clock_;"},
        {string, "    log(\"served %s (%zu bytes)\", name.c_str(), entry.size);"},
        {keyword, "    return entry.bytes;"},
        {plain, "}"},
        {comment, "// Renditions are made on first request and kept in the same budget."},
    };
    int y = 300;
    for (const Line& line : lines) {
        // The row number comes from the element's position in the array, which works only because
        // the loop binds by reference; a copy would have an unrelated address. Padding to width 2
        // lines up 1 to 9 with 10 and 11.
        Text(p, Mono(28), comment, 150, y, QString("%1").arg(&line - lines + 1, 2));
        Text(p, Mono(28), line.colour, 215, y, line.text);
        y += 56;
    }
    Text(p, Sans(20), kGrey, 120, 975, "Listing 3: the lookup is O(1); reading back a written-out picture costs one read().");
}

void Bars(QPainter& p, int number, int count, std::mt19937& random) {
    Frame(p, number, count, "Bytes per phone per slide change");
    const QRect plot(260, 260, 1100, 620);
    p.setPen(QPen(kRule, 2));
    for (int i = 0; i <= 5; ++i) {
        // Grid lines are 620 / 5 = 124 pixels apart and stand for 60 KB each, counted upwards from
        // the bottom edge because y grows downwards.
        const int y = plot.bottom() - i * plot.height() / 5;
        p.drawLine(plot.left(), y, plot.right(), y);
        Text(p, Sans(20), kGrey, 170, y + 7, QString("%1 KB").arg(i * 60));
        // Text has just switched the pen to the label colour, so the grid pen is restored for the
        // next line.
        p.setPen(QPen(kRule, 2));
    }
    const QStringList groups = {"Title", "Bullets", "Code", "Chart", "Photo", "Table"};
    const QColor colours[] = {kAccent, kWarm, kGreen};
    // The upper limit of 560 stays below the plot height of 620, so no bar reaches past the top
    // grid line.
    std::uniform_int_distribution<int> height(80, 560);
    for (int g = 0; g < groups.size(); ++g) {
        // Groups start 175 pixels apart and a group of three bars is 2 * 42 + 36 = 120 wide,
        // leaving 55 pixels between groups. The sixth group ends at 1295, inside the plot.
        const int x = plot.left() + 40 + g * 175;
        for (int b = 0; b < 3; ++b) {
            const int h = height(random);
            p.fillRect(x + b * 42, plot.bottom() - h, 36, h, colours[b]);
        }
        p.setFont(Sans(22));
        p.setPen(kInk);
        p.drawText(QRect(x - 20, plot.bottom() + 10, 166, 30), Qt::AlignCenter, groups[g]);
    }
    const QStringList legend = {"1920 px", "1280 px", "800 px"};
    for (int b = 0; b < 3; ++b) {
        p.fillRect(1440, 320 + b * 60, 36, 36, colours[b]);
        Text(p, Sans(28), kInk, 1495, 350 + b * 60, legend[b]);
    }
    Text(p, Sans(24), kInk, 1440, 600, "Smaller renditions");
    Text(p, Sans(24), kInk, 1440, 635, "for smaller screens");
    Text(p, Sans(16), kGrey, 1440, 690, "Bars: mean over 10 slides,");
    Text(p, Sans(16), kGrey, 1440, 712, "quality 85, full colour.");
}

void PhotoSlide(QPainter& p, int number, int count, std::mt19937&) {
    Frame(p, number, count, "The room, seen from the stage");
    Photo(p, QRect(120, 230, 1100, 720), number + 1000, 8);
    Text(p, Sans(36, true), kInk, 1280, 300, "Hall B, 09:30");
    Text(p, Sans(30), kInk, 1280, 370, "180 seats, 140 phones");
    Text(p, Sans(30), kInk, 1280, 420, "on the guest Wi-Fi");
    Text(p, Sans(24), kGrey, 1280, 520, "One access point at the back,");
    Text(p, Sans(24), kGrey, 1280, 555, "a relay on the lectern laptop.");
    Text(p, Sans(16), kGrey, 1280, 930, QString("Photo %1: taken with a phone, JPEG from the camera.").arg(number + 1));
}

void Table(QPainter& p, int number, int count, std::mt19937& random) {
    Frame(p, number, count, "Measured in three rooms");
    const QStringList head = {"Room", "Viewers", "Median delay", "p95 delay", "Bytes / change", "Lost"};
    // One width per heading, and the same ones place the cells below. They add up to 1630, the
    // width of the header band and the row stripes, so a change here needs those changed as well.
    const int widths[] = {300, 220, 290, 260, 360, 200};
    int x = 120;
    p.fillRect(120, 240, 1630, 70, QColor(0xee, 0xf2, 0xfa));
    for (int c = 0; c < head.size(); ++c) {
        Text(p, Sans(26, true), kInk, x + 16, 287, head[c]);
        x += widths[c];
    }
    std::uniform_int_distribution<int> viewers(20, 400), delay(40, 300), bytes(60, 240);
    const QStringList rooms = {"Hall A", "Hall B", "Seminar 1", "Seminar 2", "Lab 3", "Foyer", "Online relay"};
    for (int r = 0; r < rooms.size(); ++r) {
        const int y = 360 + r * 80;
        if (r % 2) p.fillRect(120, y - 45, 1630, 80, QColor(0xf7, 0xf8, 0xfa));
        // Drawn once and kept, because two cells depend on it: a median of 100 ms gives a p95 of
        // 100 * 2 + 17 = 217 ms, so the p95 is always the larger.
        const int d = delay(random);
        // Elements of a braced list are evaluated from left to right, so the random draws happen
        // in a fixed order. Adding or moving a random cell changes the numbers that follow it.
        const QStringList cells = {rooms[r], QString::number(viewers(random)), QString("%1 ms").arg(d),
                                   QString("%1 ms").arg(d * 2 + 17), QString("%1 KB").arg(bytes(random)),
                                   QString("%1").arg(random() % 3)};
        x = 120;
        for (int c = 0; c < cells.size(); ++c) {
            Text(p, Sans(26), c ? kInk : kAccent, x + 16, y, cells[c]);
            x += widths[c];
        }
    }
    Text(p, Sans(16), kGrey, 120, 985, "Delay: from the key press to the new picture fully shown on the phone. Lost: pictures never shown.");
}

void Lines(QPainter& p, int number, int count, std::mt19937& random) {
    Frame(p, number, count, "Memory of the presenter over a talk");
    const QRect plot(220, 250, 1500, 620);
    p.setPen(QPen(kRule, 1));
    for (int i = 0; i <= 10; ++i) {
        // Multiplying before dividing keeps rounding errors from adding up over the steps; the
        // horizontal grid below needs it, as 620 / 8 is not a whole number.
        const int x = plot.left() + i * plot.width() / 10;
        p.drawLine(x, plot.top(), x, plot.bottom());
        Text(p, Sans(16), kGrey, x - 14, plot.bottom() + 28, QString::number(i * 50));
        p.setPen(QPen(kRule, 1));
    }
    for (int i = 0; i <= 8; ++i) {
        const int y = plot.bottom() - i * plot.height() / 8;
        p.drawLine(plot.left(), y, plot.right(), y);
        Text(p, Sans(16), kGrey, 150, y + 6, QString("%1 MB").arg(i * 40));
        p.setPen(QPen(kRule, 1));
    }
    std::normal_distribution<double> wobble(0.0, 6.0);
    const QColor colours[] = {kAccent, kWarm};
    for (int s = 0; s < 2; ++s) {
        QPainterPath path;
        for (int i = 0; i <= 100; ++i) {
            // Growth is linear up to a cap of 256, then an offset of 40 and the wobble are added.
            // The first curve reaches the cap at i = 99, where 2.6 * 99 = 257.4, and levels off
            // near 296; the second ends near 156 + 40 = 196.
            const double used = std::min(256.0, 2.6 * i * (s ? 0.6 : 1.0)) + 40 + wobble(random);
            // The divisor 320 is the top of the axis, 8 steps of 40 MB, and has to follow the grid
            // labels if they change.
            const QPointF point(plot.left() + i * plot.width() / 100.0, plot.bottom() - used * plot.height() / 320.0);
            if (i == 0) path.moveTo(point);
            else path.lineTo(point);
        }
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colours[s], 4));
        // drawPath also fills with the current brush, so without this the area under an open curve
        // could be filled.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    Text(p, Sans(22), kInk, 760, 935, "Slides shown");
    Text(p, Sans(22), kAccent, 1460, 300, "photos");
    Text(p, Sans(22), kWarm, 1460, 335, "text slides");
}

void Diagram(QPainter& p, int number, int count, std::mt19937&) {
    Frame(p, number, count, "From key press to phone");
    p.setRenderHint(QPainter::Antialiasing);
    const QStringList boxes = {"Key press", "Rendition", "Notice", "Fetch", "Shown"};
    const QStringList notes = {"clicker or arrow key", "1920 px, quality 85", "one line per stream",
                               "800 / 1280 / 1920 px", "decoded, then swapped"};
    for (int i = 0; i < boxes.size(); ++i) {
        const QRect box(130 + i * 340, 300, 270, 140);
        p.setPen(QPen(kAccent, 3));
        p.setBrush(QColor(0xee, 0xf2, 0xfa));
        p.drawRoundedRect(box, 16, 16);
        p.setFont(Sans(32, true));
        p.setPen(kInk);
        // The title is centred in the box less its lowest 30 pixels and the note in the part below
        // the first 70, so the two sit one above the other.
        p.drawText(box.adjusted(0, 0, 0, -30), Qt::AlignCenter, boxes[i]);
        p.setFont(Sans(18));
        p.setPen(kGrey);
        p.drawText(box.adjusted(0, 70, 0, 0), Qt::AlignCenter, notes[i]);
        // An arrow leads to the next box, so the last one has none. It runs at y = 370, the middle
        // of a box that starts at 300 and is 140 high; the first goes from 407 to 459, in the gap
        // before the box at 470.
        if (i + 1 < boxes.size()) {
            p.setPen(QPen(kInk, 4));
            p.drawLine(box.right() + 8, 370, box.right() + 60, 370);
            p.drawLine(box.right() + 60, 370, box.right() + 46, 360);
            p.drawLine(box.right() + 60, 370, box.right() + 46, 380);
        }
    }
    const QStringList left = {"The presenter's side", "Pictures kept for the whole talk",
                              "Beyond 256 MB: written to disk", "Handout: one PDF, JPEGs untouched"};
    const QStringList right = {"The audience's side", "Looks back by swipe or arrow key",
                               QString("Joins late: %1 slides to catch up").arg(number + 1), "Downloads the handout"};
    for (int i = 0; i < left.size(); ++i) {
        Text(p, i ? Sans(30) : Sans(36, true), i ? kInk : kAccent, 130, 560 + i * 70, left[i]);
        Text(p, i ? Sans(30) : Sans(36, true), i ? kInk : kAccent, 1000, 560 + i * 70, right[i]);
    }
}

void FullPhoto(QPainter& p, int number, int count, std::mt19937&) {
    // This layout does without Frame, so the photograph itself must cover the whole uninitialised
    // image, and the page number is drawn separately below.
    p.drawImage(0, 0, PaintPhoto(number + 2000, kSlideWidth, kSlideHeight, 7));
    // A half-transparent dark band down to the bottom edge, 760 + 320 = 1080, keeps the light text
    // readable over any picture.
    p.fillRect(0, 760, kSlideWidth, 320, QColor(0, 0, 0, 150));
    Text(p, Sans(72, true), Qt::white, 120, 880, "Questions welcome at any time");
    Text(p, Sans(36), QColor(0xe0, 0xe0, 0xe0), 120, 950, "Raise a hand, or look back on your phone");
    p.setFont(Sans(18));
    p.setPen(QColor(0xd0, 0xd0, 0xd0));
    p.drawText(QRect(1500, 1020, 300, 36), Qt::AlignRight | Qt::AlignVCenter,
               QString("%1 / %2").arg(number + 1).arg(count));
}

void Summary(QPainter& p, int number, int count, std::mt19937&) {
    Frame(p, number, count, "Summary");
    const QStringList points = {"Phones fetch a rendition for their screen",
                                "The whole talk stays available to look back",
                                "A handout PDF at any time, from the same pictures"};
    for (int i = 0; i < points.size(); ++i) Text(p, Sans(40), kInk, 140, 290 + i * 80, "\u2713  " + points[i]);
    Text(p, Sans(28, true), kInk, 140, 590, "References");
    const QStringList references = {
        "[1] A. Example, B. Sample. Serving a room of phones from a laptop. Proc. Workshop on Lecture Tools, 2024, pp. 11\u201318.",
        "[2] C. Placeholder. JPEG at full chroma for slide text: a measurement. Technical report TR-17, 2023.",
        "[3] D. Someone, E. Other. Event streams through captive portals and relays. J. Campus Networks 9(2), 2022.",
        "[4] The HTML Living Standard, section 4.8.4.2: the img element, srcset and sizes. Retrieved March 2025.",
        QString("[5] Measurements and scripts for this talk: bench/audience in the source tree, run %1.").arg(number + 1),
    };
    for (int i = 0; i < references.size(); ++i) Text(p, Sans(kSmallestTextPx), kGrey, 140, 640 + i * 30, references[i]);
    Text(p, Sans(32), kAccent, 140, 880, "Thank you \u2014 slides: http://192.168.1.20:8080/");
}

using Layout = void (*)(QPainter&, int, int, std::mt19937&);
// The order decides which slide gets which layout. The array size is fixed by kTalkLayouts: an
// extra entry does not compile, but a missing one would leave a null pointer to be called.
constexpr Layout kLayouts[kTalkLayouts] = {Title, Bullets, Code, Bars, PhotoSlide, Table, Lines, Diagram, FullPhoto,
                                           Summary};

}  // namespace

// The number must not be negative, as the remainder would then index before the table. Number 23
// gives layout 3, the bar chart.
QImage PaintTalkSlide(int number, int count) {
    QImage image(kSlideWidth, kSlideHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Seeding from the number alone lets a slide be painted by itself and come out the same as in
    // a full run of the same build.
    std::mt19937 random(static_cast<unsigned>(number) * 7919u + 13u);
    kLayouts[number % kTalkLayouts](painter, number, count, random);
    painter.end();
    return image;
}

// Decides for each pixel whether it lies in the sky, the ridge or the hillside by comparing its
// height with two wavy horizon lines, then colours it from noise. The noise argument must not be
// negative, because the jitter range runs from -noise to noise; 0 turns the jitter off.
QImage PaintPhoto(int seed, int width, int height, int noise) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(static_cast<unsigned>(seed) * 104729u + 1u);
    std::uniform_real_distribution<double> phase(0.0, 6.28);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    // Shift the two horizon waves sideways, so pictures with different seeds get differently
    // placed hills.
    const double a = phase(random), b = phase(random);
    const unsigned salt = static_cast<unsigned>(seed) * 2654435761u;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double px = x, py = y;  // detail at the same scale in any size
            // A sky that brightens towards the horizon with clouds, a far
            // blue ridge, and a near hillside of foliage.
            const double far = 0.42 + 0.06 * std::sin(5.0 * u + a) + 0.05 * (Fractal(px / 300, 0.5, salt, 3) - 0.5);
            // Like the far line, this depends only on the column, as the noise's y is constant. It
            // lies between 0.50 and 0.70 of the height and the far line between about 0.335 and
            // 0.505, so the ridge can vanish in a column where they meet.
            const double near = 0.60 + 0.07 * std::sin(3.0 * u + b) + 0.06 * (Fractal(px / 200, 1.5, salt + 7, 4) - 0.5);
            double r, g, bl;
            if (v < far) {
                // Runs from 0 at the top to just under 1 at the horizon. The far line never drops
                // to 0, so the division is sound.
                const double t = v / far;
                r = 95 + 100 * t;
                g = 145 + 75 * t;
                bl = 225 + 20 * t;
                const double cloud = Fractal(px / 260, py / 110, salt + 3, 5);
                // Noise up to 0.52 is clear sky and from 0.77 full cloud; 0.645 gives a cover of
                // one half.
                const double cover = std::clamp((cloud - 0.52) * 4.0, 0.0, 1.0);
                const double lit = 215 + 35 * Fractal(px / 40, py / 40, salt + 5, 2);
                r += (lit - r) * cover;
                g += (lit - g) * cover;
                bl += (lit + 5 - bl) * cover;
            } else if (v < near) {
                const double haze = Fractal(px / 90, py / 90, salt + 11, 4);
                r = 90 + 40 * haze;
                g = 115 + 40 * haze;
                bl = 150 + 30 * haze;
            } else {
                const double leaves = Fractal(px / 24, py / 24, salt + 13, 5);
                const double shadow = Fractal(px / 160, py / 160, salt + 17, 3);
                // Shadow scales the light from 0.55 to 1.45, and it fades with distance below the
                // near line. Even at the brightest, green stays at 175 * 1.45 = 253.75.
                const double light = (0.55 + 0.9 * shadow) * (1.0 - 0.5 * (v - near));
                r = (45 + 70 * leaves) * light;
                g = (80 + 95 * leaves) * light;
                bl = (30 + 40 * leaves) * light;
            }
            // Each call draws a fresh jitter, so the three channels of a pixel vary separately and
            // the noise is coloured. The limits matter near the ends: 250 + 18 would be 268 and
            // becomes 255 instead of spilling into the neighbouring channel.
            const auto clamp = [&](double value) { return std::clamp(static_cast<int>(value) + jitter(random), 0, 255); };
            row[x] = qRgb(clamp(r), clamp(g), clamp(bl));
        }
    }
    return image;
}

std::string LiveJpeg(const QImage& picture) {
    // Gives three bytes per pixel in the order red, green, blue, without the fourth byte of the
    // painted format.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    // Rows are handed over one at a time because QImage pads them to a multiple of four bytes: 393
    // pixels use 1179 bytes but occupy 1180. The pointers lead into the local converted image, so
    // they are valid only until this function returns.
    return RenditionOfRgb(rgb.width(), rgb.height(), [&](int y) { return rgb.constScanLine(y); });
}
