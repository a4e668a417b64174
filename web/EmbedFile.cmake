# Writes a C++ source that holds the bytes of FROM as orv::web::kPageHtml.
# Usage: cmake -DFROM=index.html -DTO=PageAsset.cpp -P EmbedFile.cmake
file(READ "${FROM}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${TO}.tmp" "// Generated from ${FROM}; edit that file instead.
#include \"web/PageAsset.h\"

namespace orv::web {

const unsigned char kPageHtml[] = {
${bytes}0};
const size_t kPageHtmlSize = ${size};

} // namespace orv::web
")
file(COPY_FILE "${TO}.tmp" "${TO}" ONLY_IF_DIFFERENT)
file(REMOVE "${TO}.tmp")
