// Printing a list (slput) and the texts of list values shared with the
// catalog entries.  The walk keeps its own stack, so neither a deep nesting
// nor a cycle can exhaust the machine's: a list already shown is named, not
// shown again.
#include <charconv>
#include <string>
#include <unordered_set>
#include <vector>

#include "lists/internal.h"
#include "zok/log.h"

namespace zok::lists {

// Reads bits 40-47 of the double. 0xFF gives "._", and 0xE4..0xFD give ".Z" down to ".A" (0xFD ->
// 'A', 0xE4 -> 'A' + 25 = 'Z'). Any other byte gives ".".
std::string missing_text(double d) {
  const unsigned b = static_cast<unsigned>((__builtin_bit_cast(uint64_t, d) >> 40) & 0xFF);
  if (b == 0xFF) return "._";
  if (b >= 0xE4 && b <= 0xFD) return std::string(".") + static_cast<char>('A' + (0xFD - b));
  return ".";
}

// Accepts only ".", "._" and ".A" to ".Z". Each is looked up in host_missing_values by its last
// character, so "." uses the '.' entry. Any other text returns false and leaves d unchanged.
bool missing_from_text(std::string_view s, double& d) {
  if (s == ".") {
    d = host_missing_values[static_cast<unsigned char>('.')];
    return true;
  }
  if (s.size() == 2 && s[0] == '.' && (s[1] == '_' || (s[1] >= 'A' && s[1] <= 'Z'))) {
    d = host_missing_values[static_cast<unsigned char>(s[1])];
    return true;
  }
  return false;
}

std::string number_text(double d) {
  char buf[64];
  // to_chars without a format gives the shortest text that reads back as the same double, which
  // fits well within 64 bytes.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

namespace {

std::string value_text(const host_list_item* it) {
  switch (it->type) {
    case 'N': return host_is_missing(it->value.d) ? missing_text(it->value.d) : number_text(it->value.d);
    case 'S': return std::to_string(it->value.s);
    case 'I': return std::to_string(it->value.i);
    case '#': return std::to_string(it->value.n);
    case 'B': return std::to_string(it->value.b);
    default:
      if (is_text(it->type))
        return "\"" + std::string(it->text, static_cast<size_t>(it->text_length)) + "\"";
      // An unknown item type renders as an empty value; text values are quoted but not escaped.
      return {};
  }
}

std::string list_head(const list_rec* r) {
  return "list " + std::to_string(r->pub.id) + ", " + std::to_string(r->pub.count) +
         (r->pub.count == 1 ? " item" : " items");
}

}  // namespace

std::vector<std::string> print_lines(host_list* list, std::string_view title) {
  std::vector<std::string> out;
  list_rec* root = live(list);
  if (!root) return out;
  // The title is used as a prefix with no separator, so a caller wanting a space must include it.
  out.push_back(std::string(title) + list_head(root));
  struct frame {
    host_list_item* next;
    int64_t pos;
  };
  // Each frame is one list being walked: the next item to show and its 1-based position.
  std::vector<frame> stack{{root->pub.first, 1}};
  std::unordered_set<int64_t> shown{root->pub.id};
  while (!stack.empty()) {
    // The frame is advanced before any push_back, because a push can reallocate the stack and
    // leave f dangling.
    frame& f = stack.back();
    host_list_item* it = f.next;
    if (!it) {
      stack.pop_back();
      continue;
    }
    const int64_t pos = f.pos;
    f.next = it->next;
    ++f.pos;
    // Indentation is two blanks per open list, so root items get 2 blanks and items of a sublist
    // one level down get 4.
    std::string line(2 * stack.size(), ' ');
    line += std::to_string(pos) + " ";
    if (it->name.length > 0)
      line += "\"" + std::string(it->name.text, static_cast<size_t>(it->name.length)) + "\"";
    else
      line += "-";
    line += " ";
    line += it->type;
    line += " ";
    if (!is_sublist(it->type)) {
      out.push_back(line + value_text(it));
      continue;
    }
    list_rec* sub = it->value.list ? live_id(it->value.list) : nullptr;
    if (!sub) {
      out.push_back(line + (it->value.list ? "list " + std::to_string(it->value.list) +
                                                 " (no such list)"
                                           : std::string("no list")));
    } else if (!shown.insert(sub->pub.id).second) {
      out.push_back(line + "list " + std::to_string(sub->pub.id) + " (shown above)");
    } else {
      out.push_back(line + list_head(sub));
      stack.push_back({sub->pub.first, 1});
    }
  }
  return out;
}

}  // namespace zok::lists

using namespace zok::lists;

extern "C" int32_t slput(host_list* list, const char* title, int32_t length, int32_t destination) {
  if (!live(list)) return SL_NO_LIST;
  // A null title is allowed only with length 0.
  if (length < 0 || (!title && length > 0)) return SL_LENGTH;
  if (destination != SL_DEST_PRINT && destination != SL_DEST_LOG) return SL_ARGUMENT;
  std::vector<std::string> lines;
  try {
    lines = print_lines(list, std::string_view(title ? title : "", static_cast<size_t>(length)));
  } catch (const std::bad_alloc&) {
    return SL_NO_MEMORY;
  }
  for (const std::string& l : lines) {
    if (destination == SL_DEST_LOG)
      xpslog("%*s", static_cast<int>(l.size()), l.data());
    else
      xpsout("%*s", static_cast<int>(l.size()), l.data());
  }
  return SL_OK;
}
