#pragma once
// Decks: presentation files that are shown as a series of JPEG slides. A PDF
// is rendered page by page into a cache folder of its own; Impress and
// PowerPoint files are first converted to PDF by LibreOffice.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SlideSeries.h"

// The most pages of a deck that are shown. Slide files are numbered in plain
// decimal (Slide1.jpg ... Slide9999.jpg), so any count works; the limit
// keeps a runaway document from filling the disk.
inline constexpr int kMaxDeckSlides = 9999;

// The name of a deck's cache folder: a hash of its path, size and
// modification time, so a changed deck gets a new folder.
std::string DeckCacheKey(const std::string& path, long long size, long long mtimeNs);

// The deck's cache folder under `root`, ending in "/". Raises "Cannot open
// file %s" when the deck cannot be found.
std::string DeckCacheFolder(const std::string& root, const std::string& deckPath);

// The name of the PDF an office deck's conversion is kept as in its cache
// folder, so its pages can be drawn again later (at a screen's own size).
inline constexpr const char* kKeptPdfName = "deck.pdf";

// Slide n of a cache folder: <folder>Slide<n>.jpg.
std::string DeckSlideFile(const std::string& folder, int n);

// What a complete cache folder holds: `slides` slides rendered of the
// deck's `pages` pages (an office deck's notes pages not counted), and
// beside them, when the deck has any, its notes (kNotesFileName) and, for an
// office deck, its conversion (kKeptPdfName).
struct DeckCacheInfo {
    int slides = 0;
    int pages = 0;
    bool operator==(const DeckCacheInfo&) const = default;
};

// The folder's marker, when it has one and every slide it names looks
// whole: a JPEG header libjpeg reads and the end-of-image marker as the last
// two bytes; the notes and the kept conversion it names must have the size
// it gives them (the conversion a PDF's first and last marks too). The
// marker is written after the last slide, so a folder whose rendering
// stopped early has none and is rendered again; a slide a power cut emptied
// or cut short makes the folder render again too, and so does a marker
// written before notes and conversions were kept. Cheap enough for every
// opening: each slide's head and last bytes are read, nothing is decoded.
std::optional<DeckCacheInfo> ReadCompleteCache(const std::string& folder);
// Checks that every slide is there, syncs the folder's file system (the
// slides, the notes and the kept conversion that are in the folder, and
// their names), then writes the marker naming them and syncs it and the
// folder, so the marker never reaches the disk before a file it names.
// Raises "Cannot create file %s" naming a slide that is missing, the folder
// when the sync fails, or the marker.
void MarkCacheComplete(const std::string& folder, const DeckCacheInfo& info);
// Removes the marker: the folder is being rendered again.
void ForgetCacheComplete(const std::string& folder);

// Makes the folder and its parents (mode 0700: decks may be private).
// Raises "Cannot create file %s" naming the folder.
void MakeCacheFolder(const std::string& folder);
// Removes the folder's files and then the folder; what cannot be removed stays.
void RemoveCacheFolder(const std::string& folder);

// The cache keeps the most recently used decks only: at most this many
// folders, and at most this many bytes of them together, whichever is
// reached first.
inline constexpr int kDeckCacheMaxDecks = 10;
inline constexpr long long kDeckCacheMaxBytes = 1024LL * 1024 * 1024;  // 1 GiB

struct DeckCacheBudget {
    int decks = kDeckCacheMaxDecks;
    long long bytes = kDeckCacheMaxBytes;
};

// Stamps the folder as used now: its modification time is the use stamp
// pruning goes by (writing a slide also sets it).
void TouchCacheFolder(const std::string& folder);

// Removes the least recently used deck folders under `root` (only folders
// named as DeckCacheKey names them) until the rest fit the budget. Folders
// for which `inUse` is true (named as DeckCacheFolder names them) are never
// removed but count. Returns the folders removed; never raises.
std::vector<std::string> PruneDeckCache(const std::string& root, const std::function<bool(const std::string&)>& inUse,
                                        DeckCacheBudget budget = {});

// The PDF the slides of the series in `cacheFolder` were rendered from: the
// deck itself for a PDF, the kept conversion for an office deck; empty when
// there is none (no deck, or a conversion not kept yet).
std::string DeckPdfOf(const std::string& cacheFolder, const std::string& deck);

// Said once when a deck has more pages than are shown (`shown`: the limit).
std::string TooManyPagesMessage(const std::string& deckPath, int pages, int shown = kMaxDeckSlides);
