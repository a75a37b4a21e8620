// zok call [METHOD [NAME=VALUE]... [--remote] [--threads T --repeat N]]
//          [--logger NAME=LEVEL]... | zok call --list
//
// The first form loads the module zokrsk through the component runtime
// (entry, class object), makes one instance of its class and deletes it,
// releases the class object and ends the class data.  Without a method it
// prints each step's status; with one it calls the method of the instance
// between New and Delete, as a client would: through the interface method
// table with an interface object, or with --remote through the runtime's
// remote-call layer with a request (SetParent, which has neither, through
// the local-stub table), and prints the method's status and result.  Traces
// of the loggers given a level go to the log.
#include "cli/call.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "zok/dwp.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "zok/task.h"
#include "text.h"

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
  const std::string v = zok::upper(word.substr(eq + 1));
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

// Prints a step's status (quiet: only a failure); false (with an error
// line) when it failed.
bool step(const char* name, int32_t status, bool quiet = false) {
  if (status != 0) {
    std::fprintf(stderr, "zok call: %s failed with status %s\n", name, status_text(status).c_str());
    return false;
  }
  if (!quiet) std::printf("%s: 0\n", name);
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

// ---- one method call ------------------------------------------------------------

// A method named on the command line, with its in-arguments' cells.
struct method_call {
  int32_t slot = -1;
  const dwp_method_desc* desc = nullptr;
  std::vector<uint64_t> cells;
  std::vector<std::u32string> texts;  // what the text cells point to
};

const char* kind_word(int32_t kind) {
  switch (kind) {
    case DWP_ARG_TEXT: return "TEXT";
    case DWP_ARG_INTEGER: return "INTEGER";
    default: return "ADDRESS";
  }
}

std::string usage_of(const dwp_method_desc& m) {
  std::string u = m.name;
  if (m.arg_count == 0) return u + " takes no arguments";
  u += " takes";
  for (int32_t a = 0; a < m.arg_count; ++a)
    u += std::string(" ") + m.args[a].name + "=" + kind_word(m.args[a].kind);
  return u;
}

// Session text (UTF-8) as 4-byte characters; false when it is not UTF-8.
bool widen(const std::string& text, std::u32string& out) {
  host_gcb* gcb = zok_gcb();
  qk_transcoder* tc = gcb && gcb->charset ? gcb->charset->transcoder : nullptr;
  if (!tc) return false;
  out.assign(text.size() + 1, U'\0');
  uint64_t produced = 0;
  auto convert = reinterpret_cast<qk_tc_convert_fn>(tc->methods[QK_TC_CONVERT - 1]);
  if (convert(tc, text.data(), text.size(), out.data(), out.size() * sizeof(char32_t), &produced,
              0) != 0)
    return false;
  out.resize(produced / sizeof(char32_t));
  return true;
}

// A whole decimal integer (an address also in hexadecimal after "0x").
bool integer(const std::string& v, bool address, int64_t& out) {
  const char* b = v.data();
  const char* e = b + v.size();
  if (address && v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    uint64_t u = 0;
    auto r = std::from_chars(b + 2, e, u, 16);
    out = static_cast<int64_t>(u);
    return r.ec == std::errc() && r.ptr == e;
  }
  auto r = std::from_chars(b, e, out);
  return !v.empty() && r.ec == std::errc() && r.ptr == e;
}

// Finds the method and reads its arguments: an empty text, or the message of
// a usage error.
std::string prepare(const call_command& cmd, method_call& call) {
  const zok_dwp_module_desc* desc = zok_dwp_module_metadata(kModule);
  const dwp_class_entry* entry = desc ? class_entry(desc) : nullptr;
  if (!entry) return std::string("the component runtime has no metadata of ") + kModule;
  for (int32_t slot = 0; slot + 3 < entry->method_count; ++slot)
    if (cmd.method == entry->methods[slot + 3].name) {
      call.slot = slot;
      call.desc = &entry->methods[slot + 3];
    }
  if (!call.desc)
    return "the class Risk has no method " + cmd.method + " (zok call --list shows them)";
  const dwp_method_desc& m = *call.desc;
  const std::string usage = usage_of(m);
  if (cmd.remote && call.slot == 0) return m.name + std::string(" cannot be called remotely");
  call.cells.assign(static_cast<size_t>(m.arg_count) + 1, 0);
  call.texts.reserve(static_cast<size_t>(m.arg_count));
  std::vector<bool> given(static_cast<size_t>(m.arg_count), false);
  for (const std::string& w : cmd.words) {
    const size_t eq = w.find('=');
    const std::string name = w.substr(0, eq);
    int32_t a = 0;
    while (a < m.arg_count && name != m.args[a].name) ++a;
    if (eq == std::string::npos || a == m.arg_count)
      return "unknown argument " + w + ": " + usage;
    if (given[static_cast<size_t>(a)]) return "argument " + name + " given twice: " + usage;
    given[static_cast<size_t>(a)] = true;
    const std::string value = w.substr(eq + 1);
    uint64_t& cell = call.cells[static_cast<size_t>(a)];
    if (m.args[a].kind == DWP_ARG_TEXT) {
      std::u32string& t = call.texts.emplace_back();
      if (!widen(value, t)) return name + " is not UTF-8 text: " + usage;
      cell = reinterpret_cast<uint64_t>(t.c_str());
    } else {
      int64_t n = 0;
      const bool address = m.args[a].kind == DWP_ARG_OBJECT;
      if (!integer(value, address, n))
        return name + " must be " + (address ? "an address" : "an integer") + ", not \"" + value +
               "\": " + usage;
      cell = static_cast<uint64_t>(n);
    }
  }
  for (int32_t a = 0; a < m.arg_count; ++a)
    if (!given[static_cast<size_t>(a)])
      return std::string("missing ") + m.args[a].name + ": " + usage;
  return {};
}

// What the calls on the instance ended with: the first status other than 0
// (with its result), else 0.
struct outcome {
  std::atomic<int32_t> failures{0};  // set-up failures on a thread
  std::mutex lock;
  bool have = false;
  int32_t status = 0;
  uint64_t retval = 0;

  void record(int32_t s, uint64_t r) {
    std::lock_guard<std::mutex> g(lock);
    if (!have || (status == 0 && s != 0)) {
      have = true;
      status = s;
      retval = r;
    }
  }
};

// One thread's calls, each with its own result cell.
void calls(const call_command& cmd, const method_call& call, dwp_comp_ref* ref,
           dwp_iface_object* iface, outcome& out) {
  dwp_context context;
  if (zok_dwp_context(&context) != 0) {
    ++out.failures;
    return;
  }
  const int32_t count = call.desc->arg_count;
  const uint64_t* in = call.cells.data();
  for (int i = 0; i < cmd.repeat; ++i) {
    uint64_t result = 0;
    uint64_t* retval = call.desc->retval ? &result : nullptr;
    int32_t status;
    if (cmd.remote) {
      dwp_remote_request request{};
      request.ref = ref;
      request.method = static_cast<uint16_t>(call.slot + 2);
      for (int32_t a = 0; a < count; ++a) request.cells[a] = in[a];
      request.cells[count] = reinterpret_cast<uint64_t>(retval);
      status = zok_dwp_remote_call(&request, &context);
      if (status == 0) status = request.status;
    } else if (iface) {
      status = zok_dwp_iface_call(iface, &context, call.slot, in, count, retval);
    } else {
      status = zok_dwp_local_call(ref, &context, call.slot, in, count, retval);
    }
    out.record(status, result);
  }
  context.terminate(&context);
}

// The calls of the command on the instance: T threads of N calls each.
bool call_method(const call_command& cmd, const method_call& call, dwp_context& context,
                 dwp_comp_ref* ref) {
  dwp_iface_object* iface = nullptr;
  if (!cmd.remote && call.slot > 0) {
    iface = zok_dwp_iface_new(ref);
    if (!iface) {
      std::fprintf(stderr, "zok call: no interface object: not enough memory\n");
      return false;
    }
  }
  outcome out;
  bool started = true;
  if (cmd.threads == 1) {
    calls(cmd, call, ref, iface, out);
  } else {
    // A thread the system will not start ends the starting; the threads
    // that did start make their calls, which are counted, and are joined.
    // They begin their calls together once the starting has ended: the
    // calls are made at once, and under a limit on the user's threads the
    // threads started are as many as the limit allows, never more because
    // an early one had already finished and made room.
    std::vector<std::thread> threads;
    std::shared_mutex gate;
    std::unique_lock<std::shared_mutex> starting(gate);
    try {
      for (int t = 0; t < cmd.threads; ++t)
        threads.emplace_back([&] {
          { std::shared_lock<std::shared_mutex> wait(gate); }
          calls(cmd, call, ref, iface, out);
        });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zok call: cannot start thread %zu of %d: %s\n", threads.size() + 1,
                   cmd.threads, e.what());
      started = false;
    }
    starting.unlock();
    for (std::thread& t : threads) t.join();
  }
  if (iface) {
    // The client's hold ends through the interface's Release, which frees
    // the object at the last count.
    const auto* head = static_cast<const dwp_class_object_head*>(ref->class_object);
    typedef int32_t (*release_fn)(dwp_iface_object*, dwp_context*, int32_t*);
    auto release = reinterpret_cast<release_fn>(head->ifaces[0].methods[1]);
    release(iface, &context, nullptr);
  }
  if (out.failures > 0 || (!out.have && started)) {
    std::fprintf(stderr, "zok call: no call context for the calls\n");
    return false;
  }
  if (!out.have) return false;  // no thread started: said above
  std::printf("Risk::%s status=%d", call.desc->name, out.status);
  if (call.desc->retval) {
    if (out.retval)
      std::printf(" retval=0x%llx", static_cast<unsigned long long>(out.retval));
    else
      std::printf(" retval=null");
  }
  std::printf("\n");
  if (cmd.remote && context.runtime && context.runtime->stats) {
    const dwp_call_stats& s = *context.runtime->stats;
    std::printf("remote calls=%lld elapsed=%.3f s\n", static_cast<long long>(s.calls), s.elapsed);
  }
  return started && out.status == 0;
}

