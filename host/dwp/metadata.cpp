// Module metadata of the component runtime.
//
// The runtime knows each component module it can load from a description
// in JSON built into the library (zokrski.json beside this file):
//   module, id, file     the module's name, its 16-byte identifier (32 hex
//                        digits, bytes in order) and its file's name
//   identifiers,         the names of the identifiers and type-management
//   typeManagement       records the module exports
//   entries              the type description, in order: interfaces (kind
//                        11: name, id) and classes (kind 10: name, id,
//                        major, minor, majorId, minorId, classMethods (the
//                        class's own method names), interfaces (names of
//                        kind-11 entries; the first is the class's own),
//                        methods (one per slot: name, "in" (each an
//                        argument name, a text, or {name, kind} with kind
//                        "text", "integer" or "object"), "retval" (the
//                        kind of the result, true for a text, false for
//                        none; a text unless given)))
// A class entry's method descriptions are its own three, then one per slot;
// an interface's are AddRef and Release, then one per slot of the class.
//
// The descriptions are built once and live for the session; a load hands
// out a small metadata object over them, from an arena like the component
// references', so that a second release of one is refused.
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// With diagnostics the library's messages name the field they are about
// ("(/entries/3/major) type must be number"); the tag it adds to the
// library's namespace keeps these values apart from other files' JSON.
// GCC 12 warns falsely (-Warray-bounds) inside the library's object map
// when its diagnostics are on.
#define JSON_DIAGNOSTICS 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <nlohmann/json.hpp>

#include "arena.h"
#include "zok/log.h"
#include "dwp/internal.h"
#include "zok/dwp.h"
#include "test_hooks.h"

// The description, embedded byte for byte and NUL-terminated.
asm(".pushsection .rodata\n"
    ".globl zok_dwp_zokrski_json\n"
    ".hidden zok_dwp_zokrski_json\n"
    ".balign 16\n"
    "zok_dwp_zokrski_json:\n"
    ".incbin \"" ZOK_DWP_METADATA_FILE "\"\n"
    ".byte 0\n"
    ".popsection\n");
extern "C" const char zok_dwp_zokrski_json[];

namespace zok::dwp {

namespace {

using json = nlohmann::json;

struct module_store {
  std::deque<std::string> strings;  // every text a description points to
  std::deque<std::vector<dwp_arg_desc>> args;
  std::deque<std::vector<dwp_method_desc>> methods;
  std::deque<std::vector<dwp_iface_desc>> iface_arrays;
  std::deque<dwp_iface_desc> ifaces;
  std::deque<dwp_class_entry> classes;
  std::vector<dwp_type_entry> entries;           // as described
  std::vector<dwp_type_entry> entries_no_class;  // without class entries (tests)
  dwp_type_desc types{};
  dwp_type_desc types_no_class{};
  std::vector<const char*> identifiers;
  std::vector<const char*> type_management;
  zok_dwp_module_desc desc{};

