// Numbered host messages with product aliases: a message is read from the
// host's catalogue by group and number, formatted with the caller's arguments
// and sent to the log, the print output, the current destination or a buffer.
// Requests for group 874 may be redirected by an alias code to one of the
// groups 874 to 877, which hold variants of the same messages.
#pragma once

#include <cstdint>

#include "zok/abi.h"

// The record rskmlog_errinfo fills with a copy of the message.
struct rsk_errinfo {
  int16_t capacity;  // bytes in text
  int16_t length;    // set to the length of the formatted message
  char* text;        // the caller's buffer
};
ZOK_OFFSET(rsk_errinfo, capacity, 0);
ZOK_OFFSET(rsk_errinfo, length, 2);
ZOK_OFFSET(rsk_errinfo, text, 8);

// Alias codes and the groups they select for a request of group 874.
enum : int32_t {
  RSK_ALIAS_GROUP = 874,
  RSK_ALIAS_1 = 1,   // 874
  RSK_ALIAS_21 = 21, // 875
  RSK_ALIAS_41 = 41, // 876
  RSK_ALIAS_61 = 61, // 877
};

extern "C" {

int32_t get_alias_groupno(const int32_t* alias, int32_t group);

// Each returns the catalogue's non-zero code, with nothing written, when it
// cannot supply the message.
int rskmlog(const int32_t* alias, int group, int number, ...);  // the log, flushed
int rskmprn(const int32_t* alias, int group, int number, ...);  // the print output, flushed
int rskmout(const int32_t* alias, int group, int number, ...);  // current destination, flushed
// Current destination without a flush; the rest of the open line is blanked.
int rskm(const int32_t* alias, int group, int number, ...);
// As rskmlog, and a copy of the formatted text (at most the record's
// capacity) with its full length in the record.
int rskmlog_errinfo(rsk_errinfo* info, const int32_t* alias, int group, int number, ...);
// Formats into buf (at most size bytes); the length stored.
int rskmstr(const int32_t* alias, char* buf, int size, int group, int number, ...);
// The raw text of the message (the host's, not a copy) and its length.
int rskkread(const int32_t* alias, int group, int number, const char** text, int* length);

}  // extern "C"
