#pragma once
// The live viewer's page, script and style, built into the program from
// live/web/ at build time.
#include <string>

struct WebFile {
    std::string bytes;
    const char* contentType;
};

const WebFile& LivePageHtml();
const WebFile& LivePageScript();
const WebFile& LivePageStyle();
