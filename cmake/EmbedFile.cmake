# hestara_embed_file(TARGET SYMBOL FILE): the bytes of FILE built into TARGET
# as `extern const std::string_view SYMBOL` (a generated source, made again
# when FILE changes). The page of the user interface takes a program's icon
# this way, on every platform alike.
function(hestara_embed_file target symbol file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
       "// Generated from ${file}: do not edit.\n#include <string_view>\nnamespace {\nconstexpr char kBytes[] = {${bytes}};\n}  // namespace\nextern const std::string_view ${symbol}(kBytes, ${size});\n")
  target_sources(${target} PRIVATE ${out})
endfunction()
