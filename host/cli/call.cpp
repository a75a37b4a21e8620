// zok call [--logger NAME=LEVEL]... | zok call --list
//
// The first form loads the module zokrsk through the component runtime
// (entry, class object), makes one instance of its class and deletes it,
// releases the class object and ends the class data, printing each step's
// status.  Traces of the loggers given a level go to the log.
#include "cli/call.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "zok/dwp.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace zok_cli {

namespace {

constexpr const char* kModule = "zokrsk";

// A type-management record as the module exports it: a name text followed
// by the identifier of that name.
struct type_management {
  const char* name;
  uint8_t id[16];
};

std::string hex(const uint8_t* bytes) {
  std::string out;
  char b[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += b;
  }
  return out;
}

// NAME=LEVEL with a level from 0 (none of its own) to 6, or a level's name.
bool parse_logger(const std::string& word, std::string& name, int32_t& level) {
  const size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) return false;
  name = word.substr(0, eq);
  std::string v = word.substr(eq + 1);
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const names[] = {"OFF", "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  for (int32_t i = 0; i <= 6; ++i) {
    if (v == names[i] || v == std::to_string(i)) {
      level = i;
      return true;
    }
  }
  return false;
}

std::string status_text(int32_t status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(status));
  std::string out = buf;
  const char* text = nullptr;
  int len = 0;
  if (wkread(XP_STATUS_GROUP, static_cast<int>(status & 0xFFFF), &text, &len) == 0)
    out += ": " + std::string(text, static_cast<size_t>(len));
  return out;
}

// Prints a step's status; false (with an error line) when it failed.
bool step(const char* name, int32_t status) {
  if (status != 0) {
    std::fprintf(stderr, "zok call: %s failed with status %s\n", name, status_text(status).c_str());
    return false;
  }
  std::printf("%s: 0\n", name);
  return true;
}

const dwp_class_entry* class_entry(const zok_dwp_module_desc* desc) {
  for (uint16_t i = 0; i < desc->types->count; ++i)
    if (desc->types->entries[i].kind == DWP_TYPE_CLASS)
      return static_cast<const dwp_class_entry*>(desc->types->entries[i].data);
  return nullptr;
}

const char* kind_name(int32_t kind) {
  switch (kind) {
    case DWP_ARG_TEXT: return "text";
    case DWP_ARG_INTEGER: return "integer";
    case DWP_ARG_OBJECT: return "object";
    default: return "?";
  }
}

int list(zok_dwp_class* c) {
  const zok_dwp_module_desc* desc = zok_dwp_module_metadata(kModule);
  const dwp_class_entry* entry = desc ? class_entry(desc) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "zok call: the component runtime has no metadata of %s\n", kModule);
    return 1;
  }
  std::printf("module %s %s (%s)\n", desc->name, hex(desc->id).c_str(), kModule);
  std::printf("identifiers:\n");
  for (int32_t i = 0; i < desc->identifier_count; ++i) {
    const char* name = desc->identifiers[i];
    const auto* id = static_cast<const uint8_t*>(zok_dwp_class_symbol(c, name));
    if (!id) {
      std::fprintf(stderr, "zok call: %s does not export %s\n", kModule, name);
      return 1;
    }
    std::printf("  %-24s %s\n", name, hex(id).c_str());
  }
  std::printf("type management:\n");
  for (int32_t i = 0; i < desc->type_management_count; ++i) {
    const char* name = desc->type_management[i];
    const auto* tm = static_cast<const type_management*>(zok_dwp_class_symbol(c, name));
    if (!tm || !tm->name) {
      std::fprintf(stderr, "zok call: %s does not export %s\n", kModule, name);
      return 1;
    }
    std::printf("  %-24s %-22s %s\n", name, ("\"" + std::string(tm->name) + "\"").c_str(),
                hex(tm->id).c_str());
  }
  // A class entry's own three method descriptions come before the slots.
  std::printf("methods of class %s:\n", entry->name);
  for (int32_t slot = 0; slot + 3 < entry->method_count; ++slot) {
    const dwp_method_desc& m = entry->methods[slot + 3];
    std::string args;
    for (int32_t a = 0; a < m.arg_count; ++a) {
      if (a) args += ", ";
      args += std::string(kind_name(m.args[a].kind)) + " " + m.args[a].name;
    }
    std::printf("  %2d %s(%s)\n", slot, m.name, args.c_str());
  }
  return 0;
}

// One life of the class: every step until the first that fails.
bool run(zok_dwp_class* c) {
  if (!step("entry", zok_dwp_class_entry(c))) return false;
  if (!step("InitClassObject", zok_dwp_class_init(c))) return false;
  dwp_context context;
  if (const int32_t rc = zok_dwp_context(&context); rc != 0) {
    std::fprintf(stderr, "zok call: no call context: status %s\n", status_text(rc).c_str());
    return false;
  }
  auto* methods = static_cast<dwp_class_object_head*>(c->class_object)->methods;
  dwp_comp_ref* ref = nullptr;
  bool ok = step("New", methods->new_instance(c->class_object, &context, &ref)) &&
            step("Delete", methods->delete_instance(c->class_object, &context, ref));
  context.terminate(&context);
  if (!ok) return false;
  return step("Release", zok_dwp_class_release(c)) && step("TermClassData", zok_dwp_class_term(c));
}

}  // namespace

std::unique_ptr<call_command> add_call_command(CLI::App& app) {
  auto cmd = std::make_unique<call_command>();
  cmd->app = app.add_subcommand("call", "Load the risk component server and run its class once");
  cmd->app->add_option("--logger", cmd->loggers,
                       "Set a logger's own level: NAME=LEVEL, 0 to 6 or OFF, TRACE, DEBUG, INFO, "
                       "WARN, ERROR, FATAL (repeatable)");
  cmd->app->add_flag("--list", cmd->list,
                     "List the module's identifiers, type-management records and methods");
  return cmd;
}

int run_call_command(const call_command& cmd) {
  for (const std::string& word : cmd.loggers) {
    std::string name;
    int32_t level = 0;
    if (!parse_logger(word, name, level)) {
      std::fprintf(stderr, "zok: --logger %s: expected NAME=LEVEL with a level from 0 to 6\n",
                   word.c_str());
      return 2;
    }
    zok_logger_set_level(name.c_str(), level);
  }
  char err[512];
  zok_dwp_class* c = zok_dwp_class_new(kModule, err, sizeof err);
  if (!c) {
    std::fprintf(stderr, "zok call: %s\n", err);
    return 1;
  }
  const bool ok = cmd.list ? list(c) == 0 : run(c);
  zok_dwp_class_free(c);
  std::fflush(stdout);
  zok_tasks_end();  // task-end routines may lie in the module
  zok_dwp_unload_modules();
  return ok ? 0 : 1;
}

}  // namespace zok_cli
