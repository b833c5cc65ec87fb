/*
 * Reads and edits an INI file as a list of text lines instead of a parsed table, which is how
 * comments, order and spacing survive a write. Load splits the file and notes its line-end style,
 * SectionRange and KeyLine find the place by index, and Save joins the lines again. Nothing is
 * cached between calls: each read method loads the file, and WriteString loads, edits and saves
 * it. The integer and Boolean methods are built on the string ones.
 */
#include "IniFiles.h"

#include <optional>

#include "Ascii.h"
#include "Files.h"

namespace {

constexpr const char* Blanks = " \t";

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(Blanks);
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(Blanks);
    return s.substr(b, e - b + 1);
}

// The name of a "[name]" line, or nothing for other lines.
std::optional<std::string> SectionName(const std::string& line) {
    // Text after the bracket is ignored, and a header without "]" takes the rest of the line:
    // "[ab] x" and "[ab" both name "ab".
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return std::nullopt;
    const auto close = t.find(']');
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// The key of a "key=value" line, or nothing for other lines.
std::optional<std::string> KeyName(const std::string& line) {
    const std::string t = Trim(line);
    // Comment lines and section headers are ruled out first, since they too may contain "=".
    if (t.empty() || t[0] == ';' || t[0] == '[') return std::nullopt;
    const auto eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return Trim(line.substr(0, eq));
}

// A value as the profile functions return it: trimmed, one pair of
// enclosing quotes removed.
std::string ValueOf(const std::string& line) {
    // The line must contain "=", which KeyLine has ensured for its callers. Only the first one
    // separates, so "a=b=c" has the value "b=c".
    std::string v = Trim(line.substr(line.find('=') + 1));
    // The size test keeps a lone quote from counting as a pair. Blanks inside the quotes survive,
    // because trimming came before.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

// Lines [begin, end) of the first section of that name, or nothing.
std::optional<std::pair<size_t, size_t>> SectionRange(const std::vector<std::string>& lines,
                                                      const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(lines[i]);
        if (!name || !AsciiSameNoCase(*name, section)) continue;
        // The range excludes the header itself and ends at the next header or the end of the file.
        // An empty section gives begin == end.
        size_t end = i + 1;
        while (end < lines.size() && !SectionName(lines[end])) ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

std::optional<size_t> KeyLine(const std::vector<std::string>& lines, const std::string& section,
                              const std::string& key) {
    const auto range = SectionRange(lines, section);
    if (!range) return std::nullopt;
    // Of duplicate keys the first wins, and only the first section of that name is searched.
    for (size_t i = range->first; i < range->second; ++i) {
        const auto name = KeyName(lines[i]);
        if (name && AsciiSameNoCase(*name, key)) return i;
    }
    return std::nullopt;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {}

TIniFile::Text TIniFile::Load() const {
    Text text;
    if (!FileExists(fileName_)) return text;
    std::string bytes;
    try {
        bytes = ReadWholeFile(fileName_);
    } catch (const EFOpenError&) {
        return text;  // an unreadable file reads as empty, as on Windows
    }
    const auto firstLf = bytes.find('\n');
    // The first line break decides the style for the whole file; Save writes every line end that
    // way.
    if (firstLf != std::string::npos && firstLf > 0 && bytes[firstLf - 1] == '\r') text.lineEnd = "\r\n";
    // Remembers whether the last line was ended, so that Save does not add or lose a line end
    // there. An empty file counts as ended.
    text.finalLineEnd = bytes.empty() || bytes.back() == '\n';
    size_t start = 0;
    // "a\nb" and "a\nb\n" both give two lines, since the loop stops once start reaches the end;
    // only finalLineEnd tells them apart.
    while (start < bytes.size()) {
        auto lf = bytes.find('\n', start);
        if (lf == std::string::npos) lf = bytes.size();
        std::string line = bytes.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text.lines.push_back(std::move(line));
        start = lf + 1;
    }
    return text;
}

void TIniFile::Save(const Text& text) const {
    std::string bytes;
    for (size_t i = 0; i < text.lines.size(); ++i) {
        bytes += text.lines[i];
        if (i + 1 < text.lines.size() || text.finalLineEnd) bytes += text.lineEnd;
    }
    try {
        WriteFileDurable(fileName_, bytes);
    } catch (const Exception&) {
        throw EIniFileException(Format(SIniFileWriteError, fileName_));
    }
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    const Text text = Load();
    const auto line = KeyLine(text.lines, section, key);
    std::string value = line ? ValueOf(text.lines[*line]) : def;
    // The limit counts bytes and applies to the default as well.
    if (value.size() > IniMaxValueLength) value.resize(IniMaxValueLength);
    return value;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    int value = def;
    // The result of the conversion decides, so def comes back whatever a failed call left in
    // value.
    return TryStrToInt(ReadString(section, key, ""), value) ? value : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const std::string& section) const {
    return SectionRange(Load().lines, section).has_value();
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    return KeyLine(Load().lines, section, key).has_value();
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // Without a line break find_first_of gives npos and the whole value is kept.
    const std::string oneLine = value.substr(0, value.find_first_of("\r\n"));
    Text text = Load();
    auto& lines = text.lines;
    if (const auto at = KeyLine(lines, section, key)) {
        const std::string& old = lines[*at];
        // Keeps the key's own spelling and the blanks before "=", but not those after it: writing
        // 7 over "Key = 5" gives "Key =7".
        lines[*at] = old.substr(0, old.find('=') + 1) + oneLine;
    } else if (const auto range = SectionRange(lines, section)) {
        // After the section's last non-blank line, so a blank separator stays.
        size_t at = range->second;
        while (at > range->first && Trim(lines[at - 1]).empty()) --at;
        // With the lines "[A]", "x=1", "", "[B]" the range is 1 to 3; the blank line moves the
        // place back to 2, right after "x=1".
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + oneLine);
    } else {
        // A blank line sets the new section apart, unless the file is empty or already ends with
        // one.
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(key + "=" + oneLine);
        text.finalLineEnd = true;
    }
    Save(text);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}
