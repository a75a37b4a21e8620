// XML text into host lists: xml2sl, its parser state and the parser's three
// routines.
//
// The lists still open are kept on a stack that is itself a host list: each
// entry is a sublist item "LIST" naming an open list, the last one the list
// that items go into; the target list is its first entry.  An element that
// starts inside another adds its item to that current list; an L element
// that is not nil pushes its new list, and its end pops it.  Each open
// element remembers whether its start pushed, so that a nil list, or an
// element ignored for its namespace declaration, never pops its parent.
//
// The text of an S or N element is collected to its end (a parser hands a
// text over in pieces: around references, line breaks and section
// boundaries) and stored then; an element starting inside an S or N element
// ends the collection there.  Text anywhere else is ignored.
#include <cmath>
#include <cstring>
#include <string_view>

#include "runtime/startup.h"
#include "zok/format.h"
#include "zok/log.h"
#include "zok/riskserver.h"
#include "zok/task.h"

// The reader's item state, zero-filled from the writer's pool.
struct xml2sl_state {
  int64_t lists_opened;  //  0 L elements met
  host_list* stack;      //  8 the lists open
  int32_t kind;          // 16 what the open element's text is: 0 nothing, 1 a text, 2 a number
  int32_t nil;           // 20 the nil flag of the last element started
  char* text;            // 24 the text collected for it
  uint64_t length;       // 32
  uint64_t capacity;     // 40
  int32_t depth;         // 48 elements open
  uint8_t pushed[SL2XML_MAX_DEPTH + 2];  // by depth: the element's start pushed a list
};

