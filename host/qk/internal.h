// Shared pieces of the kernel-layer stand-in: the status every unsupported
// method answers, and text conversions between 4-byte characters and UTF-8.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

extern "C" {
struct qk_extension;
struct qk_journal;
struct qk_transcoder;
}

namespace zok::qk {

// The extension "qkcdf" (empirical distribution functions): a new extension
// object, or null when memory is short.
qk_extension* cdf_load();

// The extension "vorlix" (end of a submission environment) and the extension
// "qkioe" (file streams): new extension objects, or null when memory is short.
qk_extension* vorlix_load();
qk_extension* ioe_load();

// The session's transcoder from its text (UTF-8) to 4-byte characters.
qk_transcoder* session_transcoder();

// The extension "qkdwpen" (the component runtime's event notifications): a
// new extension object, or null when memory is short.
qk_extension* dwpen_load();
// Ends the workers of "qkdwpen" after what they run; their tasks end with
// them.  A later request starts new workers.
void dwpen_end();

// A new journal (released with its method 1) whose lines also go to the log
// as they are posted, each as "name: line"; null when memory is short.
qk_journal* journal_create_logged(const char* name);

// The extension "qkexml" (XML parsers over expat): a new extension object,
// or null when memory is short.
qk_extension* xml_load();

// Posts a line (UTF-8) to a journal of the host's; false for a null, released
// or foreign journal, or when memory is short.
bool journal_post_line(qk_journal* journal, const std::string& line);

// Stands in a method table for an operation the object does not offer.
// Called through pointers of other types; the extra arguments are ignored.
uint32_t unsupported();

// Formats a text of 4-byte characters.  The directives are printf's (flags,
// width and precision with *, lengths hh h l ll z j L, conversions d i u o x
// X c s f F e E g G p %), except that %s takes a text of 4-byte characters
// and %hs an 8-bit text; %c takes an int (a 4-byte character with l).  A
// directive not among these is written as it stands and reads no argument.
// Widths and precisions are capped at 4096.
std::u32string format_wide(const char32_t* format, uint64_t length, va_list ap);

// UTF-8 bytes as 4-byte characters; a byte that starts no valid sequence
// stands for itself.
std::u32string widen_utf8(const char* bytes, size_t count);

// UTF-8 bytes as 4-byte characters, strictly: false, with out unchanged, when
// the bytes are not well-formed UTF-8 (overlong forms, surrogates and values
// above 0x10FFFF included).
bool decode_utf8(const char* bytes, size_t count, std::u32string& out);

// 4-byte characters as UTF-8.  Returns false, with out unchanged, when a
// character is not a Unicode scalar value (above 0x10FFFF or a surrogate).
bool narrow_utf8(const char32_t* text, size_t count, std::string& out);

}  // namespace zok::qk
