#include "SlideNotes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "SlideSeries.h"

namespace {

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The slide number of a separator line ("--- 12"); 0 for a number out of
// range; nullopt for a line that is no separator.
std::optional<int> SeparatorNumber(std::string_view line) {
    if (line.substr(0, 3) != "---") return std::nullopt;
    size_t at = 3;
    const size_t gap = line.find_first_not_of(" \t", at);
    if (gap == at || gap == std::string_view::npos) return std::nullopt;
    at = gap;
    const size_t digitsEnd = std::min(line.find_first_not_of("0123456789", at), line.size());
    if (digitsEnd == at || !IsBlank(line.substr(digitsEnd))) return std::nullopt;
    long long number = 0;
    for (size_t i = at; i < digitsEnd; ++i) {
        number = number * 10 + (line[i] - '0');
        if (number > kMaxNotesSlide) return 0;  // also keeps the sum from overflowing
    }
    return number >= 1 ? static_cast<int>(number) : 0;
}

// Lines that would read as separators (or as escaped ones) get a backslash.
bool NeedsEscape(std::string_view line) {
    const size_t first = line.find_first_not_of('\\');
    return first != std::string_view::npos && line.substr(first, 3) == "---";
}

bool IsUtf8Text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !decoder.hasError();
}

// Adds `text` to slide n's notes: a second text follows the first after a blank line.
void Append(SlideNotes& notes, int n, std::string text) {
    if (text.empty()) return;
    const std::string& had = notes.For(n);
    notes.Set(n, had.empty() ? std::move(text) : had + "\n\n" + text);
}

// One slide's lines without the blank ones at either end, joined by "\n".
std::string Block(const std::vector<std::string_view>& lines) {
    size_t first = 0, last = lines.size();
    while (first < last && IsBlank(lines[first])) ++first;
    while (last > first && IsBlank(lines[last - 1])) --last;
    std::string text;
    for (size_t i = first; i < last; ++i) {
        if (i > first) text += '\n';
        text += lines[i];
    }
    return text;
}

// The file's bytes; nullopt when it does not exist. `problem` gets why a file
// that exists cannot be read. Only regular files are read, and only up to
// the size limit.
std::optional<std::string> ReadNotesFile(const std::string& path, std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) problem = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &st) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "it is no plain file";
    } else if (st.st_size > kMaxNotesFileBytes) {
        problem = "it is larger than " + std::to_string(kMaxNotesFileBytes / (1024 * 1024)) + " MiB";
    } else {
        std::string read(static_cast<size_t>(st.st_size), '\0');
        size_t have = 0;
        while (have < read.size()) {
            const ssize_t n = ::read(fd, read.data() + have, read.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                problem = std::strerror(errno);
                break;
            }
            if (n == 0) break;  // the file shrank meanwhile
            have += static_cast<size_t>(n);
        }
        read.resize(have);
        if (problem.empty()) bytes = std::move(read);
    }
    ::close(fd);
    return bytes;
}

void Say(const std::string& path, const std::string& problem) {
    std::cerr << "kelvane: no speaker notes from " << path << ": " << problem << std::endl;
}

// The notes of a file in the format `parse` reads (notes.txt or pdfpc);
// none when it is missing or unusable.
SlideNotes NotesFrom(const std::string& path, SlideNotes (*parse)(std::string_view, std::string&)) {
    std::string problem;
    const std::optional<std::string> text = ReadNotesFile(path, problem);
    if (!text) {
        if (!problem.empty()) Say(path, problem);
        return {};
    }
    SlideNotes notes = parse(*text, problem);
    if (!problem.empty()) Say(path, problem);
    return notes;
}

}  // namespace

const std::string& SlideNotes::For(int n) const {
    static const std::string none;
    const auto found = texts_.find(n);
    return found == texts_.end() ? none : found->second;
}

void SlideNotes::Set(int n, std::string text) {
    if (text.empty()) texts_.erase(n);
    else texts_[n] = std::move(text);
}

SlideNotes ParseNotesText(std::string_view text, std::string& problem) {
    problem.clear();
    if (!IsUtf8Text(text)) {
        problem = "it is not UTF-8 text";
        return {};
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    SlideNotes notes;
    int slide = 0;  // 0: the text belongs to no slide
    std::vector<std::string_view> lines;
    int lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const std::optional<int> number = SeparatorNumber(line)) {
            if (slide > 0) Append(notes, slide, Block(lines));
            lines.clear();
            slide = *number;
            if (slide == 0 && problem.empty())
                problem = "line " + std::to_string(lineNumber) + " names no slide from 1 to " +
                          std::to_string(kMaxNotesSlide) + "; its text is left out";
            continue;
        }
        if (!line.empty() && line.front() == '\\' && NeedsEscape(line)) line.remove_prefix(1);
        lines.push_back(line);
    }
    if (slide > 0) Append(notes, slide, Block(lines));
    return notes;
}

std::string FormatNotesText(const SlideNotes& notes) {
    std::string out;
    for (const auto& [n, text] : notes.All()) {
        if (!out.empty()) out += '\n';
        out += "--- " + std::to_string(n) + "\n";
        for (size_t at = 0; at <= text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string_view line(text.data() + at, end - at);
            if (NeedsEscape(line)) out += '\\';
            out += line;
            out += '\n';
            at = end + 1;
        }
    }
    return out;
}

SlideNotes ParsePdfpcNotes(std::string_view json, std::string& problem) {
    problem.clear();
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        problem = "it is not JSON (" + error.errorString().toStdString() + " at byte " +
                  std::to_string(error.offset) + ")";
        return {};
    }
    if (!document.isObject()) {
        problem = "it holds no JSON object";
        return {};
    }
    SlideNotes notes;
    for (const QJsonValue& entry : document.object().value("pages").toArray()) {
        const QJsonObject page = entry.toObject();
        const QJsonValue idx = page.value("idx");
        const double index = idx.toDouble(-1);
        // A whole number of a page a deck can show.
        if (!idx.isDouble() || index < 0 || index >= kMaxNotesSlide || index != static_cast<int>(index)) continue;
        QJsonValue note = page.value("note");
        if (!note.isString()) note = page.value("notes");
        Append(notes, static_cast<int>(index) + 1, TidyNoteText(note.toString().toStdString()));
    }
    return notes;
}

std::string TidyNoteText(std::string_view raw) {
    // A notes file cannot hold NUL characters (it is refused whole), so the
    // notes a deck writes out never keep them.
    std::string kept(raw);
    std::erase(kept, '\0');
    const std::string_view text = kept;
    std::vector<std::string_view> lines;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
    return Block(lines);
}

std::string PdfpcFileOf(const std::string& deck) {
    const size_t slash = deck.rfind('/');
    const size_t dot = deck.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? deck.substr(0, dot) : deck) + ".pdfpc";
}

SlideNotes LoadSlideNotes(const std::string& seriesFolder, const std::string& deck) {
    try {
        SlideNotes notes = NotesFrom(seriesFolder + kNotesFileName, ParseNotesText);
        if (DeckKindOf(deck) == DeckKind::Pdf) {
            // The pdfpc file's notes take the place of the annotations' page by page.
            const SlideNotes pdfpc = NotesFrom(PdfpcFileOf(deck), ParsePdfpcNotes);
            for (const auto& [n, text] : pdfpc.All()) notes.Set(n, text);
        }
        return notes;
    } catch (const std::exception& e) {
        std::cerr << "kelvane: no speaker notes for " << seriesFolder << ": " << e.what() << std::endl;
        return {};
    }
}
