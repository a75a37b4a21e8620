// Host lists as XML text: sl2xml and its string and indentation steps.
//
// The output must read back as the list it came from, so every name and
// text is checked to be made of characters XML can carry (well-formed UTF-8
// of the XML Char production: no NUL and no other control byte but tab, line
// feed and carriage return), names are escaped as attribute values (line
// breaks and tabs as references, since a parser turns them into blanks), and
// texts are CDATA sections split where they hold "]]>" or a carriage return
// (which a parser would turn into a line feed).
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "runtime/strings.h"
#include "zok/log.h"
#include "zok/riskserver.h"

namespace {

constexpr uint64_t kLargest = uint64_t{1} << 40;  // no single piece is larger

// The lists on the path from the list being written up to the root: a list
// met again on it would be written without end.
struct path {
  int64_t ids[SL2XML_MAX_DEPTH + 1];
  int32_t length = 0;
  bool holds(int64_t id) const {
    for (int32_t i = 0; i < length; ++i)
      if (ids[i] == id) return true;
    return false;
  }
};

// Whether the bytes are well-formed UTF-8 of characters XML carries:
// #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF].
bool xml_text_ok(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned b = p[i];
    if (b < 0x80) {
      if (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) return false;
      ++i;
      continue;
    }
    size_t extra;
    uint32_t c;
    if (b >= 0xC2 && b <= 0xDF) extra = 1, c = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) extra = 2, c = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) extra = 3, c = b & 0x07;
    else return false;
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates, the two non-characters XML excludes and
    // values beyond Unicode.
    if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
      return false;
    i += extra + 1;
  }
  return true;
}

host_list_ctx* list_context(const sl2xml_writer* w) {
  return w->owner ? w->owner->list_context : nullptr;
}

// Makes room for n more bytes.  The buffer grows to at least capacity +
// 2n, and at least doubles, so that writing a long list in small pieces
// copies each byte a bounded number of times.
int32_t reserve(sl2xml_writer* w, uint64_t n) {
  if (w->used > w->capacity) return 1;
  if (w->capacity - w->used >= n) return 0;
  const qk_pool_ops* ops = w->pool ? w->pool->ops : nullptr;
  void* grown = nullptr;
  uint64_t capacity = 0;
  if (n <= kLargest && w->capacity <= kLargest && ops && ops->resize) {
    capacity = w->capacity + 2 * n;
    if (capacity < 2 * w->capacity) capacity = 2 * w->capacity;
    grown = ops->resize(w->pool, w->buffer, capacity, 0);
  }
  if (!grown) {
    xpslog("%1zMemory error.");
    return 1;
  }
  w->buffer = static_cast<char*>(grown);
  w->capacity = capacity;
  return 0;
}

int32_t append(sl2xml_writer* w, const char* text, uint64_t n) {
  if (reserve(w, n)) return 1;
  std::memcpy(w->buffer + w->used, text, n);
  w->used += n;
  return 0;
}

int32_t append(sl2xml_writer* w, std::string_view text) {
  return append(w, text.data(), text.size());
}

// " n="name"", the name escaped as an attribute value.
int32_t push_name(sl2xml_writer* w, std::string_view name) {
  if (append(w, " n=\"")) return 1;
  size_t from = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char* ref = nullptr;
    switch (name[i]) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\t': ref = "&#9;"; break;
      case '\n': ref = "&#10;"; break;
      case '\r': ref = "&#13;"; break;
      default: continue;
    }
    if (append(w, name.substr(from, i - from)) || append(w, ref)) return 1;
    from = i + 1;
  }
  return append(w, name.substr(from)) || append(w, "\"");
}

// The text in CDATA sections: "]]>" is split after "]]" and a carriage
// return stands outside as a reference.
int32_t push_cdata(sl2xml_writer* w, std::string_view text) {
  if (append(w, "<![CDATA[")) return 1;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (append(w, text.substr(from, i - from)) || append(w, "]]>&#13;<![CDATA[")) return 1;
      from = i + 1;
    } else if (text.substr(i, 3) == "]]>") {
      if (append(w, text.substr(from, i + 2 - from)) || append(w, "]]><![CDATA[")) return 1;
      from = i + 2;
    }
  }
  return append(w, text.substr(from)) || append(w, "]]>");
}

int32_t push_number(sl2xml_writer* w, double value) {
  if (std::isnan(value)) return append(w, "NaN");
  if (std::isinf(value)) return append(w, value > 0 ? "INF" : "-INF");
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return append(w, text, static_cast<uint64_t>(r.ptr - text));
}

bool take_value(const host_list_item* it, double* value) {
  switch (it->type) {
    case 'N': *value = it->value.d; return true;
    case 'I': *value = static_cast<double>(it->value.i); return true;
    case 'S': *value = it->value.s; return true;
    case 'B': *value = it->value.b; return true;
    default: return slgetnv(it, value) == SL_OK;
  }
}

