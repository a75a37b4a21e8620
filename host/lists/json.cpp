// The JSON form of a list, as catalog entries hold it:
//   {"items": [item, ...]}
//   item: {"name": "X", "type": "N", "value": 2.5}
//         {"name": "S", "type": "L", "list": K, "items": [...]}   a sublist
//         {"name": "S", "type": "L", "ref": K}                    a list written before
//         {"name": "S", "type": "L", "value": null}               a sublist item with no list
// K numbers the lists in writing order, the outer list 1.  A name may be
// left out (no name); a type may be left out when the value says it: a text
// is C, a number N, items or ref L.  An N value that is missing is written
// ".", "._", ".A" .. ".Z"; infinities and other NaNs "Infinity", "-Infinity",
// "NaN".  Numbers are written so that they read back exactly.  A name or
// text read holds no NUL byte.
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "lists/internal.h"

namespace zok::lists {

namespace {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

constexpr int kMaxDepth = 1000;  // nesting of sublists in an entry

std::string name_of(const host_list_item* it) {
  return std::string(it->name.text ? it->name.text : "", static_cast<size_t>(it->name.length));
}

// ---- writing -------------------------------------------------------------------

struct writer {
  std::unordered_map<int64_t, int64_t> number;  // list id -> K
  int64_t next = 1;
  std::string err;

  bool items(const list_rec* r, ojson& out, int depth) {
    out = ojson::array();
    for (const host_list_item* it = r->pub.first; it; it = it->next) {
      ojson o = ojson::object();
      if (it->name.length > 0) o["name"] = name_of(it);
      o["type"] = std::string(1, it->type);
      if (is_text(it->type)) {
        o["value"] = std::string(it->text, static_cast<size_t>(it->text_length));
      } else if (it->type == 'N') {
        const double d = it->value.d;
        if (host_is_missing(d))
          o["value"] = missing_text(d);
        else if (std::isnan(d))
          o["value"] = "NaN";
        else if (std::isinf(d))
          o["value"] = d > 0 ? "Infinity" : "-Infinity";
        else
          o["value"] = d;
      } else if (it->type == 'S') {
        o["value"] = it->value.s;
      } else if (it->type == 'I') {
        o["value"] = it->value.i;
      } else if (it->type == '#') {
        o["value"] = it->value.n;
      } else if (it->type == 'B') {
        o["value"] = it->value.b;
      } else {
        list_rec* sub = it->value.list ? live_id(it->value.list) : nullptr;
        if (!sub) {
          o["value"] = nullptr;
        } else if (auto f = number.find(sub->pub.id); f != number.end()) {
          o["ref"] = f->second;
        } else {
          if (depth >= kMaxDepth) {
            err = "lists are nested deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
          }
          const int64_t k = next++;
          number.emplace(sub->pub.id, k);
          o["list"] = k;
          if (!items(sub, o["items"], depth + 1)) return false;
        }
      }
      out.push_back(std::move(o));
    }
    return true;
  }
};

// ---- reading -------------------------------------------------------------------

struct pending_ref {
  host_list_item* item;
  int64_t k;
  std::string place;
};

struct reader {
  const std::string& source;
  std::string err;
  std::vector<int64_t> made;                     // lists made while reading
  std::unordered_map<int64_t, int64_t> numbered;  // K -> list id
  std::vector<pending_ref> refs;

  bool fail(const std::string& place, const std::string& what) {
    err = source + ": " + place + ": " + what + ".";
    return false;
  }

  static bool integer(const json& v, int64_t& i) {
    if (v.is_number_integer()) {
      if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        return false;
      i = v.get<int64_t>();
      return true;
    }
    if (v.is_number_float()) {
      const double d = v.get<double>();
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
          d >= 9223372036854775808.0)
        return false;
      i = static_cast<int64_t>(d);
      return true;
    }
    return false;
  }

