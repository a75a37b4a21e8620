# Writes OUT, a C++ source holding the bytes of each file in FILES ("|"-separated)
# as the table zok::log::embedded_messages, ended by an entry with null data.
# Bytes are copied as hexadecimal so that no text needs escaping.
string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(entries "")
set(i 0)
foreach(f IN LISTS files)
  if(f STREQUAL "")
    continue()
  endif()
  file(READ "${f}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 sixteen)
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
  get_filename_component(name "${f}" NAME)
  string(APPEND arrays "const unsigned char file${i}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", file${i}, sizeof file${i} - 1},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from host/log/messages/*.tsv by embed_messages.cmake; do not edit.
#include <cstddef>

namespace zok::log {

struct embedded_file {
  const char* name;
  const unsigned char* data;
  size_t size;
};

namespace {
${arrays}}  // namespace

extern const embedded_file embedded_messages[];
const embedded_file embedded_messages[] = {
${entries}    {nullptr, nullptr, 0},
};

}  // namespace zok::log
")
file(WRITE "${OUT}" "${text}")
