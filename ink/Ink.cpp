#include "Ink.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

InkLook LookOf(InkTool tool) {
    if (tool == InkTool::Highlighter) return {255, 214, 0, 0.4, 0.024};
    return {230, 30, 40, 1.0, 0.004};
}

std::optional<InkPoint> InkAt(double fx, double fy) {
    if (!(fx >= 0.0 && fx <= 1.0 && fy >= 0.0 && fy <= 1.0)) return std::nullopt;
    return InkPoint{static_cast<uint16_t>(std::lround(fx * kInkScale)),
                    static_cast<uint16_t>(std::lround(fy * kInkScale))};
}

std::optional<InkChange> SlideInk::Begin(InkTool tool, InkPoint at) {
    if (strokes_.size() >= kInkMaxStrokes) return std::nullopt;
    InkStroke& stroke = strokes_.emplace_back();
    stroke.id = nextId_++;
    stroke.tool = tool;
    stroke.points.push_back(at);
    drawing_ = stroke.id;
    return InkChange{InkChange::Kind::Begin, stroke.id, {stroke}};
}

std::optional<InkChange> SlideInk::Extend(uint32_t id, std::span<const InkPoint> points) {
    if (id == 0 || id != drawing_ || strokes_.empty() || strokes_.back().id != id) return std::nullopt;
    std::vector<InkPoint>& line = strokes_.back().points;
    InkChange change{InkChange::Kind::More, id, {InkStroke{id, strokes_.back().tool, {}}}};
    for (const InkPoint p : points) {
        if (line.size() >= kInkMaxPoints) break;
        const InkPoint last = line.back();
        if (std::abs(p.x - last.x) < kInkMinStep && std::abs(p.y - last.y) < kInkMinStep) continue;
        line.push_back(p);
        change.strokes[0].points.push_back(p);
    }
    if (change.strokes[0].points.empty()) return std::nullopt;
    return change;
}

std::optional<InkChange> SlideInk::Undo() {
    if (strokes_.empty()) return std::nullopt;
    const uint32_t id = strokes_.back().id;
    strokes_.pop_back();
    drawing_ = 0;
    return InkChange{InkChange::Kind::Undo, id, {}};
}

std::optional<InkChange> SlideInk::Clear() {
    if (strokes_.empty()) return std::nullopt;
    strokes_.clear();
    drawing_ = 0;
    return InkChange{InkChange::Kind::Whole, 0, {}};
}

void SlideInk::Apply(const InkChange& change) {
    switch (change.kind) {
    case InkChange::Kind::Whole:
        strokes_ = change.strokes;
        drawing_ = 0;
        break;
    case InkChange::Kind::Begin:
        if (change.strokes.empty()) return;
        strokes_.push_back(change.strokes[0]);
        drawing_ = change.strokes[0].id;
        break;
    case InkChange::Kind::More:
        if (change.strokes.empty()) return;
        for (InkStroke& stroke : strokes_)
            if (stroke.id == change.id)
                stroke.points.insert(stroke.points.end(), change.strokes[0].points.begin(),
                                     change.strokes[0].points.end());
        break;
    case InkChange::Kind::Undo:
        std::erase_if(strokes_, [&](const InkStroke& s) { return s.id == change.id; });
        break;
    }
    for (const InkStroke& stroke : strokes_)
        if (stroke.id >= nextId_) nextId_ = stroke.id + 1;
}

namespace {

void AppendNumber(std::string& text, unsigned value) {
    char buffer[12];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    text += ' ';
    text.append(buffer, end);
}

void AppendPoints(std::string& text, const std::vector<InkPoint>& points) {
    for (const InkPoint p : points) {
        AppendNumber(text, p.x);
        AppendNumber(text, p.y);
    }
}

void AppendStroke(std::string& text, const InkStroke& stroke) {
    char buffer[12];
    text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, stroke.id).ptr);
    text += ' ';
    text += static_cast<char>(stroke.tool);
    AppendPoints(text, stroke.points);
}

// Reads space-separated fields one at a time.
class Fields {
public:
    explicit Fields(std::string_view text) : text_(text) {}
    bool Done() {
        Skip();
        return text_.empty();
    }
    std::string_view Next() {
        Skip();
        const size_t end = text_.find(' ');
        const std::string_view field = text_.substr(0, end);
        text_.remove_prefix(end == std::string_view::npos ? text_.size() : end);
        return field;
    }
    bool Number(unsigned& value, unsigned max) {
        const std::string_view field = Next();
        if (field.empty()) return false;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        return error == std::errc() && end == field.data() + field.size() && value <= max;
    }

private:
    void Skip() {
        while (!text_.empty() && text_.front() == ' ') text_.remove_prefix(1);
    }
    std::string_view text_;
};

