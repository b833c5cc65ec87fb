#pragma once
// How a chosen slide file splits into base, number and extension, and how
// slide n is named again.
#include <string>

struct SlideName {
    std::string base;        // full path less extension and trailing number
    std::string numberText;  // one or two digits, or the non-digit that stopped the split
    std::string ext;         // from the last dot of the file name, dot included; may be empty
};

// The extension of the file part of `path` (after its last "/"), dot included.
std::string SlideExtension(const std::string& path);

// Splits at most two trailing digits off the name before the extension.
SlideName SplitSlideName(const std::string& path);

// Base + n in plain decimal + extension.
std::string SlideFileName(const std::string& base, int number, const std::string& ext);

// What a series was opened from besides a JPEG file: a deck, by the file
// name's extension in any case (".pdf" is a PDF, ".odp", ".pptx" and
// ".ppt" are office decks; anything else is no deck).
enum class DeckKind { None, Pdf, Office };
DeckKind DeckKindOf(const std::string& path);

// The folder part of `path` as the file dialog stores it: up to its last "/",
// without that "/" unless it is the root.
std::string DialogFolder(const std::string& path);
