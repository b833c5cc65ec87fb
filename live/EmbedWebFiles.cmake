# Writes OUTPUT, a C++ source that holds a page's web files as byte arrays,
# each returned by a function of HEADER. Run with cmake -P, given SOURCE_DIR,
# OUTPUT, HEADER and, as comma-separated lists of equal length, FILES (names
# in SOURCE_DIR), FUNCTIONS (the function that returns each) and TYPES (each
# one's content type; the text is UTF-8).
function(embed var file)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR count "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${var} "static const char ${var}_data[] = {${bytes}};\nstatic const size_t ${var}_size = ${count};\n" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" FILES "${FILES}")
string(REPLACE "," ";" FUNCTIONS "${FUNCTIONS}")
string(REPLACE "," ";" TYPES "${TYPES}")
set(arrays "")
set(functions "")
list(LENGTH FILES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET FILES ${i} name)
  list(GET FUNCTIONS ${i} function)
  list(GET TYPES ${i} type)
  embed(file${i} ${SOURCE_DIR}/${name})
  string(APPEND arrays "${file${i}}")
  string(APPEND functions "
const WebFile& ${function}() {
    static const WebFile file{std::string(file${i}_data, file${i}_size), \"${type}; charset=utf-8\"};
    return file;
}
")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Made at build time from ${SOURCE_DIR}; edit those files instead.
#include \"${HEADER}\"

#include <cstddef>

namespace {
${arrays}}
${functions}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