  // One item at place; a new sublist to fill is returned through sub.
  bool item(const json& o, const std::string& place, list_rec* into, const json*& sub_items,
            list_rec*& sub) {
    sub_items = nullptr;
    sub = nullptr;
    if (!o.is_object()) return fail(place, "an item must be an object");
    for (auto& [key, v] : o.items())
      if (key != "name" && key != "type" && key != "value" && key != "list" && key != "items" &&
          key != "ref")
        return fail(place, "unknown key \"" + key + "\"");
    std::string name;
    if (o.contains("name")) {
      if (!o["name"].is_string()) return fail(place, "the name must be a text");
      name = o["name"].get<std::string>();
      if (name.size() > size_t(SL_NAME_MAX)) return fail(place, "the name is longer than 32767 bytes");
      // JSON carries a NUL as "\u0000", but what prints or passes on a name
      // or text as a C string stops at it: the item would be shown cut off.
      if (name.find('\0') != std::string::npos) return fail(place, "the name cannot hold a NUL byte");
      while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    const bool has_value = o.contains("value");
    const json* value = has_value ? &o["value"] : nullptr;
    char type = 0;
    if (o.contains("type")) {
      const json& t = o["type"];
      if (!t.is_string() || t.get<std::string>().size() != 1 || !is_type(t.get<std::string>()[0]))
        return fail(place, "the type must be one of C N S I L # B P $ T O");
      type = t.get<std::string>()[0];
    } else if (o.contains("items") || o.contains("ref")) {
      type = 'L';
    } else if (value && value->is_string()) {
      type = 'C';
    } else if (value && value->is_number()) {
      type = 'N';
    } else {
      return fail(place, "the item has no type and no value that says it");
    }
    if (!is_sublist(type) && (o.contains("items") || o.contains("ref") || o.contains("list")))
      return fail(place, std::string("an item of type ") + type + " has no items, list or ref");

    host_list_item* it = nullptr;
    auto made_item = [&](std::string_view text) {
      it = make_item(type, name, text);
      if (!it) throw std::bad_alloc();
      append_chain(into, it, it, 1);
    };
    if (is_text(type)) {
      if (!value || !value->is_string()) return fail(place, "the value must be a text");
      const std::string& text = value->get_ref<const std::string&>();
      if (text.find('\0') != std::string::npos) return fail(place, "the value cannot hold a NUL byte");
      made_item(text);
      return true;
    }
    if (type == 'N') {
      double d;
      if (value && value->is_number()) {
        d = value->get<double>();
      } else if (value && value->is_string()) {
        const std::string& s = value->get_ref<const std::string&>();
        if (missing_from_text(s, d)) {
        } else if (s == "NaN") {
          d = std::numeric_limits<double>::quiet_NaN();
        } else if (s == "Infinity" || s == "-Infinity") {
          d = s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        } else {
          return fail(place, "\"" + s + "\" is not a number or a missing value");
        }
      } else {
        return fail(place, "the value must be a number or a missing value");
      }
      made_item({});
      it->value.d = d;
      return true;
    }
    if (type == 'S' || type == 'I' || type == '#' || type == 'B') {
      int64_t i = 0;
      if (!value || !integer(*value, i)) return fail(place, "the value must be an integer");
      const bool fits = type == 'I' || (type == 'S' && i >= -32768 && i <= 32767) ||
                        (type == '#' && i >= std::numeric_limits<int32_t>::min() &&
                         i <= std::numeric_limits<int32_t>::max()) ||
                        (type == 'B' && i >= 0 && i <= 255);
      if (!fits) return fail(place, "the value " + std::to_string(i) + " does not fit type " + type);
      made_item({});
      if (type == 'S') it->value.s = static_cast<int16_t>(i);
      if (type == 'I') it->value.i = i;
      if (type == '#') it->value.n = static_cast<int32_t>(i);
      if (type == 'B') it->value.b = static_cast<uint8_t>(i);
      return true;
    }
    // Sublists: items, a ref, or no list at all.
    const int forms = int(o.contains("items")) + int(o.contains("ref")) + int(has_value);
    if (forms != 1) return fail(place, "a sublist has exactly one of items, ref and a null value");
    if (has_value) {
      if (!value->is_null() || o.contains("list")) return fail(place, "a sublist's value can only be null");
      made_item({});
      return true;
    }
    if (o.contains("ref")) {
      int64_t k = 0;
      if (o.contains("list")) return fail(place, "a ref has no list number");
      if (!integer(o["ref"], k) || k < 1) return fail(place, "ref must be a list number from 1");
      made_item({});
      refs.push_back({it, k, place});
      return true;
    }
    if (!o["items"].is_array()) return fail(place, "items must be an array");
    list_rec* r = make_list(nullptr);
    if (!r) throw std::bad_alloc();
    made.push_back(r->pub.id);
    if (o.contains("list")) {
      int64_t k = 0;
      if (!integer(o["list"], k) || k < 2)
        return fail(place, "list must be a number from 2 (1 is the outer list)");
      if (!numbered.emplace(k, r->pub.id).second)
        return fail(place, "list number " + std::to_string(k) + " is used twice");
    }
    made_item({});
    it->value.list = r->pub.id;
    sub_items = &o["items"];
    sub = r;
    return true;
  }

  // Fills the outer list (a new list) from the document; false with err.
  bool read(const json& doc, list_rec* outer, int64_t target_id) {
    if (!doc.is_object()) return fail("the entry", "it must be an object with \"items\"");
    for (auto& [key, v] : doc.items())
      if (key != "items") return fail("the entry", "unknown key \"" + key + "\"");
    if (!doc.contains("items") || !doc["items"].is_array())
      return fail("the entry", "it must be an object with \"items\" an array");
    numbered.emplace(1, target_id);
    struct frame {
      const json* items;
      list_rec* into;
      std::string place;
      int depth;
    };
    std::vector<frame> todo{{&doc["items"], outer, "items", 0}};
    while (!todo.empty()) {
      frame f = std::move(todo.back());
      todo.pop_back();
      size_t k = 0;
      for (const json& o : *f.items) {
        const std::string place = f.place + "[" + std::to_string(k++) + "]";
        const json* sub_items;
        list_rec* sub;
        if (!item(o, place, f.into, sub_items, sub)) return false;
        if (sub) {
          if (f.depth + 1 > kMaxDepth)
            return fail(place, "lists are nested deeper than " + std::to_string(kMaxDepth) + " levels");
          todo.push_back({sub_items, sub, place + ".items", f.depth + 1});
        }
      }
    }
    for (const pending_ref& r : refs) {
      auto f = numbered.find(r.k);
      if (f == numbered.end())
        return fail(r.place, "ref " + std::to_string(r.k) + " names no list of the entry");
      r.item->value.list = f->second;
    }
    return true;
  }
};

// The library's message without its "[json.exception.<kind>.<id>] " prefix;
// a parse error keeps its "parse error at line L, column C: ..." part.
std::string without_prefix(const json::exception& e) {
  std::string what = e.what();
  if (size_t p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
  return what;
}

// Follows the parser's events to name the place of the value it stopped at
// the way the reader names places ("items[2].items[0].value"), with the
// token it could not take.  Used only once a parse has failed.
class place_finder : public json::json_sax_t {
 public:
  std::string place;
  std::string token;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(json::number_integer_t) override { return scalar(); }
  bool number_unsigned(json::number_unsigned_t) override { return scalar(); }
  bool number_float(json::number_float_t, const json::string_t&) override { return scalar(); }
  bool string(json::string_t&) override { return scalar(); }
  bool binary(json::binary_t&) override { return scalar(); }
  bool start_object(size_t) override { return open(false); }
  bool start_array(size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(json::string_t& k) override {
    key_ = k;
    return true;
  }
  bool parse_error(size_t, const std::string& last_token,
                   const nlohmann::detail::exception&) override {
    place = here();
    token = last_token;
    return false;
  }

 private:
  struct level {
    bool array;
    size_t next;
    std::string place;
  };
  std::vector<level> levels_;
  std::string key_;

  std::string here() const {
    if (levels_.empty()) return "the entry";
    const level& l = levels_.back();
    const std::string sep = l.place.empty() ? "" : ".";
    return l.array ? l.place + "[" + std::to_string(l.next) + "]" : l.place + sep + key_;
  }
  bool scalar() {
    if (!levels_.empty() && levels_.back().array) ++levels_.back().next;
    return true;
  }
  bool open(bool array) {
    levels_.push_back({array, 0, levels_.empty() ? std::string() : here()});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return scalar();
  }
};

std::string out_of_range_place(std::string_view text, const std::string& source) {
  place_finder f;
  json::sax_parse(text.begin(), text.end(), &f);
  return source + ": " + f.place + ": the number " + f.token + " is out of range.";
}

}  // namespace

int32_t to_json(host_list* list, std::string& text, std::string& err) {
  list_rec* r = live(list);
  if (!r) {
    err = "the list does not exist";
    return SL_NO_LIST;
  }
  try {
    writer w;
    w.number.emplace(r->pub.id, w.next++);
    ojson doc = ojson::object();
    if (!w.items(r, doc["items"], 0)) {
      err = w.err;
      return SL_WRITE;
    }
    text = doc.dump(1) + "\n";
    return SL_OK;
  } catch (const nlohmann::json::type_error&) {
    err = "a name or text of the list is not valid UTF-8";
    return SL_WRITE;
  } catch (const std::bad_alloc&) {
    err = "not enough memory";
    return SL_NO_MEMORY;
  }
}

int32_t from_json(host_list* list, std::string_view text, const std::string& source,
                  std::string& err) {
  list_rec* target = live(list);
  if (!target) {
    err = "the list does not exist";
    return SL_NO_LIST;
  }
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::out_of_range&) {
    // A number beyond the range of a double: said with the item it stands in.
    err = out_of_range_place(text, source);
    return SL_MALFORMED;
  } catch (const json::exception& e) {
    err = source + ": " + without_prefix(e);
    return SL_MALFORMED;
  } catch (const std::bad_alloc&) {
    err = source + ": not enough memory to read the entry.";
    return SL_NO_MEMORY;
  }
  reader rd{source, {}, {}, {}, {}};
  list_rec* outer = nullptr;
  try {
    outer = make_list(nullptr);
    if (!outer) throw std::bad_alloc();
    rd.made.push_back(outer->pub.id);
    if (!rd.read(doc, outer, target->pub.id)) {
      err = rd.err;
      free_lists(rd.made);
      return SL_MALFORMED;
    }
  } catch (const std::bad_alloc&) {
    free_lists(rd.made);
    err = source + ": not enough memory to read the entry.";
    return SL_NO_MEMORY;
  } catch (const json::exception& e) {
    free_lists(rd.made);
    err = source + ": " + without_prefix(e);
    return SL_MALFORMED;
  }
  // Move the outer list's items into the target in place of its own.
  slclear(&target->pub, 0, nullptr);
  append_chain(target, outer->pub.first, outer->last, outer->pub.count);
  outer->pub.first = outer->last = outer->cache_item = nullptr;
  outer->pub.count = 0;
  free_lists({outer->pub.id});
  return SL_OK;
}

}  // namespace zok::lists
