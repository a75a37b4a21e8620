// Aggregation maps: submitting generated code through the instance's
// code-submission channel, and the names that may enter such code.
#include <cstring>

#include "riskengine/aggrmap_internal.h"
#include "zok/log.h"

namespace aggrmap {

namespace {

// What every submission starts with: it closes whatever an earlier piece of
// code may have left open (a quote, a comment, a step) and sets the options
// the generated code runs under; at the detailed debug level the code shows
// in the log.
constexpr char kPrologue[] =
    "/* '; /* \"; /* */ ; run; options nosyntaxcheck nonotes nosource replace errorcheck=strict "
    "DKROCOND=NOWARN obs=max;";
constexpr char kPrologueDebug[] =
    "/* '; /* \"; /* */ ; run; options syntaxcheck notes source replace errorcheck=strict "
    "DKROCOND=WARN obs=max;";
static_assert(sizeof kPrologue - 1 == 114 && sizeof kPrologueDebug - 1 == 106);

}  // namespace

const code_row kUpcaseCode[] = {
    {2, "data %*s;"},
    {2, "modify %*s;"},
    {0, "outputvariable = UPCASE(outputvariable);"},
    {0, "run;"},
    {0, nullptr},
};

zsub_handle* channel(cmp_instance* instance) {
  if (!instance) return nullptr;
  if (!instance->submission) instance->submission = zsubini(instance);
  return static_cast<zsub_handle*>(instance->submission);
}

int32_t submit(const aggrmap_object* m, zsub_handle* h, const char* text, int length, bool execute) {
  char buf[kRowMax + 2];
  if (length < 0 || length > kRowMax) return 1;
  std::memcpy(buf, text, static_cast<size_t>(length));
  buf[length] = 0;
  return zsubmitz(buf, length, h, execute ? 1 : 0, 0, nullptr, m->debug != 0 ? -1 : 0);
}

int32_t submit_prologue(const aggrmap_object* m, zsub_handle* h) {
  const char* p = m->debug == 2 ? kPrologueDebug : kPrologue;
  return submit(m, h, p, static_cast<int>(std::strlen(p)), true);
}

int32_t execute(const aggrmap_object* m, zsub_handle* h) { return submit(m, h, " ", 1, true); }

int32_t submit_table(const aggrmap_object* m, zsub_handle* h, const code_row* rows) {
  for (const code_row* r = rows; r->text; ++r) {
    char line[kRowMax + 1];
    int n = 0;
    if (r->kind == 0) {
      n = static_cast<int>(std::strlen(r->text));
      if (n > kRowMax) return 1;
      std::memcpy(line, r->text, static_cast<size_t>(n));
    } else {
      const varstring& v = r->kind == 1 ? m->library : m->result;
      n = xpsstr(line, kRowMax, r->text, len(v), v.text);
    }
    if (const int32_t rc = submit(m, h, line, n, false); rc != 0) return rc;
  }
  return 0;
}

bool valid_name(const char* p, int n, int most) {
  if (!p || n < 1 || n > most) return false;
  for (int i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool valid_ds_name(const varstring& v) {
  const int n = len(v);
  const char* p = v.text;
  const void* dot = n > 0 ? std::memchr(p, '.', static_cast<size_t>(n)) : nullptr;
  if (!dot) return valid_name(p, n, 32);
  const int k = static_cast<int>(static_cast<const char*>(dot) - p);
  return valid_name(p, k, 8) && valid_name(p + k + 1, n - k - 1, 32);
}

}  // namespace aggrmap
