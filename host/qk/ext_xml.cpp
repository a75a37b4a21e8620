// The extension "qkexml": XML parsers over expat.  A parser hands every
// element start, element end and piece of character data to the routines in
// the first three words of its user data, and reports a text that is not
// well-formed, or a routine that refuses, with expat's message and place in
// the journal and the log.
//
// Expat runs without namespace processing, so prefixed names arrive as they
// are written.  No external entity handler is installed and parameter
// entities are never parsed, so nothing outside the text is ever read;
// expat's own protection against entity amplification stays on.  Left to
// itself expat would drop a reference to an entity it does not read, and
// the element would read as empty: so a text that declares an external
// entity, or refers to one whose declaration was not read (it may lie in an
// external subset, or after a parameter entity reference), is refused with
// the entity's name.
#include <cstdio>
#include <cstring>
#include <expat.h>
#include <new>
#include <string>
#include <vector>

#include "qk/internal.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace {

constexpr int32_t kUtf8 = 20;
constexpr int kNoMemory = static_cast<int>(0x80000803u);
// Expat takes a piece of at most INT_MAX bytes per call.
constexpr uint64_t kPiece = uint64_t{1} << 30;

struct xml_ext {
  qk_extension base;  // must stay first
};

struct xml_parser {
  qk_xml_parser base;  // must stay first: the product sees only this
  XML_Parser expat = nullptr;
  std::string name;
  qk_journal* journal = nullptr;
  void** user = nullptr;
  int status = 0;       // the non-zero status a routine returned
  std::string refused;  // or, when the parser itself refused the text, why
  uint64_t line = 0;    // and the place of the event refused
  uint64_t column = 0;
  bool ended = false;  // the parse failed, or its last piece was given
  std::vector<qk_xml_attribute> attributes;
};

// A failure's message, to the journal (when there is one) and the log; the
// place is counted from 1.
void report(xml_parser* p, const std::string& what, bool place) {
  std::string line = p->name + ": " + what;
  if (place) {
    line += " at line " + std::to_string(p->line) + ", column " + std::to_string(p->column + 1);
  }
  line += ".";
  if (p->journal) zok::qk::journal_post_line(p->journal, line);
  xpslog("%1z%*s", static_cast<int>(line.size()), line.data());
}

// The routine in a word of the user data; none once one has refused (expat
// may still deliver what it holds after being stopped).
template <class Fn>
Fn routine(const xml_parser* p, int word) {
  return p->user && p->status == 0 ? reinterpret_cast<Fn>(p->user[word]) : nullptr;
}

// A routine's non-zero status stops the parse.
void stop(xml_parser* p, int status) {
  if (status == 0 || p->status != 0) return;
  p->status = status;
  p->line = XML_GetCurrentLineNumber(p->expat);
  p->column = XML_GetCurrentColumnNumber(p->expat);
  XML_StopParser(p->expat, XML_FALSE);
}

// The parser's own refusal of the text at the current event (for a
// declaration, where it ends; for a reference, where it starts): the parse
// stops as for a routine's status, and the message says why.
void refuse(xml_parser* p, const char* what, const XML_Char* entity) {
  if (p->status != 0) return;
  stop(p, static_cast<int>(QK_XML_MALFORMED));
  try {
    p->refused = std::string(what) + " \"" + entity + "\" refused";
  } catch (const std::bad_alloc&) {
    p->status = kNoMemory;
  }
}

void on_entity_declaration(void* data, const XML_Char* name, int, const XML_Char*, int,
                           const XML_Char*, const XML_Char* system_id, const XML_Char*,
                           const XML_Char*) {
  if (system_id) refuse(static_cast<xml_parser*>(data), "external entity", name);
}

void on_skipped_entity(void* data, const XML_Char* name, int) {
  refuse(static_cast<xml_parser*>(data), "undeclared entity", name);
}

bool is_true(const char* v) { return std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0; }

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* p = static_cast<xml_parser*>(data);
  auto fn = routine<qk_xml_start_fn>(p, 2);
  if (!fn) return;
  uint8_t nil = 0;
  try {
    p->attributes.clear();
    for (int i = 0; atts[i]; i += 2) {
      p->attributes.push_back({atts[i], static_cast<int64_t>(std::strlen(atts[i])), atts[i + 1],
                               static_cast<int64_t>(std::strlen(atts[i + 1]))});
      if (std::strcmp(atts[i], "xsi:nil") == 0 && is_true(atts[i + 1])) nil = 1;
    }
  } catch (const std::bad_alloc&) {
    stop(p, kNoMemory);
    return;
  }
  stop(p, fn(p->user, name, nil, static_cast<int64_t>(p->attributes.size()),
             p->attributes.data()));
}