  const char* keep(const std::string& s) { return strings.emplace_back(s).c_str(); }
};

bool parse_id(const json& j, uint8_t out[16]) {
  if (!j.is_string()) return false;
  const std::string s = j.get<std::string>();
  if (s.size() != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = s[static_cast<size_t>(2 * i + k)];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else
        return false;
    }
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

int32_t arg_kind(const std::string& k) {
  if (k == "text") return DWP_ARG_TEXT;
  if (k == "integer") return DWP_ARG_INTEGER;
  if (k == "object") return DWP_ARG_OBJECT;
  throw std::runtime_error("unknown argument kind " + k);
}

dwp_method_desc method_of(module_store& m, const json& j) {
  dwp_method_desc d{};
  if (j.is_string()) {
    d.name = m.keep(j.get<std::string>());
    return d;
  }
  d.name = m.keep(j.at("name").get<std::string>());
  std::vector<dwp_arg_desc>& args = m.args.emplace_back();
  for (const json& a : j.value("in", json::array())) {
    dwp_arg_desc ad{};
    if (a.is_string()) {
      ad.name = m.keep(a.get<std::string>());
      ad.kind = DWP_ARG_TEXT;
    } else {
      ad.name = m.keep(a.at("name").get<std::string>());
      ad.kind = arg_kind(a.value("kind", std::string("text")));
    }
    args.push_back(ad);
  }
  d.args = args.empty() ? nullptr : args.data();
  d.arg_count = static_cast<int32_t>(args.size());
  const json retval = j.value("retval", json(true));
  if (retval.is_boolean())
    d.retval = retval.get<bool>() ? DWP_ARG_TEXT : 0;
  else
    d.retval = arg_kind(retval.get<std::string>());
  return d;
}

std::vector<dwp_method_desc>& method_array(module_store& m) { return m.methods.emplace_back(); }

// Builds the store from the text; throws on a description that does not
// follow the form.
void build(module_store& m, const char* text) {
  const json doc = json::parse(text);
  m.desc.name = m.keep(doc.at("module").get<std::string>());
  m.desc.file = m.keep(doc.at("file").get<std::string>());
  if (!parse_id(doc.at("id"), m.desc.id)) throw std::runtime_error("bad module id");
  for (const json& n : doc.at("identifiers")) m.identifiers.push_back(m.keep(n.get<std::string>()));
  for (const json& n : doc.at("typeManagement")) m.type_management.push_back(m.keep(n.get<std::string>()));
  m.desc.identifiers = m.identifiers.data();
  m.desc.identifier_count = static_cast<int32_t>(m.identifiers.size());
  m.desc.type_management = m.type_management.data();
  m.desc.type_management_count = static_cast<int32_t>(m.type_management.size());

  // Interfaces first: classes name them.
  const json& entries = doc.at("entries");
  for (const json& e : entries) {
    if (e.at("kind").get<int>() != DWP_TYPE_INTERFACE) continue;
    dwp_iface_desc& d = m.ifaces.emplace_back();
    d.name = m.keep(e.at("name").get<std::string>());
    if (!parse_id(e.at("id"), d.id)) throw std::runtime_error("bad interface id");
  }
  auto iface_named = [&](const std::string& name) -> dwp_iface_desc& {
    for (dwp_iface_desc& d : m.ifaces)
      if (name == d.name) return d;
    throw std::runtime_error("no interface " + name);
  };

  auto next_iface = m.ifaces.begin();
  for (const json& e : entries) {
    const int kind = e.at("kind").get<int>();
    if (kind == DWP_TYPE_INTERFACE) {
      m.entries.push_back({kind, 0, &*next_iface++});
      continue;
    }
    if (kind != DWP_TYPE_CLASS) throw std::runtime_error("unknown entry kind");
    dwp_class_entry& c = m.classes.emplace_back();
    c.name = m.keep(e.at("name").get<std::string>());
    if (!parse_id(e.at("id"), c.id)) throw std::runtime_error("bad class id");
    c.major = e.at("major").get<int32_t>();
    c.minor = e.at("minor").get<int32_t>();
    c.major_id = m.keep(e.at("majorId").get<std::string>());
    c.minor_id = m.keep(e.at("minorId").get<std::string>());
    std::vector<dwp_method_desc> slots;
    for (const json& j : e.at("methods")) slots.push_back(method_of(m, j));
    std::vector<dwp_method_desc>& own = method_array(m);
    for (const json& j : e.at("classMethods")) own.push_back(method_of(m, j));
    own.insert(own.end(), slots.begin(), slots.end());
    c.methods = own.data();
    c.method_count = static_cast<int32_t>(own.size());
    std::vector<dwp_iface_desc>& list = m.iface_arrays.emplace_back();
    for (const json& n : e.at("interfaces")) {
      dwp_iface_desc& d = iface_named(n.get<std::string>());
      std::vector<dwp_method_desc>& im = method_array(m);
      im.push_back(method_of(m, json("AddRef")));
      im.push_back(method_of(m, json("Release")));
      im.insert(im.end(), slots.begin(), slots.end());
      d.methods = im.data();
      d.method_count = static_cast<int32_t>(im.size());
      list.push_back(d);
    }
    c.ifaces = list.empty() ? nullptr : list.data();
    c.iface_count = static_cast<int32_t>(list.size());
    m.entries.push_back({kind, 0, &c});
  }
  if (m.entries.size() > UINT16_MAX) throw std::runtime_error("too many entries");
  for (const dwp_type_entry& t : m.entries)
    if (t.kind != DWP_TYPE_CLASS) m.entries_no_class.push_back(t);
  m.types.count = static_cast<uint16_t>(m.entries.size());
  m.types.entries = m.entries.data();
  m.types_no_class.count = static_cast<uint16_t>(m.entries_no_class.size());
  m.types_no_class.entries = m.entries_no_class.data();
  m.desc.types = &m.types;
}

// Builds the store, or says in err, naming the description and the field,
// why the text does not follow the form.
bool build_checked(module_store& m, const char* text, std::string& err) {
  try {
    build(m, text);
    return true;
  } catch (const json::exception& e) {
    std::string what = e.what();
    if (size_t p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
    err = "the component description zokrski.json: " + what;
  } catch (const std::exception& e) {
    err = std::string("the component description zokrski.json: ") + e.what();
  }
  return false;
}

// The session's store; null when the description could not be read (no
// module can then be found), which the log says once.
module_store* store() {
  static module_store* s = [] {
    auto* m = new module_store;  // never destroyed: descriptions live for the session
    std::string err;
    if (build_checked(*m, zok_dwp_zokrski_json, err)) return m;
    delete m;
    xpslog("%1z%s.", err.c_str());
    return static_cast<module_store*>(nullptr);
  }();
  return s;
}

std::atomic<int32_t> drop{0};

retired_arena<dwp_metadata>& objects() {
  static auto* a = new retired_arena<dwp_metadata>;
  return *a;
}

int32_t release(dwp_metadata* metadata, dwp_context*) {
  return objects().give_back(metadata) ? 0 : static_cast<int32_t>(DWP_NOT_LIVE);
}

}  // namespace

std::string metadata_problem(const char* text) {
  module_store m;
  std::string err;
  build_checked(m, text, err);
  return err;
}

int32_t load_metadata(dwp_context*, const uint8_t* id, dwp_metadata** out) {
  if (!out) return static_cast<int32_t>(QK_INVALID);
  *out = nullptr;
  const int32_t mode = drop.load(std::memory_order_relaxed);
  module_store* m = store();
  if (!id || !m || mode == 2 || std::memcmp(id, m->desc.id, 16) != 0)
    return static_cast<int32_t>(DWP_NO_METADATA);
  dwp_metadata* md = objects().take();
  if (!md) return static_cast<int32_t>(DWP_NO_MEMORY);
  md->release = release;
  md->types = mode == 1 ? m->types_no_class : m->types;
  *out = md;
  return 0;
}

}  // namespace zok::dwp

const zok_dwp_module_desc* zok_dwp_module_metadata(const char* file) {
  zok::dwp::module_store* m = zok::dwp::store();
  return m && file && std::strcmp(file, m->desc.file) == 0 ? &m->desc : nullptr;
}

void zok_dwp_metadata_drop(int32_t what) { zok::dwp::drop.store(what, std::memory_order_relaxed); }

int64_t zok_dwp_metadata_live(void) { return zok::dwp::objects().live_count(); }

#pragma GCC diagnostic pop
