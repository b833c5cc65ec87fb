#pragma once
// What the presenter's server may answer: the viewer page, slide.jpg, the
// applet's files and the live viewer's addresses. The document folder is the
// program folder, which also holds the settings file, the program, the
// capture files and, when run from a build folder, the whole build; none of
// that is for viewers.
#include <string>
#include <string_view>

// The viewer page and the published slide, in the document folder.
inline constexpr const char* kViewerPageName = "default.htm";
inline constexpr const char* kPublishedSlideName = "slide.jpg";

enum class TViewerDocument {
    None,  // not for viewers: the ordinary not-found page
    File,  // a file of the document folder a viewer needs
    Live,  // an address of the live viewer, answered by its own handler
};

// The name a request resolved to (`document`, decoded and "/"-separated, as
// the connection made it) relative to `docDir`, with empty and "." segments
// left out, as the file system reads them: "/./slide.jpg" and "//slide.jpg"
// name "slide.jpg". Empty when `document` does not lie below `docDir`.
std::string DocumentBelow(std::string_view docDir, std::string_view document);

// What a name from DocumentBelow is to a viewer. Names are compared as the
// file system compares them, exactly: "SLIDE.JPG" is another file. Applet
// files lie at the top of the folder, where the page's codebase points.
TViewerDocument ClassifyViewerDocument(std::string_view name);

// True when viewers may reach `name` at all (a file or a live address).
bool IsViewerDocument(std::string_view name);
