// zok view LIB.MEMBER [--lib NAME=DIR]... [--option NAME=VALUE]... [--label TEXT]
//          [--simpart NAME] [--pick NAME=VALNO]... [--do WORD[:VARIABLE[:VALUE]]]...
//          [--out DIR] [--dump DIR]
//
// Loads the results graph class, makes an instance (init), opens the data set
// with the label (method 3); when the open succeeded starts the display frame
// (method 8) and the selector (method 5, share 0); then, in the order given,
// has the selector write each pick into BYSELECT or CCSELECT and sends each
// command through the update method (6), the display frame redrawing after
// each; finally ends the frames (9), closes (10) and ends the instance (term).
// Every method call is printed; --dump writes the calls, the state list tree
// after the start and after each command, the frames and what was left at the
// end; --out writes a page headed by the window's label with, for each step,
// the group drawn, the simulation part, the titles and the drawing.  With
// --simpart, for a SIMTIME view only (the other views have no choice of
// part), the display's choice of simulation part (DISPLAY item SIMPART) is
// written into the tree before the open, so that every drawing is of that
// part.  An internal error in the log makes the session fail.
#include "cli/view.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/control.h"
#include "data/library.h"
#include "lists/internal.h"
#include "plv/internal.h"
#include "text.h"
#include "zok/dataset.h"
#include "zok/frame.h"
#include "zok/host.h"
#include "zok/list.h"
#include "zok/log.h"
#include "zok/object.h"
#include "zok/task.h"