// One life of the class: every step until the first that fails, with the
// method's calls after New when one is named.
bool run(const call_command& cmd, zok_dwp_class* c, const method_call* call) {
  const bool quiet = call != nullptr;
  if (!step("entry", zok_dwp_class_entry(c), quiet)) return false;
  if (!step("InitClassObject", zok_dwp_class_init(c), quiet)) return false;
  dwp_context context;
  if (const int32_t rc = zok_dwp_context(&context); rc != 0) {
    std::fprintf(stderr, "zok call: no call context: status %s\n", status_text(rc).c_str());
    return false;
  }
  auto* methods = static_cast<dwp_class_object_head*>(c->class_object)->methods;
  dwp_comp_ref* ref = nullptr;
  bool ok = step("New", methods->new_instance(c->class_object, &context, &ref), quiet);
  bool called = true;
  if (ok && call) called = call_method(cmd, *call, context, ref);
  ok = ok && step("Delete", methods->delete_instance(c->class_object, &context, ref), quiet);
  context.terminate(&context);
  if (!ok) return false;
  return step("Release", zok_dwp_class_release(c), quiet) &&
         step("TermClassData", zok_dwp_class_term(c), quiet) && called;
}

}  // namespace

std::unique_ptr<call_command> add_call_command(CLI::App& app) {
  auto cmd = std::make_unique<call_command>();
  cmd->app = app.add_subcommand(
      "call", "Load the risk component server, run its class once and call a method of an instance");
  cmd->app->add_option("--logger", cmd->loggers,
                       "Set a logger's own level: NAME=LEVEL, 0 to 6 or OFF, TRACE, DEBUG, INFO, "
                       "WARN, ERROR, FATAL (repeatable)")
      ->allow_extra_args(false);  // one value each: the method's arguments may follow
  cmd->app->add_flag("--list", cmd->list,
                     "List the module's identifiers, type-management records and methods");
  cmd->app->add_option("method", cmd->method, "A method of the class Risk to call on an instance");
  cmd->app->add_option("arguments", cmd->words,
                       "The method's in-arguments: NAME=VALUE, each once, in any order");
  cmd->app->add_flag("--remote", cmd->remote,
                     "Call through the runtime's remote-call layer with a request");
  const CLI::Range positive(1, std::numeric_limits<int>::max());
  cmd->app->add_option("--threads", cmd->threads, "Call from T threads at once (default 1)")
      ->check(positive);
  cmd->app->add_option("--repeat", cmd->repeat, "Make N calls on each thread (default 1)")
      ->check(positive);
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
  method_call call;
  if (!cmd.method.empty()) {
    if (cmd.list) {
      std::fprintf(stderr, "zok: call --list takes no method\n");
      return 2;
    }
    if (const std::string err = prepare(cmd, call); !err.empty()) {
      std::fprintf(stderr, "zok call: %s\n", err.c_str());
      return 2;
    }
  } else if (!cmd.words.empty() || cmd.remote || cmd.threads != 1 || cmd.repeat != 1) {
    std::fprintf(stderr, "zok: call: arguments, --remote, --threads and --repeat need a method\n");
    return 2;
  }
  char err[512];
  zok_dwp_class* c = zok_dwp_class_new(kModule, err, sizeof err);
  if (!c) {
    std::fprintf(stderr, "zok call: %s\n", err);
    return 1;
  }
  const bool ok = cmd.list ? list(c) == 0 : run(cmd, c, cmd.method.empty() ? nullptr : &call);
  zok_dwp_class_free(c);
  std::fflush(stdout);
  zok_tasks_end();  // task-end routines may lie in the module
  zok_dwp_unload_modules();
  return ok ? 0 : 1;
}

}  // namespace zok_cli