bool ReadPoints(Fields& fields, std::vector<InkPoint>& points) {
    while (!fields.Done()) {
        unsigned x = 0, y = 0;
        if (!fields.Number(x, kInkScale) || !fields.Number(y, kInkScale)) return false;
        if (points.size() >= kInkMaxPoints) return false;
        points.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
    }
    return true;
}

bool ReadTool(std::string_view field, InkTool& tool) {
    if (field == "p") tool = InkTool::Pen;
    else if (field == "h") tool = InkTool::Highlighter;
    else return false;
    return true;
}

constexpr unsigned kMaxId = 0x7fffffff;

// "ID TOOL X Y ...", at least one point.
std::optional<InkStroke> ReadStroke(std::string_view text) {
    Fields fields(text);
    InkStroke stroke;
    unsigned id = 0;
    if (!fields.Number(id, kMaxId) || id == 0 || !ReadTool(fields.Next(), stroke.tool)) return std::nullopt;
    stroke.id = id;
    if (!ReadPoints(fields, stroke.points) || stroke.points.empty()) return std::nullopt;
    return stroke;
}

}  // namespace

std::string InkText(const std::vector<InkStroke>& strokes) {
    std::string text = "=";
    for (size_t i = 0; i < strokes.size(); ++i) {
        text += i > 0 ? '|' : ' ';
        AppendStroke(text, strokes[i]);
    }
    return text;
}

std::string InkText(const SlideInk& ink) { return InkText(ink.Strokes()); }

std::string InkChangeText(const InkChange& change) {
    switch (change.kind) {
    case InkChange::Kind::Whole: return InkText(change.strokes);
    case InkChange::Kind::Begin: {
        std::string text = "+ ";
        if (!change.strokes.empty()) AppendStroke(text, change.strokes[0]);
        return text;
    }
    case InkChange::Kind::More: {
        std::string text = "~";
        AppendNumber(text, change.id);
        if (!change.strokes.empty()) AppendPoints(text, change.strokes[0].points);
        return text;
    }
    case InkChange::Kind::Undo: {
        std::string text = "-";
        AppendNumber(text, change.id);
        return text;
    }
    }
    return {};
}

std::optional<std::vector<InkStroke>> ParseInkText(std::string_view text) {
    if (text.empty() || text.front() != '=') return std::nullopt;
    text.remove_prefix(1);
    std::vector<InkStroke> strokes;
    if (Fields(text).Done()) return strokes;
    while (true) {
        const size_t bar = text.find('|');
        std::optional<InkStroke> stroke = ReadStroke(text.substr(0, bar));
        if (!stroke || strokes.size() >= kInkMaxStrokes) return std::nullopt;
        strokes.push_back(std::move(*stroke));
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return strokes;
}

std::optional<InkChange> ParseInkChange(std::string_view text) {
    if (text.empty()) return std::nullopt;
    InkChange change;
    switch (text.front()) {
    case '=': {
        auto strokes = ParseInkText(text);
        if (!strokes) return std::nullopt;
        change.kind = InkChange::Kind::Whole;
        change.strokes = std::move(*strokes);
        return change;
    }
    case '+': {
        auto stroke = ReadStroke(text.substr(1));
        if (!stroke) return std::nullopt;
        change.kind = InkChange::Kind::Begin;
        change.id = stroke->id;
        change.strokes.push_back(std::move(*stroke));
        return change;
    }
    case '~': {
        Fields fields(text.substr(1));
        unsigned id = 0;
        if (!fields.Number(id, kMaxId) || id == 0) return std::nullopt;
        change.kind = InkChange::Kind::More;
        change.id = id;
        InkStroke& stroke = change.strokes.emplace_back();
        stroke.id = id;
        if (!ReadPoints(fields, stroke.points) || stroke.points.empty()) return std::nullopt;
        return change;
    }
    case '-': {
        Fields fields(text.substr(1));
        unsigned id = 0;
        if (!fields.Number(id, kMaxId) || id == 0 || !fields.Done()) return std::nullopt;
        change.kind = InkChange::Kind::Undo;
        change.id = id;
        return change;
    }
    default: return std::nullopt;
    }
}

std::string PointerText(const std::optional<InkPoint>& at) {
    if (!at) return "-";
    std::string text;
    AppendNumber(text, at->x);
    AppendNumber(text, at->y);
    return text.substr(1);
}

bool ParsePointerText(std::string_view text, std::optional<InkPoint>& at) {
    if (text == "-") {
        at.reset();
        return true;
    }
    Fields fields(text);
    unsigned x = 0, y = 0;
    if (!fields.Number(x, kInkScale) || !fields.Number(y, kInkScale) || !fields.Done()) return false;
    at = InkPoint{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    return true;
}