namespace zok_cli {

namespace {

using json = nlohmann::ordered_json;
using zok::plv::xml_escape;

constexpr const char* kModule = "zokriskg";
const char* const kMethods[] = {"init",     "term",         "debug",   "open",
                                "error",    "selector",     "update",  "selector_end",
                                "display",  "display_end",  "close",   "getlist"};
enum slot : int32_t {
  OPEN = 3, SELECTOR = 5, UPDATE = 6, DISPLAY = 8, DISPLAY_END = 9, CLOSE = 10, GETLIST = 11
};

struct command_word {
  std::string word;
  int32_t variable = 0, value = 0;
};

bool parse_int(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= lo && out <= hi;
}

bool parse_command(const std::string& text, command_word& c, std::string& why) {
  const size_t a = text.find(':');
  c.word = text.substr(0, a);
  if (c.word.empty()) {
    why = "expected WORD[:VARIABLE[:VALUE]]";
    return false;
  }
  if (a == std::string::npos) return true;
  const size_t b = text.find(':', a + 1);
  int64_t v = 0;
  if (!parse_int(text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1),
                 INT32_MIN, INT32_MAX, v)) {
    why = "the variable number is not a whole number";
    return false;
  }
  c.variable = static_cast<int32_t>(v);
  if (b == std::string::npos) return true;
  if (!parse_int(text.substr(b + 1), INT32_MIN, INT32_MAX, v)) {
    why = "the value number is not a whole number";
    return false;
  }
  c.value = static_cast<int32_t>(v);
  return true;
}

zok_method_arg number(double v) {
  zok_method_arg a{};
  a.type = HOST_ARG_NUMBER;
  a.number = v;
  return a;
}
zok_method_arg text(const std::string& t) {
  zok_method_arg a{};
  a.type = HOST_ARG_TEXT;
  a.text = t.data();
  a.length = static_cast<int32_t>(t.size());
  return a;
}
zok_method_arg integer(int32_t v) {
  zok_method_arg a{};
  a.type = HOST_ARG_INTEGER;
  a.integer = v;
  return a;
}

// Whole numbers are shown without a fraction.
json number_json(double v) {
  if (v == static_cast<double>(static_cast<int64_t>(v)) && v > -9.0e15 && v < 9.0e15)
    return static_cast<int64_t>(v);
  return v;
}

json arg_json(const zok_method_arg& a) {
  switch (a.type) {
    case HOST_ARG_TEXT: return std::string(a.text, static_cast<size_t>(a.length));
    case HOST_ARG_INTEGER: return a.integer;
    default: return number_json(a.number);
  }
}

std::string shown(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// One session of the viewer: the calls it makes and what it writes.
class session {
 public:
  explicit session(const view_command& cmd) : cmd_(cmd) {}

  int run();

 private:
  // Calls a method and reports it; false when the host refused the call.
  bool call(int32_t slot, std::vector<zok_method_arg> args, zok_method_result& r);
  void report(const char* method, int32_t slot, const std::vector<zok_method_arg>& args,
              int32_t host_rc, const zok_method_result& r);
  int64_t tree_id();
  int64_t dump_tree(size_t k);
  void step(const std::string& name);
  bool write_file(const std::string& path, const std::string& text);
  void finish_dumps(int64_t first_task, int64_t lists_before);

  const view_command& cmd_;
  int64_t class_ = 0, object_ = 0;
  std::string calls_;
  std::string page_;
  bool failed_ = false;
  int64_t display_ = 0;
  int64_t tree_ = 0;          // the state list tree, as the last getlist gave it
  std::string heading_;       // the window's label, as the first drawing found it
};

bool session::write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();  // a full disk may show only as the buffer is written out
  if (!f) {
    std::fprintf(stderr, "zok view: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    failed_ = true;
    return false;
  }
  return true;
}

void session::report(const char* method, int32_t slot, const std::vector<zok_method_arg>& args,
                     int32_t host_rc, const zok_method_result& r) {
  json a = json::array();
  for (const zok_method_arg& x : args) a.push_back(arg_json(x));
  std::string line = std::string(method) + "(";
  for (size_t k = 0; k < a.size(); ++k) line += (k ? ", " : "") + shown(a[k]);
  line += "):";
  json rec;
  rec["method"] = method;
  rec["slot"] = slot;
  rec["arguments"] = a;
  if (host_rc != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(host_rc));
    line += std::string(" refused by the host (") + buf + ")";
    rec["refused"] = buf;
  } else {
    line += " rc " + std::to_string(r.rc);
    rec["rc"] = r.rc;
    const json status = r.status_set ? number_json(r.status) : json(nullptr);
    const json text = r.text_set ? json(std::string(r.text, static_cast<size_t>(r.text_length))) : json(nullptr);
    const json result = r.result_set ? number_json(r.result) : json(nullptr);
    line += ", status " + (r.status_set ? shown(status) : std::string("-"));
    line += ", text " + (r.text_set ? shown(text) : std::string("-"));
    if (r.result_set) line += ", result " + shown(result);
    rec["status"] = status;
    rec["text"] = text;
    rec["result"] = result;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  calls_ += shown(rec) + "\n";
}

bool session::call(int32_t slot, std::vector<zok_method_arg> args, zok_method_result& r) {
  r = zok_method_result{};
  const int32_t rc =
      zok_object_call(object_, slot, args.data(), static_cast<int32_t>(args.size()), &r);
  report(kMethods[slot], slot, args, rc, r);
  if (rc != 0) failed_ = true;
  return rc == 0;
}

int64_t session::tree_id() {
  zok_method_result r;
  if (!call(GETLIST, {number(0)}, r) || !r.result_set) return 0;
  return static_cast<int64_t>(r.result);
}

int64_t session::dump_tree(size_t k) {
  const int64_t id = tree_ = tree_id();
  if (cmd_.dump_dir.empty()) return id;
  std::string text = "null", err;
  if (host_list* l = slistp(id, nullptr)) {
    if (zok::lists::to_json(l, text, err) != SL_OK) text = "null";
  }
  write_file(cmd_.dump_dir + "/tree-" + std::to_string(k) + ".json", text + "\n");
  return id;
}

// A text item of a list of the state tree (of the root for list ""),
// trimmed; empty when absent.
std::string tree_text(int64_t tree, const char* list, const char* name) {
  host_list* root = slistp(tree, nullptr);
  int64_t id = 0;
  host_list* l = !*list ? root
                 : root && slgnl(root, list, static_cast<int32_t>(std::strlen(list)), 1, 1, &id) == SL_OK
                     ? slistp(id, nullptr)
                     : nullptr;
  const char* t = nullptr;
  int32_t n = 0;
  if (!l || slgnc(l, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &t, &n) != SL_OK || !t) return {};
  std::string s(t, static_cast<size_t>(n));
  s.erase(0, std::min(s.size(), s.find_first_not_of(' ')));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One section of the page: the display frame's drawing now (headed by the
// window's label), with the group and the simulation part it shows.
void session::step(const std::string& name) {
  if (cmd_.out_dir.empty()) return;
  if (heading_.empty()) heading_ = tree_text(tree_, "WIDGETS", "WNAME");
  page_ += "<section>\n<h2>" + xml_escape(name) + "</h2>\n";
  const char *svg = nullptr, *byline = nullptr, *titles = nullptr;
  if (display_ == 0 || zok_frame_draw(display_, &svg, &byline, &titles) != HOST_FRAME_OK) {
    page_ += "<p>No display frame is running.</p>\n</section>\n";
    return;
  }
  if (byline && *byline) page_ += "<p class=\"byline\">Group: " + xml_escape(byline) + "</p>\n";
  const std::string part = tree_text(tree_, "DISPLAY", "SIMPART");
  if (!part.empty()) page_ += "<p class=\"part\">Simulation part: " + xml_escape(part) + "</p>\n";
  std::string t = titles ? titles : "";
  for (size_t at = 0; at < t.size();) {
    size_t nl = t.find('\n', at);
    if (nl == std::string::npos) nl = t.size();
    page_ += "<h3>" + xml_escape(t.substr(at, nl - at)) + "</h3>\n";
    at = nl + 1;
  }
  page_ += std::string(svg ? svg : "") + "</section>\n";
}

void session::finish_dumps(int64_t first_task, int64_t lists_before) {
  if (cmd_.dump_dir.empty()) return;
  write_file(cmd_.dump_dir + "/calls.jsonl", calls_);
  json frames = json::array();
  for (int64_t n = first_task + 1; n <= zok_frames_started(); ++n) {
    zok_frame_info info{};
    if (zok_frame_query(n, &info) != HOST_FRAME_OK) continue;
    json f;
    f["entry"] = info.entry;
    f["task"] = n;
    f["started"] = info.started != 0;
    // What a frame received is kept as its text when it is not JSON (or
    // holds a number no double can take).
    const char* received = info.received && *info.received ? info.received : "null";
    json r = json::parse(received, nullptr, false);
    f["received"] = r.is_discarded() ? json(received) : std::move(r);
    f["ended"] = info.alive == 0;
    f["controls"] = info.controls;
    frames.push_back(f);
  }
  write_file(cmd_.dump_dir + "/frames.json", frames.dump(2) + "\n");
  json end;
  end["objects_live"] = zok_objects_live();
  end["frames_live"] = zok_frames_live();
  end["lists_left"] = zok_list_live() - lists_before;
  end["datasets_open"] = zok_datasets_open();
  write_file(cmd_.dump_dir + "/end.json", end.dump(2) + "\n");
}

// The log as the host writes it, watched for internal errors: a session
// that met one has failed, whatever its methods answered.
struct log_watch {
  bool internal_error = false;
};

void watching_sink(void* arg, int dest, const char* line, int len) {
  std::FILE* f = dest == XP_LOG ? stderr : stdout;
  std::fwrite(line, 1, static_cast<size_t>(len), f);
  std::fputc('\n', f);
  const std::string_view text(line, static_cast<size_t>(len));
  if (dest == XP_LOG && text.find("Internal error:") != std::string_view::npos)
    static_cast<log_watch*>(arg)->internal_error = true;
}

int session::run() {
  const int64_t lists_before = zok_list_live();
  const int64_t first_task = zok_frames_started();
  char err[1024] = "";
  if (zok_class_load(kModule, kMethods, 12, &class_, err, sizeof err) != HOST_OBJ_OK) {
    std::fprintf(stderr, "zok view: %s\n", err);
    return 1;
  }
  zok_method_result r{};
  const int32_t made = zok_object_new(class_, 0, &object_, &r);
  report("init", 0, {}, made, r);
  if (made != 0 || r.rc != 0) return 1;

  const std::string zero;
  if (!cmd_.simpart.empty()) {
    // The display frame's choice of simulation part, read by every refresh
    // from the open on.
    host_list* root = slistp(tree_id(), nullptr);
    int64_t id = 0;
    host_list* display = root && slgnl(root, "DISPLAY", 7, 1, 1, &id) == SL_OK ? slistp(id, nullptr) : nullptr;
    if (!display || slsnc(display, "SIMPART", 7, 1, 1, cmd_.simpart.data(),
                          static_cast<int32_t>(cmd_.simpart.size())) != SL_OK) {
      std::fprintf(stderr, "zok view: --simpart %s: the display list could not take it\n", cmd_.simpart.c_str());
      failed_ = true;
    }
  }
  bool open = call(OPEN, {number(0), text(zero), text(cmd_.data_set), text(cmd_.label)}, r) &&
              r.status_set && r.status == 0;
  if (!open) failed_ = true;
  int64_t selector = 0;
  bool display_started = false, selector_started = false;
  if (open) {
    display_started = call(DISPLAY, {number(0), text(zero)}, r) && r.status == 0;
    selector_started = call(SELECTOR, {number(0), text(zero), number(0)}, r) && r.status == 0;
    if (!display_started || !selector_started) failed_ = true;
  }
  // The frames' numbers stand in the tree.
  if (host_list* root = slistp(dump_tree(0), nullptr)) {
    int64_t n = 0;
    if (display_started && slgni(root, "DISPLAYID", 9, 1, 1, &n) == SL_OK) display_ = n;
    if (selector_started && slgni(root, "SELECTID", 8, 1, 1, &n) == SL_OK) selector = n;
  }
  step("open " + cmd_.data_set);

  size_t done = 0;
  for (const auto& [kind, index] : cmd_.order) {
    if (!open) break;
    if (kind == 'p') {
      const std::string& p = cmd_.picks[index];
      const size_t eq = p.find('=');
      int64_t valno = 0;
      parse_int(p.substr(eq + 1), INT32_MIN, INT32_MAX, valno);
      const std::string name = p.substr(0, eq);
      const int32_t rc = selector ? zok_frame_select(selector, name.c_str(), valno) : HOST_FRAME_NOT_ALIVE;
      if (rc == HOST_FRAME_NO_ENTRY) {
        std::fprintf(stderr, "zok view: --pick %s: the data set has no BY or CC variable %s\n",
                     p.c_str(), name.c_str());
        failed_ = true;
      } else if (rc != HOST_FRAME_OK) {
        std::fprintf(stderr, "zok view: --pick %s: the selector could not take it\n", p.c_str());
        failed_ = true;
      } else {
        std::printf("pick %s = %lld\n", name.c_str(), static_cast<long long>(valno));
      }
      continue;
    }
    command_word c;
    std::string why;
    parse_command(cmd_.commands[index], c, why);
    if (!call(UPDATE, {number(0), text(zero), text(c.word), integer(c.variable), integer(c.value)}, r) ||
        !r.status_set || r.status != 0)
      failed_ = true;
    ++done;
    dump_tree(done);
    step("do " + cmd_.commands[index]);
  }

  call(DISPLAY_END, {}, r);
  call(CLOSE, {}, r);
  const int32_t ended = zok_object_end(object_, &r);
  report("term", 1, {}, ended, r);
  if (ended != 0 || r.rc != 0) failed_ = true;
  finish_dumps(first_task, lists_before);

  if (!cmd_.out_dir.empty()) {
    const std::string title = heading_.empty() ? cmd_.data_set : heading_;
    const std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
        xml_escape(title) +
        "</title>\n<style>body{font-family:sans-serif;margin:2em;max-width:60em}section{margin-bottom:3em}"
        "svg{max-width:100%;height:auto}.byline{font-style:italic}</style></head>\n<body>\n<h1>" +
        xml_escape(title) + "</h1>\n<p>" + xml_escape(cmd_.data_set) + "</p>\n" + page_ + "</body></html>\n";
    if (write_file(cmd_.out_dir + "/view.html", html)) xpslog("%3zThe viewer's page is %s", (cmd_.out_dir + "/view.html").c_str());
  }
  return failed_ ? 1 : 0;
}

// Whether the data set names the statistics over time (member SIMTIME, case
// aside), split as the open splits it: only that view chooses a part.
bool over_time(const std::string& data_set) {
  host_name_part lib{}, member{};
  if (data_set.empty() || data_set.size() > INT32_MAX ||
      znamdiv(4, data_set.data(), static_cast<int>(data_set.size()), nullptr, 2, &lib, &member) != 0)
    return false;
  return zok::upper(std::string_view(member.text, static_cast<size_t>(std::clamp<int16_t>(member.len, 0, 32)))) ==
         "SIMTIME";
}

bool make_dir(const std::string& dir, const char* option) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::create_directories(dir, ec) || !ec) return true;
  std::fprintf(stderr, "zok view: %s %s: cannot create the directory: %s\n", option, dir.c_str(),
               ec.message().c_str());
  return false;
}

}  // namespace

