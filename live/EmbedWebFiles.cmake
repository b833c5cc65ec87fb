# Writes OUTPUT, a C++ source that holds the live viewer's web files as byte
# arrays. Run with cmake -P, given SOURCE_DIR and OUTPUT.
function(embed var file)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR count "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${var} "static const char ${var}_data[] = {${bytes}};\nstatic const size_t ${var}_size = ${count};\n" PARENT_SCOPE)
endfunction()

embed(html ${SOURCE_DIR}/live.html)
embed(js ${SOURCE_DIR}/live.js)
embed(css ${SOURCE_DIR}/live.css)
file(WRITE ${OUTPUT}.tmp "// Made at build time from live/web/; edit those files instead.
#include \"LiveWebFiles.h\"

#include <cstddef>

namespace {
${html}${js}${css}}

const WebFile& LivePageHtml() {
    static const WebFile file{std::string(html_data, html_size), \"text/html; charset=utf-8\"};
    return file;
}

const WebFile& LivePageScript() {
    static const WebFile file{std::string(js_data, js_size), \"text/javascript; charset=utf-8\"};
    return file;
}

const WebFile& LivePageStyle() {
    static const WebFile file{std::string(css_data, css_size), \"text/css; charset=utf-8\"};
    return file;
}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
