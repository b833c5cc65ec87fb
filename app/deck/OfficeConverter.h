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

// What --convert-to asks of LibreOffice: a PDF from Impress's export filter
// with the notes pages after the slides, one for each slide (the speaker
// notes are read from them). Filter options in JSON after the filter's name
// work from LibreOffice 7.4 on (Debian 12 has 7.4).
inline constexpr const char* kOfficePdfExport =
    R"(pdf:impress_pdf_Export:{"ExportNotesPages":{"type":"boolean","value":"true"}})";

// soffice's path on PATH, or empty text when it is not installed.
std::string FindOfficeProgram();

// Said when an office deck is opened on a machine without LibreOffice.
std::string OfficeMissingMessage(const std::string& deckPath);

// The folder work folders go in: $TMPDIR when it names an absolute path,
// else /tmp; ending in "/".
std::string OfficeWorkRoot();
// A new, private (0700) work folder for one conversion under `root`,
// kelvane-office-PID-XXXXXX/ with this process's number, ending in "/".
// Raises "Cannot create file %s".
std::string MakeOfficeWorkFolder(const std::string& root = OfficeWorkRoot());
// Removes the work folders (and so the private profiles) that presenters
// killed mid-conversion left under `root`: those whose process no longer
// runs. Folders of running processes, this one included, folders of other
// users and other names are left alone. Never raises.
void RemoveStaleOfficeWorkFolders(const std::string& root = OfficeWorkRoot());

// Converts `deck` (an absolute path) to a PDF as kOfficePdfExport says, in
// `workFolder` (ending in "/", empty, removed by the caller afterwards; the
// private profile goes there too), and returns the PDF's path. The program
// runs with an argument vector under a small watching process, in a process
// group of their own that is killed when `cancel` becomes true, when the
// time limit passes, when the program has ended (helpers it left go too) and
// when this process dies (the watcher gets a death signal and kills the
// group). Raises Exception naming the deck when the program cannot run,
// fails, makes no PDF or takes too long, or when it cannot be waited for;
// returns empty text when cancelled.
std::string ConvertToPdf(const std::string& deck, const std::string& workFolder, const OfficeOptions& options,
                         const std::atomic<bool>& cancel);