std::unique_ptr<view_command> add_view_command(CLI::App& app) {
  auto cmd = std::make_unique<view_command>();
  CLI::App* v = app.add_subcommand("view", "View a results data set as the results viewer would");
  cmd->app = v;
  v->add_option("dataset", cmd->data_set, "The results data set: LIB.MEMBER")->required();
  v->add_option("--lib", cmd->libs, "Assign a library: NAME=DIR (repeatable)");
  v->add_option("--option", cmd->options, "Set a system option: NAME=VALUE (repeatable)");
  v->add_option("--label", cmd->label, "The window label");
  v->add_option("--simpart", cmd->simpart,
                "The simulation part to draw over time (SIMTIME only), as the data name it");
  v->add_option("--pick", cmd->picks, "Have the selector pick value VALNO of a BY or CC variable: NAME=VALNO (repeatable)");
  v->add_option("--do", cmd->commands,
                "Send a navigation command: WORD[:VARIABLE[:VALUE]] (repeatable, in order with --pick)");
  v->add_option("--out", cmd->out_dir, "Directory for the page of drawings (DIR/view.html)");
  v->add_option("--dump", cmd->dump_dir,
                "Directory for calls.jsonl, tree-K.json, frames.json and end.json");
  return cmd;
}

void order_view_actions(view_command& cmd, int argc, char** argv) {
  size_t picks = 0, commands = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool pick = a == "--pick" || a.rfind("--pick=", 0) == 0;
    const bool command = a == "--do" || a.rfind("--do=", 0) == 0;
    if (pick && picks < cmd.picks.size()) cmd.order.emplace_back('p', picks++);
    if (command && commands < cmd.commands.size()) cmd.order.emplace_back('d', commands++);
    if ((pick || command) && a.find('=') == std::string::npos) ++i;  // the value follows
  }
}