void on_end(void* data, const XML_Char* name) {
  auto* p = static_cast<xml_parser*>(data);
  if (auto fn = routine<qk_xml_end_fn>(p, 1)) stop(p, fn(p->user, name));
}

void on_text(void* data, const XML_Char* text, int length) {
  auto* p = static_cast<xml_parser*>(data);
  if (auto fn = routine<qk_xml_chardata_fn>(p, 0)) stop(p, fn(p->user, text, length));
}

int parser_release(qk_xml_parser* obj) {
  if (!obj) return static_cast<int>(QK_INVALID);
  auto* p = reinterpret_cast<xml_parser*>(obj);
  if (p->expat) XML_ParserFree(p->expat);
  delete p;
  return 0;
}

int parser_parse(qk_xml_parser* obj, const char* text, uint64_t length, int32_t final) {
  auto* p = reinterpret_cast<xml_parser*>(obj);
  if (!p || (!text && length > 0)) return static_cast<int>(QK_INVALID);
  if (p->ended) {
    report(p, "the parse has ended; no more text is taken", false);
    return static_cast<int>(QK_INVALID);
  }
  if (!text) text = "";
  uint64_t done = 0;
  do {
    const uint64_t n = length - done < kPiece ? length - done : kPiece;
    const bool last = done + n == length;
    if (XML_Parse(p->expat, text + done, static_cast<int>(n), final && last) != XML_STATUS_OK) {
      p->ended = true;
      if (!p->refused.empty()) {
        report(p, p->refused, true);
        return p->status;
      }
      if (p->status != 0) {
        char what[80];
        std::snprintf(what, sizeof what, "a handler stopped the parse with status 0x%08X",
                      static_cast<unsigned>(p->status));
        report(p, what, true);
        return p->status;
      }
      const XML_Error code = XML_GetErrorCode(p->expat);
      p->line = XML_GetCurrentLineNumber(p->expat);
      p->column = XML_GetCurrentColumnNumber(p->expat);
      report(p, XML_ErrorString(code), true);
      return code == XML_ERROR_NO_MEMORY ? kNoMemory : static_cast<int>(QK_XML_MALFORMED);
    }
    done += n;
  } while (done < length);
  if (final) p->ended = true;
  return 0;
}

void* const parser_methods[QK_XMLPARSER_METHODS] = {
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(parser_release),
    reinterpret_cast<void*>(parser_parse),
};
static_assert(QK_XMLP_RELEASE == 3 && QK_XMLP_PARSE == QK_XMLPARSER_METHODS);

qk_xml_parser* xml_create(qk_extension* ext, const char* name, qk_journal* journal, void* user,
                          int64_t text_encoding, int64_t callback_encoding) {
  if (!ext) return nullptr;
  auto* p = new (std::nothrow) xml_parser{};
  if (!p) return nullptr;
  try {
    p->name = name && *name ? name : "XML parser";
  } catch (const std::bad_alloc&) {
    delete p;
    return nullptr;
  }
  p->base.methods = parser_methods;
  p->journal = journal;
  p->user = static_cast<void**>(user);
  if ((text_encoding != 0 && text_encoding != kUtf8) ||
      (callback_encoding != 0 && callback_encoding != kUtf8)) {
    report(p, "encoding " + std::to_string(text_encoding != 0 && text_encoding != kUtf8
                                               ? text_encoding
                                               : callback_encoding) +
                  " is not offered; the parser takes UTF-8 (20)",
           false);
    delete p;
    return nullptr;
  }
  p->expat = XML_ParserCreate(text_encoding == kUtf8 ? "UTF-8" : nullptr);
  if (!p->expat) {
    delete p;
    return nullptr;
  }
  XML_SetUserData(p->expat, p);
  XML_SetElementHandler(p->expat, on_start, on_end);
  XML_SetCharacterDataHandler(p->expat, on_text);
  XML_SetParamEntityParsing(p->expat, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetEntityDeclHandler(p->expat, on_entity_declaration);
  XML_SetSkippedEntityHandler(p->expat, on_skipped_entity);
  return &p->base;
}

int xml_release(qk_extension* e) {
  if (!e) return static_cast<int>(QK_INVALID);
  delete reinterpret_cast<xml_ext*>(e);
  return 0;
}

void* const xml_methods[QK_XML_METHODS] = {
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(xml_release),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(xml_create),
};
static_assert(QK_EXT_RELEASE == 3 && QK_XML_CREATE == QK_XML_METHODS);

}  // namespace

namespace zok::qk {

qk_extension* xml_load() {
  auto* ext = new (std::nothrow) xml_ext{};
  if (ext) ext->base.methods = xml_methods;
  return ext ? &ext->base : nullptr;
}

}  // namespace zok::qk
