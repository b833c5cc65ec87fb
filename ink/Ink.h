#pragma once
// The presenter's pointer and ink. Positions are fractions of the slide in
// ten-thousandths, so the projector, the console, every viewer's picture
// and the handout agree on where a mark is whatever their size; a stroke is
// a polyline. The text forms are what pages, the phone and the handout read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Positions run from 0 to this across and down the slide.
inline constexpr int kInkScale = 10000;
// A point closer than this to the stroke's last one adds nothing visible
// (two pixels on a 1920-pixel slide) and is not kept.
inline constexpr int kInkMinStep = 10;
// Strokes a slide keeps at most, and points a stroke: beyond them a stroke
// is not begun or not extended, so no input can make the talk hold more.
inline constexpr size_t kInkMaxStrokes = 500;
inline constexpr size_t kInkMaxPoints = 5000;

enum class InkTool : char { Pen = 'p', Highlighter = 'h' };

// How each tool looks: colour (RGB), opacity and line width as a fraction
// of the slide's width. Every screen draws with these.
struct InkLook {
    uint8_t red, green, blue;
    double opacity;
    double width;  // of the slide's width
};
InkLook LookOf(InkTool tool);
// The pointer's dot: its colour and its diameter as a fraction of the
// slide's width; it goes this long after the pointer stopped moving.
inline constexpr InkLook kPointerLook{255, 40, 40, 1.0, 0.018};
inline constexpr int kPointerLingerMs = 1500;

struct InkPoint {
    uint16_t x = 0;  // 0..kInkScale, left to right
    uint16_t y = 0;  // 0..kInkScale, top to bottom
    friend bool operator==(InkPoint, InkPoint) = default;
};
// The point at fractions `fx`, `fy` of the slide; nothing when outside it.
std::optional<InkPoint> InkAt(double fx, double fy);

struct InkStroke {
    uint32_t id = 0;
    InkTool tool = InkTool::Pen;
    std::vector<InkPoint> points;
    friend bool operator==(const InkStroke&, const InkStroke&) = default;
};

// One change to a slide's ink, as it travels.
struct InkChange {
    enum class Kind : char {
        Whole = '=',  // the slide's ink replaced (strokes: all of it; none after a clear)
        Begin = '+',  // a stroke begun (strokes[0]: its tool and first points)
        More = '~',   // points added to stroke `id` (strokes[0].points)
        Undo = '-',   // stroke `id` taken away
    };
    Kind kind = Kind::Whole;
    uint32_t id = 0;
    std::vector<InkStroke> strokes;
};

// The ink of one slide, in the order drawn.
class SlideInk {
public:
    const std::vector<InkStroke>& Strokes() const { return strokes_; }
    bool Empty() const { return strokes_.empty(); }

    // Each returns the change made, or nothing when there was none (too
    // many strokes, an unknown or finished stroke, nothing to take away).
    std::optional<InkChange> Begin(InkTool tool, InkPoint at);
    // Adds to the stroke being drawn; points within kInkMinStep of the last
    // one kept are left out.
    std::optional<InkChange> Extend(uint32_t id, std::span<const InkPoint> points);
    // Ends the stroke being drawn: later points start a new one.
    void End() { drawing_ = 0; }
    uint32_t Drawing() const { return drawing_; }
    std::optional<InkChange> Undo();
    std::optional<InkChange> Clear();
    // Applies a change made elsewhere (what a page does with the events).
    void Apply(const InkChange& change);

    friend bool operator==(const SlideInk& a, const SlideInk& b) { return a.strokes_ == b.strokes_; }

private:
    std::vector<InkStroke> strokes_;
    uint32_t nextId_ = 1;
    uint32_t drawing_ = 0;  // the stroke being drawn, 0 when none
};

// The text of a change, as an event's data:
//   "=" then strokes "ID TOOL X Y X Y ..." joined by "|"   (Whole)
//   "+ ID TOOL X Y ..."  "~ ID X Y ..."  "- ID"
// TOOL is "p" or "h"; coordinates are 0..10000.
std::string InkChangeText(const InkChange& change);
// The whole ink of a slide as the same text ("=" when it has none).
std::string InkText(const SlideInk& ink);
std::string InkText(const std::vector<InkStroke>& strokes);
// Reads a change's text; nothing when it is not one (a bad tool, a
// coordinate out of range, an odd count of numbers, limits passed).
std::optional<InkChange> ParseInkChange(std::string_view text);
// Reads the whole ink of a slide from its text.
std::optional<std::vector<InkStroke>> ParseInkText(std::string_view text);

// The pointer's text: "X Y", or "-" when it left the slide.
std::string PointerText(const std::optional<InkPoint>& at);
// Reads it: the point, or nullopt for "-"; false when it is neither.
bool ParsePointerText(std::string_view text, std::optional<InkPoint>& at);
