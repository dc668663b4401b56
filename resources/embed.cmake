# Writes OUTPUT, a C++ file holding the bytes of every file in INPUTS ("|"-separated)
# as the table of embedded resources declared in core/base/vrxWebSocket_Resources.h.
string(REPLACE "|" ";" _files "${INPUTS}")
set(_arrays "")
set(_table "")
set(_count 0)
foreach(_file IN LISTS _files)
  get_filename_component(_name "${_file}" NAME_WE)
  string(TOLOWER "${_name}" _name)
  file(SIZE "${_file}" _size)
  file(READ "${_file}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  # A trailing 0 keeps the array valid for an empty file; it is not counted.
  string(APPEND _arrays "static const unsigned char Data${_count}[] = {\n${_bytes}0};\n")
  string(APPEND _table "    {\"${_name}\", Data${_count}, ${_size}},\n")
  math(EXPR _count "${_count} + 1")
endforeach()
if(_count EQUAL 0)
  set(_table "    {\"\", nullptr, 0},\n")
endif()
set(_text "// Generated from resources/ by embed.cmake; do not edit.
#include \"core/base/vrxWebSocket_Resources.h\"

namespace vrx::detail {

${_arrays}
const TvrxEmbeddedResource EmbeddedResources[] = {
${_table}};
const size_t EmbeddedResourceCount = ${_count};

}  // namespace vrx::detail
")
file(WRITE "${OUTPUT}" "${_text}")
