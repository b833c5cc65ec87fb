#pragma once
// Decks: presentation files that are shown as a series of JPEG slides. A PDF
// is rendered page by page into a cache folder of its own; Impress and
// PowerPoint files are first converted to PDF by LibreOffice.
#include <optional>
#include <string>

enum class DeckKind { None, Pdf, Office };

// By the file name's extension, in any case: ".pdf" is a PDF, ".odp",
// ".pptx" and ".ppt" are office decks; anything else is no deck.
DeckKind DeckKindOf(const std::string& path);

// A series holds numbers of one or two digits, so a deck shows at most this
// many pages.
inline constexpr int kMaxDeckSlides = 99;

// The name of a deck's cache folder: a hash of its path, size and
// modification time, so a changed deck gets a new folder.
std::string DeckCacheKey(const std::string& path, long long size, long long mtimeNs);

// The deck's cache folder under `root`, ending in "/". Raises "Cannot open
// file %s" when the deck cannot be found.
std::string DeckCacheFolder(const std::string& root, const std::string& deckPath);

// Slide n of a cache folder: <folder>Slide<n>.jpg.
std::string DeckSlideFile(const std::string& folder, int n);

// What a complete cache folder holds: `slides` slides rendered of the
// deck's `pages` pages.
struct DeckCacheInfo {
    int slides = 0;
    int pages = 0;
    bool operator==(const DeckCacheInfo&) const = default;
};

// The folder's marker, when it has one and every slide it names exists.
// The marker is written after the last slide, so a folder whose rendering
// stopped early has none and is rendered again.
std::optional<DeckCacheInfo> ReadCompleteCache(const std::string& folder);
void MarkCacheComplete(const std::string& folder, const DeckCacheInfo& info);

// Makes the folder and its parents (mode 0700: decks may be private).
// Raises "Cannot create file %s" naming the folder.
void MakeCacheFolder(const std::string& folder);
// Removes the folder's files and then the folder; what cannot be removed stays.
void RemoveCacheFolder(const std::string& folder);

// Said once when a deck has more pages than a series holds.
std::string TooManyPagesMessage(const std::string& deckPath, int pages);
