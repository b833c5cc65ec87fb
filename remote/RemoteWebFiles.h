#pragma once
// The phone remote's page, script and style, built into the program from
// remote/web/ at build time.
#include "LiveWebFiles.h"

const WebFile& RemotePageHtml();
const WebFile& RemotePageScript();
const WebFile& RemotePageStyle();