int run_view_command(const view_command& cmd) {
  char err[1024];
  for (const std::string& l : cmd.libs) {
    const size_t eq = l.find('=');
    if (eq == std::string::npos ||
        zok_libname(l.substr(0, eq).c_str(), l.c_str() + eq + 1, err, sizeof err) != 0) {
      std::fprintf(stderr, "zok view: --lib %s: %s\n", l.c_str(),
                   eq == std::string::npos ? "expected NAME=DIR" : err);
      return 2;
    }
  }
  for (const std::string& o : cmd.options) {
    const size_t eq = o.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "zok view: --option %s: expected NAME=VALUE\n", o.c_str());
      return 2;
    }
    const std::string name = o.substr(0, eq);
    const int rc = zok_option_set(name.c_str(), o.c_str() + eq + 1);
    if (rc != 0) {
      std::fprintf(stderr, "zok view: --option %s: %s\n", o.c_str(),
                   rc == 1 ? "unknown option" : "not a valid value");
      return 2;
    }
  }
  for (const std::string& p : cmd.picks) {
    const size_t eq = p.find('=');
    int64_t v = 0;
    if (eq == std::string::npos || eq == 0 || !parse_int(p.substr(eq + 1), INT32_MIN, INT32_MAX, v)) {
      std::fprintf(stderr, "zok view: --pick %s: expected NAME=VALNO with a whole number\n", p.c_str());
      return 2;
    }
  }
  for (const std::string& c : cmd.commands) {
    command_word w;
    std::string why;
    if (!parse_command(c, w, why)) {
      std::fprintf(stderr, "zok view: --do %s: %s\n", c.c_str(), why.c_str());
      return 2;
    }
  }
  if (cmd.app && cmd.app->count("--simpart") && (cmd.simpart.empty() || cmd.simpart.size() > 32)) {
    std::fprintf(stderr, "zok view: --simpart: expected a simulation part name of 1 to 32 characters\n");
    return 2;
  }
  if (cmd.app && cmd.app->count("--simpart") && !over_time(cmd.data_set)) {
    std::fprintf(stderr, "zok view: --simpart applies only to a SIMTIME view, not to %s\n", cmd.data_set.c_str());
    return 2;
  }
  if (!make_dir(cmd.out_dir, "--out") || !make_dir(cmd.dump_dir, "--dump")) return 2;

  session s(cmd);
  log_watch watch;
  zok_out_sink(watching_sink, &watch);
  int rc = s.run();
  zok_objects_end_all();
  zok_tasks_end();  // task-end routines may lie in the modules
  zok_modules_unload_all();
  zok_work_cleanup();
  xpoflsh(0);
  zok_out_sink(nullptr, nullptr);
  if (watch.internal_error) {
    std::fprintf(stderr, "zok view: the log has an internal error\n");
    rc = 1;
  }
  return rc;
}

}  // namespace zok_cli
