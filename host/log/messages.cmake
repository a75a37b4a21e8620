# The message catalogue: every host/log/messages/*.tsv is embedded byte for byte
# into libzokhost by a generated source, rebuilt when a file changes, appears
# or goes away (the file list is part of the command).
file(GLOB ZOK_MESSAGE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/messages/*.tsv)
list(SORT ZOK_MESSAGE_FILES)
list(JOIN ZOK_MESSAGE_FILES "|" _zok_message_list)
set(ZOK_MESSAGES_CPP ${CMAKE_CURRENT_BINARY_DIR}/zok_messages.cpp)
add_custom_command(
  OUTPUT ${ZOK_MESSAGES_CPP}
  COMMAND ${CMAKE_COMMAND} "-DFILES=${_zok_message_list}" -DOUT=${ZOK_MESSAGES_CPP}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_messages.cmake
  DEPENDS ${ZOK_MESSAGE_FILES} ${CMAKE_CURRENT_LIST_DIR}/embed_messages.cmake
  COMMENT "Embedding the message catalogue"
  VERBATIM)
unset(_zok_message_list)
