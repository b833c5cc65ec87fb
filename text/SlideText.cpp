/*
 * Turns a slide's text into plain strings and into JSON, and reads that JSON back. The writer
 * appends to one string by hand, while the reader lets Qt parse and then checks the shape itself,
 * so a change to the layout on one side has to be made on the other. Boxes are rounded and some
 * links left out on writing, so a round trip need not give an equal value. The functions share no
 * state.
 */
#include "SlideText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Writes the four numbers without brackets, because a word has them in the same array as its text
// and a link in an array of their own.
void AppendBox(std::string& out, const TextBox& box) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.4f,%.4f,%.4f,%.4f", box.x, box.y, box.width, box.height);
    out += numbers;
}

// `from` is 1 for a word, whose text comes first, and 0 for a link's box. A word array of four
// elements is refused, as 4 < 1 + 4.
std::optional<TextBox> ReadBox(const QJsonArray& values, int from) {
    if (values.size() < from + 4) return std::nullopt;
    for (int i = from; i < from + 4; ++i)
        if (!values[i].isDouble()) return std::nullopt;
    return TextBox{values[from].toDouble(), values[from + 1].toDouble(), values[from + 2].toDouble(),
                   values[from + 3].toDouble()};
}

}  // namespace

std::string LineText(const SlideLine& line) {
    // A negative indent, which parsed JSON can hold, counts as 0; cast to size_t it would ask for
    // an enormous string.
    std::string text(static_cast<size_t>(std::max(line.indent, 0)), ' ');
    for (size_t i = 0; i < line.words.size(); ++i) {
        if (i > 0) text += ' ';
        text += line.words[i].text;
    }
    return text;
}

std::string FirstLine(const SlideText& text) {
    for (const SlideLine& line : text.lines) {
        if (line.words.empty()) continue;
        SlideLine unindented = line;
        unindented.indent = 0;
        return LineText(unindented);
    }
    return {};
}

std::string PlainText(const SlideText& text) {
    std::string plain;
    for (const SlideLine& line : text.lines) {
        plain += LineText(line);
        plain += '\n';
        if (line.paragraphEnd) plain += '\n';
    }
    return plain;
}

bool IsSafeLinkUri(std::string_view uri) {
    const auto startsWith = [&](std::string_view scheme) {
        if (uri.size() <= scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://") && !startsWith("mailto:")) return false;
    // No control characters or spaces: the address is the whole of it.
    for (const char c : uri)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

std::string SlideTextJson(const SlideText& text, int slide) {
    std::string out = "{\"slide\":" + std::to_string(slide) + ",\"lines\":[";
    for (size_t l = 0; l < text.lines.size(); ++l) {
        const SlideLine& line = text.lines[l];
        if (l > 0) out += ',';
        out += "{\"indent\":" + std::to_string(line.indent) +
               ",\"paragraphEnd\":" + (line.paragraphEnd ? "true" : "false") + ",\"words\":[";
        for (size_t w = 0; w < line.words.size(); ++w) {
            if (w > 0) out += ',';
            out += '[';
            AppendJsonString(out, line.words[w].text);
            out += ',';
            AppendBox(out, line.words[w].box);
            out += ']';
        }
        out += "]}";
    }
    out += "],\"links\":[";
    bool first = true;
    for (const SlideLink& link : text.links) {
        if (!IsSafeLinkUri(link.uri)) continue;
        // The comma depends on whether a link was written before, not on its position, since a
        // skipped first link would otherwise leave a leading comma.
        if (!std::exchange(first, false)) out += ',';
        out += "{\"uri\":";
        AppendJsonString(out, link.uri);
        out += ",\"box\":[";
        AppendBox(out, link.box);
        out += "]}";
    }
    out += "]}";
    return out;
}

std::optional<SlideText> ParseSlideTextJson(std::string_view json) {
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject root = document.object();
    if (!root.value("lines").isArray() || !root.value("links").isArray()) return std::nullopt;
    SlideText text;
    for (const QJsonValue lineValue : root.value("lines").toArray()) {
        const QJsonObject lineObject = lineValue.toObject();
        // Qt turns a value that is no object into an empty one, so a line of the wrong type fails
        // here too.
        if (!lineObject.value("words").isArray()) return std::nullopt;
        SlideLine line;
        // A missing or mistyped indent or paragraphEnd does not fail the parse; it reads as 0 or
        // false.
        line.indent = lineObject.value("indent").toInt();
        line.paragraphEnd = lineObject.value("paragraphEnd").toBool();
        for (const QJsonValue wordValue : lineObject.value("words").toArray()) {
            const QJsonArray word = wordValue.toArray();
            const auto box = ReadBox(word, 1);
            if (!word[0].isString() || !box) return std::nullopt;
            line.words.push_back({word[0].toString().toStdString(), *box});
        }
        text.lines.push_back(std::move(line));
    }
    for (const QJsonValue linkValue : root.value("links").toArray()) {
        const QJsonObject link = linkValue.toObject();
        const auto box = ReadBox(link.value("box").toArray(), 0);
        if (!link.value("uri").isString() || !box) return std::nullopt;
        text.links.push_back({link.value("uri").toString().toStdString(), *box});
    }
    return text;
}