namespace {

enum : int32_t { KIND_NONE = 0, KIND_TEXT = 1, KIND_NUMBER = 2 };

template <class Fn>
Fn method(void* const* methods, int number) {
  return reinterpret_cast<Fn>(methods[number - 1]);
}

host_list_ctx* list_context(const sl2xml_writer* w) {
  return w && w->owner ? w->owner->list_context : nullptr;
}

qk_pool* pool_of(const xml2sl_parser* p) { return p->writer->pool; }

// The list items go into: the one the stack's last entry names.
int32_t current_list(const xml2sl_parser* p, host_list** list) {
  const host_list* stack = p->state->stack;
  int64_t id = 0;
  if (int32_t rc = slitml(p->state->stack, stack->count, &id)) return rc;
  *list = slistp(id, list_context(p->writer));
  return *list ? SL_OK : SL_NO_LIST;
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A number element's text, white space around it ignored: a decimal number
// or a missing-value notation as the host's numeric reader takes them, or
// INF, -INF, NaN.  An empty text leaves the value as the start set it.
int32_t read_number(std::string_view t, bool* given, double* value) {
  while (!t.empty() && xml_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && xml_space(t.back())) t.remove_suffix(1);
  *given = !t.empty();
  if (t.empty()) return 0;
  if (t == "INF" || t == "-INF") {
    *value = t[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return 0;
  }
  if (t == "NaN") {
    *value = __builtin_nan("");
    return 0;
  }
  const int rc = t.size() > 4096 ? 2 : wzifmn(t.data(), static_cast<int>(t.size()), 15, value);
  if (rc != 0) {
    xpslog("%1zThe text \"%.*s%s\" of an N element is not a number.",
           static_cast<int>(t.size() < 40 ? t.size() : 40), t.data(), t.size() > 40 ? "..." : "");
  }
  return rc;
}

// Stores the text collected for the open S or N element in its item, the
// last of the current list.
int32_t finish_text(xml2sl_parser* p) {
  xml2sl_state* s = p->state;
  const int32_t kind = s->kind;
  s->kind = KIND_NONE;
  if (kind == KIND_NONE) return 0;
  host_list* list = nullptr;
  if (int32_t rc = current_list(p, &list)) return rc;
  const std::string_view text(s->text ? s->text : "", s->length);
  s->length = 0;
  if (kind == KIND_TEXT) {
    if (s->nil || text.empty()) return 0;
    if (text.size() > static_cast<uint64_t>(INT32_MAX)) return SL_LENGTH;
    return slsetc(list, list->count, text.data(), static_cast<int32_t>(text.size()), 0);
  }
  bool given = false;
  double value = 0;
  if (int32_t rc = read_number(text, &given, &value)) return rc;
  return given ? slsetd(list, list->count, value, 0) : 0;
}

// Appends a piece of text, the buffer at least doubling when it grows.
int32_t collect(xml2sl_parser* p, const char* text, int64_t length) {
  xml2sl_state* s = p->state;
  const auto n = static_cast<uint64_t>(length);
  if (s->capacity - s->length < n) {
    const qk_pool_ops* ops = pool_of(p)->ops;
    uint64_t capacity = s->length + n;
    if (capacity < 2 * s->capacity) capacity = 2 * s->capacity;
    if (capacity < 256) capacity = 256;
    void* grown = ops->resize && n < (uint64_t{1} << 40)
                      ? ops->resize(pool_of(p), s->text, capacity, 0)
                      : nullptr;
    if (!grown) {
      xpslog("%1zMemory error.");
      return SL_NO_MEMORY;
    }
    s->text = static_cast<char*>(grown);
    s->capacity = capacity;
  }
  std::memcpy(s->text + s->length, text, n);
  s->length += n;
  return 0;
}

}  // namespace

int cbElemStart(void* parser, const char* name, uint8_t nil, int64_t count,
                const qk_xml_attribute* attributes) {
  auto* p = static_cast<xml2sl_parser*>(parser);
  if (!p || !p->state || !name || (count > 0 && !attributes)) return SL_ARGUMENT;
  xml2sl_state* s = p->state;
  if (int32_t rc = finish_text(p)) return rc;
  if (s->depth > SL2XML_MAX_DEPTH) {
    xpslog("%1zElements nested more than %d deep cannot be read into a list.",
           SL2XML_MAX_DEPTH + 1);
    return SL_RANGE;
  }
  ++s->depth;
  s->pushed[s->depth] = 0;
  s->nil = nil;
  host_list* list = nullptr;
  if (int32_t rc = current_list(p, &list)) return rc;

  const char* item_name = nullptr;
  int64_t name_length = 0;
  for (int64_t i = 0; i < count; ++i) {
    const qk_xml_attribute& a = attributes[i];
    if (!a.name) continue;
    if (a.name[0] == 'n') {
      item_name = a.value;
      name_length = a.value_length;
    } else if (a.name_length == 9 && std::memcmp(a.name, "xmlns:xsi", 9) == 0) {
      return 0;  // the element adds nothing; its children go to the current list
    }
  }
  if (name_length > SL_NAME_MAX) return SL_LENGTH;
  const auto nlen = static_cast<int32_t>(name_length);
  host_list_ctx* ctx = list_context(p->writer);

  switch (name[0]) {
    case 'L': {
      ++s->lists_opened;
      host_list* made = nullptr;
      if (int32_t rc = slnewl(&made, ctx, SL_NEW_TASK)) return rc;
      if (int32_t rc = slinsl(list, made->id, -1, item_name, nlen)) {
        slfree(made->id, 0, ctx);
        return rc;
      }
      if (nil) return 0;
      const int32_t rc = slinsl(s->stack, made->id, -1, "LIST", 4);
      s->pushed[s->depth] = rc == SL_OK;
      return rc;
    }
    case 'N': {
      const double missing = v_global_gcb_anchor->missing[static_cast<unsigned char>('.')];
      const int32_t rc = slinsd(list, nil ? missing : 0.0, -1, item_name, nlen);
      if (rc == SL_OK) s->kind = KIND_NUMBER;
      return rc;
    }
    case 'S': {
      const int32_t rc = slinsc(list, "", 0, -1, item_name, nlen);
      if (rc == SL_OK) s->kind = KIND_TEXT;
      return rc;
    }
    default:
      return 0;
  }
}

int cbElemEnd(void* parser, const char* name) {
  auto* p = static_cast<xml2sl_parser*>(parser);
  if (!p || !p->state || p->state->depth < 1) return SL_ARGUMENT;
  xml2sl_state* s = p->state;
  if (int32_t rc = finish_text(p)) return rc;
  if (s->pushed[s->depth]) {
    if (int32_t rc = slditm(s->stack, s->stack->count)) return rc;
    s->pushed[s->depth] = 0;
  }
  --s->depth;
  return 0;
}

int cbCharData(void* parser, const char* text, int64_t length) {
  auto* p = static_cast<xml2sl_parser*>(parser);
  if (!p || !p->state || length < 0 || (length > 0 && !text)) return SL_ARGUMENT;
  xml2sl_state* s = p->state;
  if (s->kind == KIND_NONE || (s->kind == KIND_TEXT && s->nil) || length == 0) return 0;
  return collect(p, text, length);
}

void deleteXMLParser(xml2sl_parser* p) {
  if (!p || !p->writer || !p->writer->pool) return;
  qk_pool* pool = pool_of(p);
  if (xml2sl_state* s = p->state) {
    // The stack alone: the lists its entries name belong to the target.
    if (s->stack) slfree(s->stack->id, 0, list_context(p->writer));
    if (s->text) pool->ops->release(pool, s->text);
    pool->ops->release(pool, s);
  }
  if (p->journal) method<qk_jnl_release_fn>(p->journal->methods, QK_M_RELEASE)(p->journal);
  if (p->parser) method<qk_xmlp_release_fn>(p->parser->methods, QK_XMLP_RELEASE)(p->parser);
  if (p->extension) {
    method<qk_ext_release_fn>(p->extension->methods, QK_EXT_RELEASE)(p->extension);
  }
  pool->ops->release(pool, p);
}

xml2sl_parser* initXMLParser(sl2xml_writer* w) {
  if (!w || !w->pool || !w->pool->ops || !Exported_QKHandle) return nullptr;
  host_list_ctx* ctx = list_context(w);
  if (!w->target || slistp(w->target_id, ctx) != w->target) return nullptr;
  if (slclear(w->target, 137, ctx) != SL_OK) return nullptr;

  qk_pool* pool = w->pool;
  auto* p = static_cast<xml2sl_parser*>(pool->ops->alloc(pool, sizeof(xml2sl_parser), QK_POOL_ZERO));
  if (!p) return nullptr;
  p->writer = w;
  p->state = static_cast<xml2sl_state*>(pool->ops->alloc(pool, sizeof(xml2sl_state), QK_POOL_ZERO));
  if (!p->state || slnewl(&p->state->stack, ctx, SL_NEW_TASK) != SL_OK ||
      slinsl(p->state->stack, w->target_id, -1, "LIST", 4) != SL_OK) {
    deleteXMLParser(p);
    return nullptr;
  }

  qk_handle* qk = Exported_QKHandle;
  p->extension = static_cast<qk_extension*>(qk->ext_load(qk, U"qkexml", 6, 0));
  if (!p->extension) {
    deleteXMLParser(p);
    return nullptr;
  }
  p->char_data = cbCharData;
  p->element_end = cbElemEnd;
  p->element_start = cbElemStart;
  const qk_journal_params params{};
  p->journal = qk->journal_create(qk, &params, "TRNDWPXMLJRN");
  const host_charset* charset = v_global_gcb_anchor ? v_global_gcb_anchor->charset : nullptr;
  const int64_t encoding = charset && charset->encoding ? charset->encoding->id : 0;
  if (p->journal) {
    auto create = method<qk_xml_create_fn>(p->extension->methods, QK_XML_CREATE);
    p->parser = create(p->extension, "XML2SLParser", p->journal, p, encoding, encoding);
  }
  if (!p->parser) {
    deleteXMLParser(p);
    return nullptr;
  }
  return p;
}

int32_t xml2sl(sl2xml_writer* w, const char* text) {
  xml2sl_parser* p = initXMLParser(w);
  if (!p) return 1;
  int rc = 1;
  if (text) {
    auto parse = method<qk_xmlp_parse_fn>(p->parser->methods, QK_XMLP_PARSE);
    rc = parse(p->parser, text, std::strlen(text), 1);
  }
  deleteXMLParser(p);
  return rc == 0 ? 0 : 1;
}