int32_t refuse_text(const host_list* list, int64_t position) {
  xpslog("%1zItem %lld of list %lld has a name or text that XML cannot carry.",
         static_cast<long long>(position), static_cast<long long>(list->id));
  return 1;
}

int32_t write_items(sl2xml_writer* w, host_list* list, int32_t depth, path& on);

int32_t write_sublist(sl2xml_writer* w, const host_list_item* it, int32_t depth, path& on) {
  host_list* sub = slistp(it->value.list, list_context(w));
  if (!sub || sub->count == 0) return append(w, " xsi:nil=\"true\" />\n");
  if (on.holds(sub->id)) {
    xpslog("%1zList %lld holds itself through its sublists; it cannot be written as XML.",
           static_cast<long long>(sub->id));
    return 1;
  }
  if (depth + 1 > SL2XML_MAX_DEPTH) {
    xpslog("%1zLists nested more than %d deep cannot be written as XML.", SL2XML_MAX_DEPTH);
    return 1;
  }
  if (append(w, ">\n")) return 1;
  on.ids[on.length++] = sub->id;
  const int32_t rc = write_items(w, sub, depth + 1, on);
  --on.length;
  return rc || pushIndent(w, depth + 1) || append(w, "</L>\n");
}

int32_t write_items(sl2xml_writer* w, host_list* list, int32_t depth, path& on) {
  int64_t index = 0;
  for (const host_list_item* it = list->first; it && index < list->count; it = it->next, ++index) {
    const std::string_view name(it->name.text ? it->name.text : "",
                                it->name.text && it->name.length > 0 ? it->name.length : 0);
    if (!xml_text_ok(name)) return refuse_text(list, index + 1);
    const char* named = name.empty() ? nullptr : name.data();
    switch (it->type) {
      case 'C': case 'P': case '$': case 'T': {
        if (!xml_text_ok(std::string_view(it->text ? it->text : "",
                                                           it->text ? it->text_length : 0)))
          return refuse_text(list, index + 1);
        if (pushXMLString(w, named, it, depth + 1)) return 1;
        break;
      }
      case 'N': case '#': case 'I': case 'S': case 'B': {
        double value = 0;
        if (!take_value(it, &value)) return 1;
        if (pushIndent(w, depth + 1) || append(w, "<N") || (named && push_name(w, name)))
          return 1;
        if (wzmis(value)) {
          if (append(w, " xsi:nil=\"true\" />\n")) return 1;
        } else if (append(w, ">") || push_number(w, value) || append(w, "</N>\n")) {
          return 1;
        }
        break;
      }
      case 'L': case 'O':
        if (pushIndent(w, depth + 1) || append(w, "<L") || (named && push_name(w, name)) ||
            write_sublist(w, it, depth, on))
          return 1;
        break;
      default:
        return 1;
    }
  }
  return 0;
}

}  // namespace

int32_t pushIndent(sl2xml_writer* w, int32_t depth) {
  if (!w || depth < 0) return 1;
  const uint64_t n = 2 * static_cast<uint64_t>(depth);
  if (reserve(w, n)) return 1;
  std::memset(w->buffer + w->used, ' ', n);
  w->used += n;
  return 0;
}

int32_t pushXMLString(sl2xml_writer* w, const char* name, const host_list_item* item,
                      int32_t depth) {
  if (!w || !item) return 1;
  const std::string_view named = name ? std::string_view(name) : std::string_view();
  const char* text = nullptr;
  int32_t length = 0;
  if (slstrng(item, &text, &length) != SL_OK) text = nullptr;
  const std::string_view value = text && length > 0 ? std::string_view(text, length) : "";
  if (!xml_text_ok(named) || !xml_text_ok(value)) {
    xpslog("%1zA name or text that XML cannot carry cannot be written.");
    return 1;
  }
  if (pushIndent(w, depth) || append(w, "<S") || (!named.empty() && push_name(w, named)))
    return 1;
  if (value.empty()) return append(w, " xsi:nil=\"true\" />\n");
  return append(w, ">") || push_cdata(w, value) || append(w, "</S>\n");
}

int32_t sl2xml(sl2xml_writer* w, host_list* list, int32_t depth) {
  if (!w || !list || depth < 0) return 1;
  if (depth > SL2XML_MAX_DEPTH) {
    xpslog("%1zLists nested more than %d deep cannot be written as XML.", SL2XML_MAX_DEPTH);
    return 1;
  }
  path on;
  on.ids[on.length++] = list->id;
  if (depth == 1) {
    if (pushIndent(w, 1) || append(w, "<L")) return 1;
    if (list->count == 0) return append(w, " xsi:nil=\"true\" />\n");
    if (append(w, ">\n")) return 1;
  }
  if (write_items(w, list, depth, on)) return 1;
  if (depth == 1 && (pushIndent(w, 1) || append(w, "</L>\n"))) return 1;
  return 0;
}
