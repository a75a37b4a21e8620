# zok_grammar_tables(NAME GRAMMAR_FILE OUTVAR): generates NAME_tables.cpp and
# NAME_tables.h into the calling directory's build tree from a grammar file
# and sets OUTVAR to the generated source.  The generator is built on first use.
if(NOT TARGET zok_grammargen)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/tools/grammar)
endif()

function(zok_grammar_tables name grammar outvar)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}_tables.cpp)
  set(hdr ${CMAKE_CURRENT_BINARY_DIR}/${name}_tables.h)
  set(report ${CMAKE_CURRENT_BINARY_DIR}/${name}_grammar.txt)
  add_custom_command(
    OUTPUT ${cpp} ${hdr} ${report}
    COMMAND zok_grammargen ${grammar} ${cpp} ${hdr} ${report}
    DEPENDS zok_grammargen ${grammar}
    COMMENT "Generating the ${name} grammar tables"
    VERBATIM)
  set(${outvar} ${cpp} PARENT_SCOPE)
endfunction()
