#pragma once
// Impress and PowerPoint decks become PDF documents through LibreOffice in
// headless mode, run with a private user profile of its own so that a
// LibreOffice the presenter has open is neither disturbed nor waited for.
#include <atomic>
#include <chrono>
#include <string>

// First conversions also set up the private profile, which takes LibreOffice
// several seconds on a slow machine; a large deck takes longer still.
inline constexpr std::chrono::seconds kOfficeTimeLimit{120};

struct OfficeOptions {
    std::string program;  // LibreOffice's soffice; empty: looked up on PATH
    std::chrono::milliseconds timeLimit = kOfficeTimeLimit;
};

// soffice's path on PATH, or empty text when it is not installed.
std::string FindOfficeProgram();

// Said when an office deck is opened on a machine without LibreOffice.
std::string OfficeMissingMessage(const std::string& deckPath);

// Converts `deck` (an absolute path) to a PDF in `workFolder` (ending in
// "/", empty, removed by the caller afterwards; the private profile goes
// there too) and returns the PDF's path. Runs the program with an argument vector
// in a process group of its own, which is killed when `cancel` becomes true
// or the time limit passes. Raises Exception naming the deck when the
// program cannot run, fails, makes no PDF or takes too long; returns empty
// text when cancelled.
std::string ConvertToPdf(const std::string& deck, const std::string& workFolder, const OfficeOptions& options,
                         const std::atomic<bool>& cancel);
