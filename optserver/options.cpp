// Options of the optimization server: clearing them, reading an NLOPTIONS
// statement into them, and turning them into the settings of a run.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "numeric/variates.h"
#include "optserver/internal.h"
#include "runtime/strings.h"
#include "zok/parse.h"

namespace zopt {

// Missing means wzmis returns nonzero.
bool is_missing(double x) { return wzmis(x) != 0; }

namespace {

// NLOPTIONS option slots holding numbers, and the option field of each.
struct number_slot {
  // Index into the statement's option slots.
  int slot;
  // Byte offset of the option's double field inside optimizer_options.
  size_t offset;
  const char* name;    // for messages
  // Slots 70 to 79 carry the counts that pair with the criteria, so their messages reuse the
  // criterion's name.
  bool whole_count;    // a count that must not be negative
};
#define ZOPT_FIELD(f) offsetof(optimizer_options, f)
// Every field listed here is a double. options_clear sets all of them to missing, and
// settings_resolve then uses its defaults for any still missing.
constexpr number_slot kNumbers[] = {
    {1, ZOPT_FIELD(absconv), "ABSCONV", false},
    {2, ZOPT_FIELD(absfconv), "ABSFCONV", false},
    {3, ZOPT_FIELD(absgconv), "ABSGCONV", false},
    {4, ZOPT_FIELD(absxconv), "ABSXCONV", false},
    {5, ZOPT_FIELD(asingular), "ASINGULAR", false},
    {10, ZOPT_FIELD(dampstep), "DAMPSTEP", false},
    {11, ZOPT_FIELD(fconv2), "FCONV2", false},
    {12, ZOPT_FIELD(fconv), "FCONV", false},
    {17, ZOPT_FIELD(fsize), "FSIZE", false},
    {19, ZOPT_FIELD(gconv2), "GCONV2", false},
    {20, ZOPT_FIELD(gconv), "GCONV", false},
    {23, ZOPT_FIELD(infstep), "INFSTEP", false},
    {24, ZOPT_FIELD(inhessian), "INHESSIAN", false},
    {25, ZOPT_FIELD(instep), "INSTEP", false},
    {26, ZOPT_FIELD(lcdeact), "LCDEACT", false},
    {27, ZOPT_FIELD(lcepsilon), "LCEPSILON", false},
    {28, ZOPT_FIELD(lcsingular), "LCSINGULAR", false},
    {29, ZOPT_FIELD(lsprecision), "LSPRECISION", false},
    {30, ZOPT_FIELD(maxfunc), "MAXFUNC", true},
    {31, ZOPT_FIELD(maxiter), "MAXITER", true},
    {32, ZOPT_FIELD(maxstep), "MAXSTEP", false},
    {33, ZOPT_FIELD(maxtime), "MAXTIME", false},
    {34, ZOPT_FIELD(miniter), "MINITER", true},
    {35, ZOPT_FIELD(msingular), "MSINGULAR", false},
    {36, ZOPT_FIELD(random), "RANDOM", false},
    {37, ZOPT_FIELD(restart), "RESTART", true},
    {39, ZOPT_FIELD(singular), "SINGULAR", false},
    {44, ZOPT_FIELD(vsingular), "VSINGULAR", false},
    {45, ZOPT_FIELD(xconv), "XCONV", false},
    {46, ZOPT_FIELD(xsize), "XSIZE", false},
    {47, ZOPT_FIELD(covfuzz), "COVFUZZ", false},
    {70, ZOPT_FIELD(absfconv_n), "ABSFCONV", true},
    {71, ZOPT_FIELD(absgconv_n), "ABSGCONV", true},
    {72, ZOPT_FIELD(absxconv_n), "ABSXCONV", true},
    {73, ZOPT_FIELD(fconv2_n), "FCONV2", true},
    {74, ZOPT_FIELD(fconv_n), "FCONV", true},
    {75, ZOPT_FIELD(gconv2_n), "GCONV2", true},
    {76, ZOPT_FIELD(gconv_n), "GCONV", true},
    {77, ZOPT_FIELD(maxiter2), "MAXITER", true},
    {78, ZOPT_FIELD(maxstep_n), "MAXSTEP", true},
    {79, ZOPT_FIELD(xconv_n), "XCONV", true},
};
#undef ZOPT_FIELD

// NLOPTIONS option slots holding a code.
constexpr int kSlotHescal = 22, kSlotLinesearch = 40, kSlotTechnique = 41, kSlotUpdate = 42,
              kSlotVersion = 43, kSlotSocket = 48;
constexpr int kNloptionsStatement = 80;

// Relies on every offset in kNumbers naming a double field.
double& field(optimizer_options* o, size_t offset) {
  return *reinterpret_cast<double*>(reinterpret_cast<char*>(o) + offset);
}

// Null when the statement has no slots, k is out of range, or the option was not given.
const xs_option_slot* slot_of(const xs_statement* st, int k) {
  if (!st->slots || k < 0 || k >= st->slot_count) return nullptr;
  const xs_option_slot* s = &st->slots[k];
  return s->given ? s : nullptr;
}

// Bits run from the most significant end of each byte. For example, k = 10 reads byte 1 with mask
// 0x20.
bool bit_of(const xs_statement* st, int k) {
  return (st->flags[k / 8] & (0x80u >> (k % 8))) != 0;
}

int32_t code_of(double v) {
  if (!(v >= -2147483647.0 && v <= 2147483647.0)) return -1;
  return static_cast<int32_t>(v);
}

// The value of an option if given and not missing, else the fallback.
double given_or(double v, double fallback) { return is_missing(v) ? fallback : v; }

// A missing, NaN or below-1 count gives 1, counts above 1e6 are capped, and others are truncated:
// 3.9 gives 3.
int32_t hold_of(double v) {
  if (is_missing(v) || !(v >= 1)) return 1;
  return v > 1e6 ? 1000000 : static_cast<int32_t>(v);
}

}  // namespace

// After clearing, technique is 0, which settings_resolve turns into Newton-Raphson. HESCAL gets -1
// rather than 0.
void options_clear(optimizer_options* o) {
  std::memset(o, 0, sizeof *o);
  const double m = zvar_missing();
  for (const number_slot& n : kNumbers) field(o, n.offset) = m;
  o->hescal = -1;
}

// Returns 0 on success or 1 after an error message. A null o means the area's own options.
int32_t options_apply(optimizer_area* area, optimizer_options* o, const xs_statement* st) {
  // Default settings are enough here, because errors pass level_allows whatever the settings.
  settings quiet;
  if (!o) o = &area->options;
  if (!st || st->number != kNloptionsStatement) {
    say(area, quiet, OPT_MSG_ERROR, OPT_MSG_BAD_PROBLEM, "the statement is not an NLOPTIONS statement");
    return 1;
  }
  // Check everything before storing anything, so a rejected statement leaves
  // the options as they were.
  for (const number_slot& n : kNumbers) {
    const xs_option_slot* s = slot_of(st, n.slot);
    if (!s) continue;
    const double v = s->value.number;
    if (is_missing(v)) {
      // A missing MAXITER is stored as missing and later resolves to the technique's default.
      if (n.slot == 31 || n.slot == 77) continue;  // MAXITER=. asks for the default
      say(area, quiet, OPT_MSG_ERROR, OPT_MSG_BAD_OPTION, n.name);
      return 1;
    }
    // Infinities are rejected for every number, and negative values for counts.
    if (!std::isfinite(v) || (n.whole_count && v < 0)) {
      say(area, quiet, OPT_MSG_ERROR, OPT_MSG_BAD_OPTION, n.name);
      return 1;
    }
  }
  for (const number_slot& n : kNumbers)
    if (const xs_option_slot* s = slot_of(st, n.slot)) field(o, n.offset) = s->value.number;
  // Code slots are not validated: a value outside the int32 range is stored as -1.
  if (const xs_option_slot* s = slot_of(st, kSlotTechnique)) o->technique = code_of(s->value.number);
  if (const xs_option_slot* s = slot_of(st, kSlotUpdate)) o->update = code_of(s->value.number);
  if (const xs_option_slot* s = slot_of(st, kSlotVersion)) o->version = code_of(s->value.number);
  if (const xs_option_slot* s = slot_of(st, kSlotLinesearch)) o->linesearch = code_of(s->value.number);
  if (const xs_option_slot* s = slot_of(st, kSlotHescal)) o->hescal = code_of(s->value.number);
  // The text is cut to OPT_NAME_FIELD bytes and the buffer is zeroed first. The length is kept
  // separately from the bytes.
  if (const xs_option_slot* s = slot_of(st, kSlotSocket)) {
    const char* text = static_cast<const char*>(s->text);
    size_t len = text ? std::strlen(text) : 0;
    if (len > static_cast<size_t>(OPT_NAME_FIELD)) len = OPT_NAME_FIELD;
    std::memset(o->socket, 0, sizeof o->socket);
    if (len) std::memcpy(o->socket, text, len);
    o->socket_length = static_cast<int32_t>(len);
  }
  // Bits are only ever set, so flags from earlier statements stay on.
  for (int k : {OPT_BIT_DAMPSTEP, OPT_BIT_DIAHES, OPT_BIT_INHESSIAN, OPT_BIT_NOMISS, OPT_BIT_NOPRINT,
                OPT_BIT_PALL, OPT_BIT_PHISTORY, OPT_BIT_PLONG, OPT_BIT_PSHORT, OPT_BIT_PSUMMARY,
                OPT_BIT_PHISTPARMS})
    if (bit_of(st, k)) o->flags |= 1u << k;
  return 0;
}

const char* technique_name(int32_t technique) {
  switch (technique) {
    case OPT_TECH_NONE: return "no optimization";
    case OPT_TECH_TRUREG: return "trust region";
    case OPT_TECH_NEWRAP:
    case OPT_TECH_OLDRAP: return "Newton-Raphson";
    case OPT_TECH_NRRIDG: return "ridge-stabilised Newton-Raphson";
    case OPT_TECH_DBLDOG: return "double dogleg";
    case OPT_TECH_QUANEW: return "quasi-Newton";
    case OPT_TECH_CONGRA: return "conjugate gradient";
    case OPT_TECH_NMSIMP:
    case OPT_TECH_NMSIM2: return "Nelder-Mead simplex";
    default: return "unknown";
  }
}

void settings_resolve(const optimizer_area* area, settings& s) {
  const optimizer_options& o = area->options;
  s = settings{};
  // A technique of 0 or less means Newton-Raphson, and the alias codes are folded into their main
  // technique.
  int32_t tech = o.technique >= 1 ? o.technique : OPT_TECH_NEWRAP;
  if (tech == OPT_TECH_OLDRAP) tech = OPT_TECH_NEWRAP;
  if (tech == OPT_TECH_NMSIM2) tech = OPT_TECH_NMSIMP;
  s.technique = tech;
  s.update = o.update;
  // A default update only exists for quasi-Newton, double dogleg and conjugate gradient.
  if (s.update <= 0) {
    if (tech == OPT_TECH_QUANEW || tech == OPT_TECH_DBLDOG) s.update = OPT_UPD_DBFGS;
    else if (tech == OPT_TECH_CONGRA) s.update = OPT_UPD_PB;
    else s.update = 0;
  }

  const bool simplex = tech == OPT_TECH_NMSIMP;
  s.absconv = given_or(o.absconv, -kInf);
  s.absfconv = given_or(o.absfconv, -1);
  s.absgconv = given_or(o.absgconv, simplex ? -1 : 1e-5);
  s.absxconv = given_or(o.absxconv, -1);
  // A simplex whose vertices tie in value is not converged, so Nelder-Mead
  // stops on its own change of the parameters unless FCONV is given.
  s.fconv = given_or(o.fconv, simplex ? -1 : kEps);
  s.fconv2 = given_or(o.fconv2, -1);
  s.gconv = given_or(o.gconv, simplex ? -1 : 1e-8);
  s.gconv2 = given_or(o.gconv2, -1);
  s.xconv = given_or(o.xconv, simplex ? 1e-8 : -1);
  // Each criterion must hold this many consecutive times; see hold_of for the range.
  s.hold[OPT_STATUS_ABSFCONV] = hold_of(o.absfconv_n);
  s.hold[OPT_STATUS_ABSGCONV] = hold_of(o.absgconv_n);
  s.hold[OPT_STATUS_ABSXCONV] = hold_of(o.absxconv_n);
  s.hold[OPT_STATUS_FCONV] = hold_of(o.fconv_n);
  s.hold[OPT_STATUS_FCONV2] = hold_of(o.fconv2_n);
  s.hold[OPT_STATUS_GCONV] = hold_of(o.gconv_n);
  s.hold[OPT_STATUS_GCONV2] = hold_of(o.gconv2_n);
  s.hold[OPT_STATUS_XCONV] = hold_of(o.xconv_n);

  double iter_default = 200, func_default = 500;
  // For example, conjugate gradient gets 400 iterations and 1000 function calls unless given.
  if (tech == OPT_TECH_CONGRA) iter_default = 400, func_default = 1000;
  if (simplex) iter_default = 1000, func_default = 3000;
  s.maxiter = given_or(o.maxiter, iter_default);
  s.maxfunc = given_or(o.maxfunc, func_default);
  s.maxtime = given_or(o.maxtime, kInf);
  s.miniter = given_or(o.miniter, 0);
  s.fsize = given_or(o.fsize, 0);
  s.xsize = given_or(o.xsize, 0);
  const double instep = given_or(o.instep, 1);
  // A nonpositive INSTEP falls back to 1, and LSPRECISION is kept only inside (0, 1).
  s.instep = instep > 0 ? instep : 1;
  const double lsp = given_or(o.lsprecision, -1);
  s.lsprecision = lsp > 0 && lsp < 1 ? lsp : -1;
  const double maxstep = given_or(o.maxstep, kInf);
  // A nonpositive MAXSTEP means no limit, which makes limit_length and step_cap do nothing.
  s.maxstep = maxstep > 0 ? maxstep : kInf;
  if (o.flags & (1u << OPT_BIT_DAMPSTEP)) {
    const double r = given_or(o.dampstep, 2);
    s.dampstep = r > 0 ? r : 2;
  }
  if (o.flags & (1u << OPT_BIT_INHESSIAN)) {
    const double r = given_or(o.inhessian, 0);
    // The mode is 2 when a positive value is given, else 1. The value itself is kept as given.
    s.inhessian = r > 0 ? 2 : 1;
    s.inhessian_value = r;
  }
  s.restart = given_or(o.restart, 0);
  const double lceps = given_or(o.lcepsilon, 1e-8);
  s.lceps = lceps >= 0 ? lceps : 1e-8;
  // A limit of 0 or less gives 20, and anything above 1000 is capped at 1000.
  s.linesearch_max = o.linesearch_max > 0 ? static_cast<int32_t>(o.linesearch_max > 1000 ? 1000 : o.linesearch_max) : 20;
  // Derivatives are used unless the field is exactly -1.
  s.use_gradient = o.use_gradient != -1;
  s.use_hessian = o.use_hessian != -1;

  int32_t level = area->output.level > 0 ? area->output.level : 1;
  // NOPRINT sets the level to 0, but the print flags checked after it can raise it again. For
  // example, NOPRINT with PALL still gives the history level.
  if (o.flags & (1u << OPT_BIT_NOPRINT)) level = 0;
  if (o.flags & ((1u << OPT_BIT_PALL) | (1u << OPT_BIT_PHISTORY) | (1u << OPT_BIT_PLONG)))
    level = level > OPT_LEVEL_HISTORY ? level : OPT_LEVEL_HISTORY;
  if (o.flags & ((1u << OPT_BIT_PSUMMARY) | (1u << OPT_BIT_PSHORT)))
    level = level > OPT_LEVEL_NOTES ? level : OPT_LEVEL_NOTES;
  const int32_t flags = area->output.flags;
  // Output flags of 0 allow every kind of message.
  s.notes = level >= OPT_LEVEL_NOTES && (flags == 0 || (flags & OPT_OUT_NOTES));
  s.history = level >= OPT_LEVEL_HISTORY && (flags == 0 || (flags & OPT_OUT_HISTORY));
}

}  // namespace zopt
