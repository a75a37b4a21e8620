// Option processing: how the statements of a copula step combine, and the
// VAR list and FIT, DEFINE and SIMULATE records built from them.
//
// The statements come from the host parser with their flag bits and option
// slots filled; the numbers below are those of the procedure's grammar
// (copula/copula.grammar).
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "copula/message_group.h"
#include "copula/options.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "statlib/restrict.h"
#include "zok/dataset.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {


// PROC statement.
enum : int { PROC_SLOT_BY = 0, PROC_SLOT_DATA = 1, PROC_BIT_DEBUG = 1 };
// VAR statement.
enum : int { VAR_SLOT_LIST = 1 };
// FIT statement (DEFINE shares its name, family and INIT= slots).
enum : int {
  FIT_SLOT_NAME = 1, FIT_SLOT_METHOD = 2, FIT_SLOT_FAMILY = 3, FIT_SLOT_OUTCOPULA = 5,
  FIT_SLOT_TOLERANCE = 6, FIT_SLOT_OUTPSEUDO = 7, FIT_SLOT_OPTMETH = 8, FIT_SLOT_DF = 11,
  FIT_SLOT_COR = 12, FIT_SLOT_THETA = 13, FIT_SLOT_MATRIX_NVAR = 21, FIT_SLOT_SCATTER_NVAR = 31,
  FIT_SLOT_PLOT_DATA = 35,
  // Flag bits count from 0 at the most significant bit of flags[0], which is how bit() reads them,
  // so FIT_BIT_PLOTS (10) is the third bit from the top of flags[1].
  FIT_BIT_ITPRINT = 3, FIT_BIT_PRINTALL = 6, FIT_BIT_NOPRINT = 9, FIT_BIT_PLOTS = 10,
  FIT_BIT_INIT = 11, FIT_BIT_UNIFORM = 13, FIT_BIT_EMPIRICAL = 14, FIT_BIT_NOCORR = 15,
};
// Plot requests (FIT and SIMULATE).
enum : int { PLOT_BIT_SCATTER = 22, PLOT_BIT_MATRIX_ALL = 27, PLOT_BIT_SCATTER_ALL = 29 };
// SIMULATE statement.
enum : int {
  // SIMULATE has no slot of its own for the plot data kind: parse_copula_sim reads it from
  // FIT_SLOT_PLOT_DATA.
  SIM_SLOT_NAME = 1, SIM_SLOT_SEED = 7, SIM_SLOT_NDRAWS = 8, SIM_SLOT_OUTUNIFORM = 10,
  SIM_SLOT_OUT = 11, SIM_SLOT_TOLERANCE = 12, SIM_SLOT_DISTRIBUTION = 13,
  SIM_BIT_PLOTS = 1, SIM_BIT_UNIFORM = 2, SIM_BIT_EMPIRICAL = 3, SIM_BIT_DISTRIBUTION = 19,
};
// NLOPTIONS statement.
enum : int { NLO_BIT_NOPRINT = 8 };
// PROC statement OUTLIB=, SIMULATE SIMMETHOD= (the short forms; the long ones
// store nothing).
enum : int { PROC_SLOT_OUTLIB = 2, SIM_SLOT_SIMMETHOD = 9 };

// Options that are accepted, so that programs carrying them run, and have no
// effect: the statement, the option slot or flag bit, and the name the note
// gives it.
struct idle_option {
  // Matched against a statement's normalized name, except "COPULA", which note_idle_options takes
  // to mean the first statement of the step, the PROC statement itself.
  const char* statement;
  int slot;  // -1: a flag bit
  // Unused (-1) whenever slot names the option.
  int bit;
  const char* name;
};
// The note lists the given options in this table's order, each once however many statements carry
// it.
constexpr idle_option kIdleOptions[] = {
    {"COPULA", PROC_SLOT_OUTLIB, -1, "OUTLIB="},
    {"NLOPTIONS", 48, -1, "SOCKET="},
    {"NLOPTIONS", 36, -1, "RANDOM="},
    {"NLOPTIONS", 47, -1, "COVFUZZ="},
    {"NLOPTIONS", 26, -1, "LCDEACT="},
    {"NLOPTIONS", 28, -1, "LCSINGULAR="},
    {"NLOPTIONS", 39, -1, "SINGULAR="},
    {"NLOPTIONS", 5, -1, "ASINGULAR="},
    {"NLOPTIONS", 35, -1, "MSINGULAR="},
    {"NLOPTIONS", 44, -1, "VSINGULAR="},
    {"NLOPTIONS", 43, -1, "VERSION="},
    {"NLOPTIONS", 40, -1, "LINESEARCH="},
    {"NLOPTIONS", 22, -1, "HESCAL="},
    {"NLOPTIONS", 23, -1, "INFSTEP="},
    {"NLOPTIONS", 77, -1, "the second value of MAXITER="},
    {"NLOPTIONS", 78, -1, "the second value of MAXSTEP="},
    {"NLOPTIONS", -1, 7, "NOMISS"},
    {"NLOPTIONS", -1, 17, "PHISTPARMS"},
    {"NLOPTIONS", -1, 2, "DIAHES"},
    {"SIMULATE", SIM_SLOT_SIMMETHOD, -1, "SIMMETHOD="},
};

// Used when TOLERANCE= is absent and also when it is given as 0, for FIT and SIMULATE alike.
constexpr double kDefaultTolerance = 1e-8;
// NVAR= that is absent, zero or negative becomes this before plot_nvar caps it at the number of
// variables.
constexpr int32_t kDefaultNvar = 5;
// Room for 32 characters and a terminator: generated names are cut to 32, and their records record
// this as the name capacity.
constexpr int32_t kNameBuffer = 33;
// Every SIMULATE record gets this method; SIMMETHOD= is only noted as an idle option.
constexpr int32_t kSimMethodFrailty = 3;

// Indexed by family code, so the order must follow the codes 0 through COPULA_FRANK that
// family_name accepts.
const char* const kFamilyNames[] = {"NORMAL", "T", "CLAYTON", "GUMBEL", "FRANK"};

// Any code outside the table, such as the -1 a SIMULATE without a preceding FIT is given, is shown
// as "unknown".
const char* family_name(int32_t family) {
  return family >= 0 && family <= COPULA_FRANK ? kFamilyNames[family] : "unknown";
}

// Bit k lives in byte k/8, counted from the top: k = 10 gives 10/8 = 1 and 0x80 >> 2 = 0x20, so
// flags[1] & 0x20. A negative or too large k, including the -1 bit of slot-based idle options,
// reads as unset.
bool bit(const xs_statement* s, int k) {
  return k >= 0 && k < XS_FLAG_BITS && (s->flags[k / 8] & (0x80u >> (k % 8))) != 0;
}

// Null stands for an absent option in every case: no slot array, index out of range, or slot not
// given; callers test presence through this.
const xs_option_slot* slot(const xs_statement* s, int k) {
  return s->slots && k >= 0 && k < s->slot_count && s->slots[k].given ? &s->slots[k] : nullptr;
}

// A slot that is given keeps its value even when it is 0; callers that treat 0 as "use the
// default" test for it themselves.
double number_or(const xs_statement* s, int k, double fallback) {
  const xs_option_slot* o = slot(s, k);
  return o ? o->value.number : fallback;
}

host_dataset* dataset_of(const xs_statement* s, int k) {
  const xs_option_slot* o = slot(s, k);
  return o ? static_cast<host_dataset*>(o->value.handle) : nullptr;
}

// A name slot's text without trailing blanks; null when the slot is absent.
const char* name_of(const xs_statement* s, int k, int32_t* length) {
  const xs_option_slot* o = slot(s, k);
  *length = 0;
  if (!o || !o->text) return nullptr;
  const char* text = static_cast<const char*>(o->text);
  int32_t n = static_cast<int32_t>(std::strlen(text));
  *length = wzstrip(text, n);
  return text;
}

// The statement's name, stripped of trailing blanks and upper-cased in place.
int32_t normalize_name(xs_statement* s) {
  // The whole fixed name field is stripped and translated, so later name tests can compare
  // upper-case words.
  const int32_t n = wzstrip(s->name, static_cast<int>(sizeof s->name));
  wztxxlt(2, s->name, s->name, n);
  return n;
}

// Used only after handleoptions has normalized every statement name, so upper-case words are all
// it needs.
bool named(const xs_statement* s, const char* word) {
  return wzstcom(s->name, static_cast<int>(sizeof s->name), word, static_cast<int>(std::strlen(word))) == 0;
}

// Zero-filled, so unset record fields (next, flags, counts) start at 0 or null. Unlike copvard's
// allocations it returns null on failure instead of exiting, and callers log their own message.
void* record_alloc(copula_control* control, uint64_t size) {
  qk_pool* pool = control->step_pool;
  return pool ? pool->ops->alloc(pool, size, QK_POOL_ZERO) : nullptr;
}

// A generated name "<prefix><number>" in a new 33-byte buffer; null without memory.
char* generated_name(copula_control* control, const char* prefix, int32_t number, int32_t* length) {
  // Prefix "FIT" and number 3 give "FIT3" with length 4.
  auto* buffer = static_cast<char*>(record_alloc(control, kNameBuffer));
  if (!buffer) return nullptr;
  *length = std::snprintf(buffer, kNameBuffer, "%s%-i", prefix, number);
  // snprintf returns the length it would have written; a longer text was cut to 32 characters, so
  // the length is clamped to what the buffer holds.
  if (*length >= kNameBuffer) *length = kNameBuffer - 1;
  return buffer;
}

// -1 both for a null data set and for a failed query; callers read a negative count as an
// unreadable data set.
int32_t variable_count(host_dataset* ds) {
  int32_t n = -1;
  if (!ds || xvallvr(ds, &n) != XO_OK) return -1;
  return n;
}

// The data set's name as the messages show it: LIBRARY.MEMBER.
std::string display_name(host_dataset* ds) {
  // The library name comes blank-padded in 8 bytes and the member name with its own length,
  // clamped here to 0..32. "WORK    " and "A" give "WORK.A", upper-cased by the session's table.
  // Either query failing gives an empty string.
  char lib[8];
  struct {
    int16_t length;
    char text[32];
  } member{};
  if (!ds || xoinfo(ds, XO_INFO_LIBNAME, lib) != XO_OK || xoinfo(ds, XO_INFO_MEMBER, &member) != XO_OK)
    return std::string();
  const int ln = wzstrip(lib, 8);
  int mn = member.length < 0 ? 0 : member.length > 32 ? 32 : member.length;
  std::string s(lib, static_cast<size_t>(ln));
  s += '.';
  s.append(member.text, static_cast<size_t>(mn));
  for (char& c : s) c = static_cast<char>(v_global_gcb_anchor->upcase[static_cast<unsigned char>(c)]);
  return s;
}

// by_numbers holds data-set variable numbers, so the test is by number, not by name.
bool is_by_variable(const copula_control* control, int32_t number) {
  for (int32_t i = 0; i < control->by_count; ++i)
    if (control->by_numbers[i] == number) return true;
  return false;
}

// Pointer identity suffices: copvard returns the existing node for a name it already holds,
// comparing case-blind, so "x" and "X" give one node.
bool in_var_list(const copula_control* control, const copula_name_node* node) {
  for (int64_t i = 0; i < control->var_list.count; ++i)
    if (control->var_list.items[i] == node) return true;
  return false;
}

// Appends a variable of DATA= to the VAR list.  A node made here keeps a copy
// of the attribute record, whose texts belong to the open data set.
void add_data_variable(copula_control* control, const host_var_attr& attr, int32_t number,
                       copula_name_node* node) {
  // A node that already has attributes keeps its first copy and number; it is still appended, so
  // keeping duplicates out of the list is the callers' job.
  if (!node->attributes) {
    auto* copy = static_cast<host_var_attr*>(record_alloc(control, sizeof(host_var_attr)));
    if (!copy) xexit(1016, 0);
    *copy = attr;
    node->attributes = copy;
    node->variable_number = number;
  }
  // Both lists get the node; all_names keeps every name node the step uses.
  coplst(&control->var_list, node, control);
  coplst(&control->all_names, node, control);
}

// Without a VAR statement every numeric variable of DATA= is analysed, in
// data-set order.  A character variable has no numeric value to fit and is
// left out rather than read as zeros; a note names those left out, each
// column of a plain file with the value that made it character (one stray
// cell can make a column of numbers character).
int32_t implicit_var_list(copula_control* control) {
  host_dataset* ds = control->input;
  const int32_t n = variable_count(ds);
  if (n < 0) {
    xpmlog(COPULA_MESSAGE_GROUP, 201, control->input_display);
    return 1;
  }
  std::string declared, inferred;
  // Variable numbers run from 1 to the count.
  for (int32_t k = 1; k <= n; ++k) {
    host_var_attr attr{};
    if (xvname(ds, k, &attr) != XO_OK) {
      xpmlog(COPULA_MESSAGE_GROUP, 201, control->input_display);
      return 1;
    }
    // Any type other than 1 is left out. A character BY variable is skipped before the note texts
    // are built, so it is never named.
    if (attr.type != 1) {
      if (is_by_variable(control, k)) continue;
      const std::string name(attr.name, static_cast<size_t>(attr.name_len));
      char why[512];
      // A positive return is the length of the explanation; the text is cut to the buffer less one
      // byte.
      const int32_t w = xvtypwhy(ds, k, why, static_cast<int32_t>(sizeof why));
      if (w > 0) {
        // Inferred columns read "NAME (why)" joined by "; ", declared ones plain names joined by
        // ", ", each list in one message.
        inferred += (inferred.empty() ? "" : "; ") + name + " (" +
                    std::string(why, static_cast<size_t>(std::min<int32_t>(w, sizeof why - 1))) + ")";
      } else {
        declared += (declared.empty() ? "" : ", ") + name;
      }
      continue;
    }
    copula_name_node* node =
        copvard(attr.name, attr.name_len, attr.label, attr.label_len, COPULA_KIND_VARIABLE, control);
    add_data_variable(control, attr, k, node);
  }
  if (!inferred.empty())
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_CHARACTER_LEFT_OUT_WHY, control->input_display, inferred.c_str());
  if (!declared.empty())
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_CHARACTER_LEFT_OUT, control->input_display, declared.c_str());
  // The same two-variable minimum as a VAR statement: a copula needs at least two margins.
  if (control->var_list.count < 2) {
    xpmlog(COPULA_MESSAGE_GROUP, 20);
    return 1;
  }
  return 0;
}

// NVAR= of a plot request: the given value, 5 when absent, at most the
// number of variables.
int32_t plot_nvar(const xs_statement* s, int k, int32_t variables) {
  // An absent slot reads as 0 and so takes the default. NVAR=8 with 3 variables gives 3.
  int32_t n = static_cast<int32_t>(number_or(s, k, 0));
  if (n <= 0) n = kDefaultNvar;
  return n < variables ? n : variables;
}

void plot_request(const xs_statement* s, int32_t variables, bool limit_by_dimension,
                  copula_plot_request* plot) {
  // Without SCATTER the request is a matrix plot and histograms are off. ALL leaves nvar as the
  // zero-filled record had it.
  if (!bit(s, PLOT_BIT_SCATTER)) {
    plot->matrix = 1;
    plot->histogram = 0;
    if (bit(s, PLOT_BIT_MATRIX_ALL))
      plot->all = 1;
    else
      plot->nvar = plot_nvar(s, FIT_SLOT_MATRIX_NVAR, variables);
    return;
  }
  plot->matrix = 0;
  if (bit(s, PLOT_BIT_SCATTER_ALL))
    plot->all = 1;
  else
    plot->nvar = plot_nvar(s, FIT_SLOT_SCATTER_NVAR, variables);
  // scatter_limit is how many variables the scatter plots cover: all of them with ALL, otherwise
  // nvar.
  if (plot->all)
    plot->scatter_limit = variables;
  else
    plot->scatter_limit = limit_by_dimension && plot->nvar > variables ? variables : plot->nvar;
}

// THETA= must lie above the family's lower limit: Clayton always, Frank with
// three or more variables, Gumbel above 1.
bool theta_in_range(int32_t family, double theta, int64_t variables) {
  // Normal and t have no theta and pass. Frank with two variables takes any theta, so theta equal
  // to COPULA_THETA_MIN passes with 2 variables and fails with 3.
  switch (family) {
    case COPULA_CLAYTON:
      return theta > COPULA_THETA_MIN;
    case COPULA_GUMBEL:
      return theta > COPULA_GUMBEL_THETA_MIN;
    case COPULA_FRANK:
      return variables < 3 || theta > COPULA_THETA_MIN;
    default:
      return true;
  }
}

// The bound that messages 35 and 36 print, the same one theta_in_range tests for that family.
double theta_limit(int32_t family) {
  return family == COPULA_GUMBEL ? COPULA_GUMBEL_THETA_MIN : COPULA_THETA_MIN;
}

// The COR= data set must have one variable per VAR variable.
int32_t check_cor(copula_control* control, host_dataset* cor) {
  // A count that cannot be read is -1, which never matches and is printed as -1.
  const int32_t n = variable_count(cor);
  if (n != control->var_list.count) {
    xpmlog(COPULA_MESSAGE_GROUP, 21, n, static_cast<int32_t>(control->var_list.count));
    return 1;
  }
  return 0;
}

// An absent slot gives an empty name of length 0. The stripped text is cut to 32 bytes and copied
// without a terminator; the length field says where it ends.
void copy_out_name(const xs_statement* s, int k, char* dest, int16_t* length) {
  const xs_option_slot* o = slot(s, k);
  const char* text = o && o->text ? static_cast<const char*>(o->text) : "";
  int32_t n = wzstrip(text, static_cast<int>(std::strlen(text)));
  if (n > 32) n = 32;
  std::memcpy(dest, text, static_cast<size_t>(n));
  *length = static_cast<int16_t>(n);
}

int32_t count_bound_relations(const copula_control* control) {
  // Without restrictions there are no bound relations.
  const auto* rc = static_cast<const zrest_context*>(control->restrictions);
  return rc ? rc->bound_count : 0;
}

}  // namespace

// Statements are classified by the upper-cased first letter of their name, so the PROC statement
// ("COPULA") falls to default. With several NLOPTIONS statements the last one is kept.
int32_t checkStatement(copula_control* control) {
  int32_t var = 0, define = 0, fit = 0, sim = 0;
  for (xs_statement* s = control->proc->statements; s; s = s->next) {
    switch (static_cast<unsigned char>(v_global_gcb_anchor->upcase[static_cast<unsigned char>(s->name[0])])) {
      case 'D': ++define; break;
      case 'F': ++fit; break;
      case 'S': ++sim; break;
      case 'V': ++var; break;
      case 'N': control->nloptions = s; break;
      default: break;
    }
    // Tested as each statement is counted, so a SIMULATE that comes before every FIT and DEFINE is
    // refused even when one follows it.
    if (sim > 0 && fit == 0 && define == 0) {
      xpmlog(COPULA_MESSAGE_GROUP, 12);
      return 1;
    }
  }
  control->var_statements = var;
  control->define_statements = define;
  control->fit_statements = fit;
  control->sim_statements = sim;
  // Several FIT statements are allowed; VAR and DEFINE at most once each, and FIT and DEFINE never
  // together.
  if (var > 1) {
    xpmlog(COPULA_MESSAGE_GROUP, 11);
    return 1;
  }
  if (define > 1) {
    xpmlog(COPULA_MESSAGE_GROUP, 14);
    return 1;
  }
  if (fit > 0 && define > 0) {
    xpmlog(COPULA_MESSAGE_GROUP, 13);
    return 1;
  }
  return 0;
}

int32_t parse_copula_var(copula_control* control, const xs_statement* statement) {
  // The VAR list arrives as the parser's chain of name blocks; without the slot no names are read.
  const xs_option_slot* list = slot(statement, VAR_SLOT_LIST);
  const auto* names = list ? static_cast<const xs_name_block*>(list->text) : nullptr;
  host_dataset* ds = control->data_given ? control->input : nullptr;
  std::string skipped;
  const char* text = nullptr;
  int32_t length = 0;
  // Names are read in order until zgetnmr cannot deliver the next index.
  for (int32_t i = 0; names && zgetnmr(names, i, &text, &length) == 0; ++i) {
    // Without DATA= there are no attributes: each name becomes a variable labelled with itself,
    // and a repeat is found through the name table.
    if (!ds) {
      if (copvars(text, length, COPULA_KIND_VARIABLE, control)) {
        xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_DUPLICATE_VAR, length, text);
        return 1;
      }
      copula_name_node* node = copvard(text, length, text, length, COPULA_KIND_VARIABLE, control);
      coplst(&control->var_list, node, control);
      coplst(&control->all_names, node, control);
      continue;
    }
    int32_t number = 0;
    // A name that DATA= lacks is not an error: all such names are gathered, e.g. "A B", and named
    // in one note after the loop.
    if (xvfind(ds, text, length, &number, 0) != XO_OK || number <= 0) {
      if (!skipped.empty()) skipped += ' ';
      skipped.append(text, static_cast<size_t>(length));
      continue;
    }
    // A BY variable may not also be analysed.
    if (is_by_variable(control, number)) {
      xpmlog(COPULA_MESSAGE_GROUP, 43, length, text);
      return 1;
    }
    host_var_attr attr{};
    if (xvname(ds, number, &attr) != XO_OK) {
      xpmlog(COPULA_MESSAGE_GROUP, 201, control->input_display);
      return 1;
    }
    // Unlike the implicit list, which leaves character variables out, a named one stops the step.
    if (attr.type != 1) {
      // A file read without declared types says which value made it character.
      char why[512];
      const int32_t n = xvtypwhy(ds, number, why, static_cast<int32_t>(sizeof why));
      if (n > 0)
        xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_CHARACTER_VAR_WHY, static_cast<int>(attr.name_len), attr.name,
               static_cast<int>(n), why);
      else
        xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_CHARACTER_VAR, static_cast<int>(attr.name_len), attr.name);
      return 1;
    }
    copula_name_node* node =
        copvard(attr.name, attr.name_len, attr.label, attr.label_len, COPULA_KIND_VARIABLE, control);
    // Duplicates are found by node identity, so VAR x X is refused as a repeat.
    if (in_var_list(control, node)) {
      xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_DUPLICATE_VAR, static_cast<int>(attr.name_len), attr.name);
      return 1;
    }
    add_data_variable(control, attr, number, node);
  }
  if (!skipped.empty()) xpmlog(COPULA_MESSAGE_GROUP, 34, control->input_display, skipped.c_str());
  // Counted after names missing from DATA= were skipped, so VAR A B with B missing fails here.
  if (control->var_list.count < 2) {
    xpmlog(COPULA_MESSAGE_GROUP, 20);
    return 1;
  }
  return 0;
}

int32_t parse_copula_fit(copula_control* control, const xs_statement* s) {
  int32_t name_length = 0;
  const char* given = name_of(s, FIT_SLOT_NAME, &name_length);
  // Numbers continue from the previous FIT record, so the third unnamed FIT is "FIT3" even when
  // the earlier ones had names.
  const int32_t number = control->fit_tail ? control->fit_tail->number + 1 : 1;
  char* name = given ? const_cast<char*>(given) : generated_name(control, "FIT", number, &name_length);
  auto* fit = static_cast<copula_fit_record*>(record_alloc(control, sizeof(copula_fit_record)));
  if (!name || !fit) {
    // The message names the FIT as it would have been named, generated or given.
    const std::string shown = name ? std::string(name, static_cast<size_t>(name_length))
                                   : "FIT" + std::to_string(number);
    xpmlog(COPULA_MESSAGE_GROUP, 3, "COPULA", shown.c_str());
    return 1;
  }
  fit->name = name;
  fit->name_length = static_cast<int16_t>(name_length);
  // A given name owns length + 1 bytes; a generated one owns its whole 33-byte buffer.
  fit->name_capacity = static_cast<int16_t>(given ? name_length + 1 : kNameBuffer);
  // Appended at the tail so the list keeps statement order, which parse_copula_sim relies on
  // through fit_tail.
  if (control->fit_tail)
    control->fit_tail->next = fit;
  else
    control->fit_head = fit;
  control->fit_tail = fit;
  fit->number = number;
  fit->statement = s;

  // FAMILY= and METHOD= default to NORMAL and MLE.
  fit->family = static_cast<int32_t>(number_or(s, FIT_SLOT_FAMILY, COPULA_NORMAL));
  fit->method = static_cast<int32_t>(number_or(s, FIT_SLOT_METHOD, COPULA_MLE));
  // CAL does not apply to the normal family: the FIT is noted and switched to MLE.
  if (fit->family == COPULA_NORMAL && fit->method == COPULA_CAL) {
    xpmlog(COPULA_MESSAGE_GROUP, 23, fit->name);
    fit->method = COPULA_MLE;
  }
  const int64_t nvar = control->var_list.count;
  // Gumbel and Frank by MLE: 11 to 15 variables get a warning, more than 15 are switched to CAL,
  // e.g. 16 variables fit by CAL.
  if ((fit->family == COPULA_GUMBEL || fit->family == COPULA_FRANK) && fit->method == COPULA_MLE) {
    if (nvar > 15) {
      xpmlog(COPULA_MESSAGE_GROUP, 25, family_name(fit->family), static_cast<int32_t>(nvar), fit->name);
      fit->method = COPULA_CAL;
    } else if (nvar >= 11) {
      xpmlog(COPULA_MESSAGE_GROUP, 24, family_name(fit->family), static_cast<int32_t>(nvar), fit->name);
    }
  }
  fit->tolerance = number_or(s, FIT_SLOT_TOLERANCE, 0);
  if (fit->tolerance == 0) fit->tolerance = kDefaultTolerance;

  // Step-wide switches: the last FIT statement sets them.
  control->print.itprint = bit(s, FIT_BIT_ITPRINT);
  control->print.printall = bit(s, FIT_BIT_PRINTALL);
  // NOPRINT on either the FIT or the NLOPTIONS statement turns printing off; handleoptions had
  // turned it on before any FIT is read.
  control->print.print_enabled =
      !bit(s, FIT_BIT_NOPRINT) && !(control->nloptions && bit(control->nloptions, NLO_BIT_NOPRINT));
  control->print.nocorr = bit(s, FIT_BIT_NOCORR);

  // Each FIT keeps its own output data sets; the control record's fields
  // name those of the last FIT, as the step-wide switches do.
  host_dataset* outcopula = dataset_of(s, FIT_SLOT_OUTCOPULA);
  control->outcopula = outcopula;
  fit->outcopula = outcopula;
  // OUTCOPULA= counts as requested only when DATA= was given; OUTPSEUDO= is marked given without
  // that condition.
  if (control->data_given && outcopula) {
    control->outcopula_given = 1;
    fit->outcopula_requested = 1;
  }
  host_dataset* outpseudo = dataset_of(s, FIT_SLOT_OUTPSEUDO);
  control->outpseudo = outpseudo;
  fit->outpseudo = outpseudo;
  if (outpseudo) control->outpseudo_given = 1;

  // 0 when the optimizer method is not given.
  fit->optimizer_method = static_cast<int32_t>(number_or(s, FIT_SLOT_OPTMETH, 0));

  fit->init_given = bit(s, FIT_BIT_INIT);
  const bool archimedean =
      fit->family == COPULA_CLAYTON || fit->family == COPULA_GUMBEL || fit->family == COPULA_FRANK;
  // Noted only: with CAL an Archimedean FIT is not refused for INIT=.
  if (fit->init_given && fit->method == COPULA_CAL && archimedean) xpmlog(COPULA_MESSAGE_GROUP, 18, fit->name);
  if (fit->init_given) {
    // The t family's INIT= needs DF=, the Archimedean ones THETA=; the initial value points at the
    // slot's number and so lives as long as the statement.
    if (fit->family == COPULA_T) {
      const xs_option_slot* df = slot(s, FIT_SLOT_DF);
      if (!df) {
        xpmlog(COPULA_MESSAGE_GROUP, 16, fit->name);
        return 1;
      }
      fit->initial_value = const_cast<double*>(&df->value.number);
    } else if (archimedean) {
      const xs_option_slot* theta = slot(s, FIT_SLOT_THETA);
      if (!theta) {
        xpmlog(COPULA_MESSAGE_GROUP, 17, family_name(fit->family), fit->name);
        return 1;
      }
      // An out-of-range initial theta stops the step, since the fit would start outside the
      // family.
      if (!theta_in_range(fit->family, theta->value.number, nvar)) {
        xpmlog(COPULA_MESSAGE_GROUP, 35, theta->value.number, family_name(fit->family), fit->name,
               theta_limit(fit->family));
        return 1;
      }
      fit->initial_value = const_cast<double*>(&theta->value.number);
    }
    host_dataset* cor = dataset_of(s, FIT_SLOT_COR);
    // Noted only; COR= is still kept and checked below.
    if (fit->method == COPULA_CAL && fit->family == COPULA_T && cor) xpmlog(COPULA_MESSAGE_GROUP, 19, fit->name);
    // Presence is taken from the slot itself, and then check_cor refuses a data set whose variable
    // count differs from the VAR list.
    fit->cor_given = slot(s, FIT_SLOT_COR) != nullptr;
    fit->cor_data = cor;
    if (fit->cor_given && check_cor(control, cor)) return 1;
  }

  // Empirical margins by default; UNIFORM selects uniform ones unless EMPIRICAL is also given,
  // which wins.
  fit->margins = bit(s, FIT_BIT_UNIFORM) ? COPULA_UNIFORM : COPULA_EMPIRICAL;
  if (bit(s, FIT_BIT_EMPIRICAL)) fit->margins = COPULA_EMPIRICAL;

  if (bit(s, FIT_BIT_PLOTS)) {
    // plot_kind 0 means no plots, so a PLOTS request without a data kind gets 1.
    fit->plot_kind = static_cast<int32_t>(number_or(s, FIT_SLOT_PLOT_DATA, 1));
    // FIT passes false: its plots are not limited by a draw dimension.
    plot_request(s, static_cast<int32_t>(nvar), false, &fit->plot);
  } else {
    fit->plot_kind = 0;
  }
  // The back pointer copmarg's fitting path uses to reach the control record.
  fit->control = control;
  return 0;
}

int32_t parse_copula_define(copula_control* control, const xs_statement* s) {
  int32_t name_length = 0;
  // An unnamed DEFINE gets the empty name "" of length 0.
  const char* name = name_of(s, FIT_SLOT_NAME, &name_length);
  auto* def = static_cast<copula_define_record*>(record_alloc(control, sizeof(copula_define_record)));
  if (!def) {
    // The record could not be allocated; the message names the DEFINE, or gives an empty name.
    xpmlog(COPULA_MESSAGE_GROUP, 3, "DEFINE", name ? name : "");
    return 1;
  }
  def->name = const_cast<char*>(name ? name : "");
  def->name_length = static_cast<int16_t>(name_length);
  def->name_capacity = static_cast<int16_t>(name_length + 1);
  def->family = static_cast<int32_t>(number_or(s, FIT_SLOT_FAMILY, COPULA_NORMAL));

  const xs_option_slot* df = slot(s, FIT_SLOT_DF);
  const xs_option_slot* theta = slot(s, FIT_SLOT_THETA);
  // NORMAL ignores DF= with a note, T needs DF=, and every other family code needs THETA= within
  // its range.
  switch (def->family) {
    case COPULA_NORMAL:
      if (df) xpmlog(COPULA_MESSAGE_GROUP, 26, def->name);
      break;
    case COPULA_T:
      if (!df) {
        xpmlog(COPULA_MESSAGE_GROUP, 5, def->name);
        return 1;
      }
      def->parameter = const_cast<double*>(&df->value.number);
      break;
    default:
      if (!theta) {
        xpmlog(COPULA_MESSAGE_GROUP, 6, def->name, family_name(def->family));
        return 1;
      }
      // Frank's THETA= has the same lower limit with three or more variables
      // as INIT= of a FIT: below it the copula is not a distribution.
      if (!theta_in_range(def->family, theta->value.number, control->var_list.count)) {
        xpmlog(COPULA_MESSAGE_GROUP, 36, theta->value.number, family_name(def->family), def->name,
               theta_limit(def->family));
        return 1;
      }
      def->parameter = const_cast<double*>(&theta->value.number);
      break;
  }
  def->cor_given = slot(s, FIT_SLOT_COR) != nullptr;
  def->cor_data = dataset_of(s, FIT_SLOT_COR);
  // A correlation matrix of another size than the VAR list cannot be
  // simulated from; it is refused here rather than read out of bounds later.
  if (def->cor_given && control->var_statements > 0 && check_cor(control, def->cor_data)) return 1;

  // Appended at the tail, keeping DEFINE records in statement order.
  if (control->define_tail)
    control->define_tail->next = def;
  else
    control->define_head = def;
  control->define_tail = def;
  return 0;
}

int32_t parse_copula_sim(copula_control* control, const xs_statement* s) {
  int32_t name_length = 0;
  const char* given = name_of(s, SIM_SLOT_NAME, &name_length);
  // Numbered like FIT records: one more than the previous SIMULATE record.
  const int32_t number = control->sim_tail ? control->sim_tail->number + 1 : 1;
  char* name = given ? const_cast<char*>(given) : generated_name(control, "SIM", number, &name_length);
  auto* sim = static_cast<copula_sim_record*>(record_alloc(control, sizeof(copula_sim_record)));
  // The message names the SIMULATE by its given or generated name, rebuilding the latter when the
  // buffer could not be had.
  if (!name || !sim) {
    if (name)
      xpmlog(COPULA_MESSAGE_GROUP, 3, "SIMULATE", name);
    else
      xpmlog(COPULA_MESSAGE_GROUP, 3, "SIMULATE", (std::string("SIM") + std::to_string(number)).c_str());
    return 1;
  }
  if (control->sim_tail)
    control->sim_tail->next = sim;
  else
    control->sim_head = sim;
  control->sim_tail = sim;
  sim->number = number;
  sim->name = name;
  sim->name_length = static_cast<int16_t>(name_length);
  sim->name_capacity = static_cast<int16_t>(given ? name_length + 1 : kNameBuffer);
  sim->statement = s;

  // These counts are the step's totals from checkStatement, not those seen so far.
  if (control->fit_statements == 0 && control->define_statements == 0) {
    xpmlog(COPULA_MESSAGE_GROUP, 10, sim->name);
    return 1;
  }
  // With a DEFINE the draws come from it: SIMULATE must be named, a VAR statement must give the
  // dimension, and a DEFINE of the same name must exist.
  if (control->define_statements > 0 || control->fit_statements == 0) {
    sim->from_fit = 0;
    if (!given) {
      xpmlog(COPULA_MESSAGE_GROUP, 7);
      return 1;
    }
    if (control->var_statements == 0) {
      xpmlog(COPULA_MESSAGE_GROUP, 9, sim->name);
      return 1;
    }
    sim->dimension = static_cast<int32_t>(control->var_list.count);
    const copula_define_record* def = control->define_head;
    while (def && wzstcom(def->name, def->name_length, sim->name, sim->name_length) != 0) def = def->next;
    if (!def) {
      xpmlog(COPULA_MESSAGE_GROUP, 27, sim->name);
      return 1;
    }
    sim->family = def->family;
    sim->cor_data = def->cor_data;
    sim->cor_given = def->cor_given;
    sim->parameter = def->parameter;
    // Normal and t draws without COR= are only noted.
    if ((def->family == COPULA_NORMAL || def->family == COPULA_T) && !def->cor_given)
      xpmlog(COPULA_MESSAGE_GROUP, 22, def->name);
    // Draws from a DEFINE always have uniform margins; EMPIRICAL is noted and ignored, as no fit
    // has built distributions.
    sim->margins = COPULA_UNIFORM;
    if (bit(s, SIM_BIT_EMPIRICAL)) xpmlog(COPULA_MESSAGE_GROUP, 29, sim->name);
  } else {
    sim->from_fit = 1;
    // FIT and SIMULATE statements are read in one pass in statement order, so fit_tail is the last
    // FIT before this SIMULATE.
    copula_fit_record* fit = control->fit_tail;
    sim->fit = fit;
    // The draws always come from the nearest FIT before the statement; a
    // name that is another FIT's (in any case) suggests the user meant that
    // one.
    auto named = [sim](const copula_fit_record* f) {
      return f->name_length == sim->name_length &&
             strncasecmp(f->name, sim->name, static_cast<size_t>(sim->name_length)) == 0;
    };
    if (given && fit && !named(fit))
      for (const copula_fit_record* f = control->fit_head; f; f = f->next)
        if (named(f)) {
          xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_SIM_NAMED_LIKE_FIT, sim->name, fit->name);
          break;
        }
    // Without a FIT the family is -1, which the family range test below refuses.
    sim->family = fit ? fit->family : -1;
    sim->free_parameters = fit ? fit->results.free_parameters : 0;
    // Only the normal and t families carry a correlation matrix for the draws.
    if (fit && (fit->family == COPULA_NORMAL || fit->family == COPULA_T)) sim->correlation = fit->results.correlation;
    // The FIT analyses the VAR list, which without a VAR statement holds the
    // numeric variables of DATA= only; the draws have the same dimension.
    sim->dimension = static_cast<int32_t>(control->var_list.count);
    // UNIFORM wins over EMPIRICAL; with neither, the draws take the FIT's margins.
    if (bit(s, SIM_BIT_UNIFORM))
      sim->margins = COPULA_UNIFORM;
    else if (bit(s, SIM_BIT_EMPIRICAL))
      sim->margins = COPULA_EMPIRICAL;
    else
      sim->margins = fit ? fit->margins : COPULA_EMPIRICAL;
  }

  sim->tolerance = number_or(s, SIM_SLOT_TOLERANCE, 0);
  if (sim->tolerance == 0) sim->tolerance = kDefaultTolerance;

  // Also catches the -1 family of a SIMULATE that has no FIT.
  if (sim->family < COPULA_NORMAL || sim->family > COPULA_FRANK) {
    xpmlog(COPULA_MESSAGE_GROUP, 8, sim->name);
    return 1;
  }

  const xs_option_slot* seed = slot(s, SIM_SLOT_SEED);
  // Absent or 0 takes the clock; negative takes the clock with a note; above the limit stops the
  // step; otherwise the value truncated: SEED=12.7 gives seed and seed_given 12.
  const double seed_value = seed ? seed->value.number : 0;
  // Messages name the seed as written: 2 to the 53rd leaves the seed 0.
  sim->seed_given = seed_value > 0 && seed_value <= COPULA_COUNT_LIMIT ? static_cast<int64_t>(seed_value) : 0;
  if (seed && seed_value < 0) {
    xpmlog(COPULA_MESSAGE_GROUP, 44, seed_value, sim->name);
    sim->seed = static_cast<int64_t>(ztime());
  } else if (seed_value > COPULA_COUNT_LIMIT) {
    xpmlog(COPULA_MESSAGE_GROUP, 45, "SEED=", COPULA_COUNT_LIMIT);
    return 1;
  } else if (seed_value == COPULA_COUNT_LIMIT) {
    sim->seed = 0;
  } else if (seed_value == 0) {
    sim->seed = static_cast<int64_t>(ztime());
  } else {
    sim->seed = static_cast<int64_t>(seed_value);
  }

  // NDRAWS= above the limit stops the step; absent, zero or negative gives 0 draws; fractions are
  // truncated.
  const double draws = number_or(s, SIM_SLOT_NDRAWS, 0);
  if (draws > COPULA_COUNT_LIMIT) {
    xpmlog(COPULA_MESSAGE_GROUP, 45, "NDRAWS=", COPULA_COUNT_LIMIT);
    return 1;
  }
  sim->draws = draws > 0 ? static_cast<int64_t>(draws) : 0;

  sim->method = kSimMethodFrailty;

  // The step-wide outuniform is that of the last SIMULATE that gives OUTUNIFORM=.
  if (slot(s, SIM_SLOT_OUTUNIFORM)) {
    sim->outuniform_given = 1;
    sim->outuniform = dataset_of(s, SIM_SLOT_OUTUNIFORM);
    control->outuniform = sim->outuniform;
    copy_out_name(s, SIM_SLOT_OUTUNIFORM, sim->outuniform_name, &sim->outuniform_name_length);
  }
  if (slot(s, SIM_SLOT_OUT)) {
    // With uniform margins there is no data scale for OUT= to hold, so it is noted and dropped.
    if (sim->margins == COPULA_UNIFORM) {
      xpmlog(COPULA_MESSAGE_GROUP, 15, sim->name);
      // The parser opened OUT= for writing; an ignored OUT= must leave the
      // user's data set as it was rather than replace it with an empty one.
      xs_option_slot* out = const_cast<xs_option_slot*>(slot(s, SIM_SLOT_OUT));
      if (out->value.handle) {
        xoclose(static_cast<host_dataset*>(out->value.handle), XO_CLOSE_DISCARD);
        out->value.handle = nullptr;
      }
    } else {
      sim->out_given = 1;
      sim->out = dataset_of(s, SIM_SLOT_OUT);
      control->out = sim->out;
      copy_out_name(s, SIM_SLOT_OUT, sim->out_name, &sim->out_name_length);
    }
  }

  if (bit(s, SIM_BIT_PLOTS)) {
    // The data kind is read from FIT's slot number, as SIMULATE has none of its own.
    sim->plot_kind = static_cast<int32_t>(number_or(s, FIT_SLOT_PLOT_DATA, 1));
    if (bit(s, SIM_BIT_DISTRIBUTION)) {
      sim->distribution_given = 1;
      // With DISTRIBUTION given, a value of 0 or none selects the distribution function.
      sim->cdf_requested = number_or(s, SIM_SLOT_DISTRIBUTION, 0) == 0;
    }
    // SIMULATE passes true and its draw dimension.
    plot_request(s, sim->dimension, true, &sim->plot);
  } else {
    sim->plot_kind = 0;
  }
  sim->control = control;
  return 0;
}

namespace {

// One note naming every option of the step that has no effect.
void note_idle_options(const xs_statement* statements) {
  // Each table entry is looked for in every statement until found, so the note lists each name
  // once.
  std::string names;
  for (const idle_option& o : kIdleOptions) {
    bool given = false;
    for (const xs_statement* s = statements; s && !given; s = s->next) {
      // The first statement is the PROC statement, matched by the "COPULA" entries; the others by
      // name, with SIM counting as SIMULATE.
      const bool here = s == statements ? std::strcmp(o.statement, "COPULA") == 0
                                        : named(s, o.statement) ||
                                              (std::strcmp(o.statement, "SIMULATE") == 0 && named(s, "SIM"));
      if (here) given = o.slot >= 0 ? slot(s, o.slot) != nullptr : bit(s, o.bit);
    }
    if (!given) continue;
    if (!names.empty()) names += ", ";
    names += o.name;
  }
  if (!names.empty()) xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_IDLE_OPTIONS, names.c_str());
}

}  // namespace

int32_t handleoptions(copula_control* control) {
  proc_block* pb = control->proc;
  // More than two bound relations stop the step before any statement is looked at.
  if (count_bound_relations(control) > 2) {
    xpmlog(COPULA_MESSAGE_GROUP, 38, count_bound_relations(control));
    return 1;
  }
  // A parser error ends the step with the parser's status.
  if (pb->parse_status != 0) xexit(pb->parse_status, 0);
  xs_statement* proc = pb->statements;
  if (!proc) return 1;
  control->debug = bit(proc, PROC_BIT_DEBUG);

  // Names are compared stripped and upper-cased, as written in any case.
  for (xs_statement* s = proc; s; s = s->next) normalize_name(s);
  // After normalize_name, so that the name tests below and in note_idle_options see upper-case
  // names.
  if (checkStatement(control)) return 1;
  note_idle_options(proc);

  // Without DATA= only DEFINE and SIMULATE can run; a FIT is refused.
  host_dataset* input = dataset_of(proc, PROC_SLOT_DATA);
  if (!input) {
    control->data_given = 0;
    if (control->fit_statements > 0) {
      xpmlog(COPULA_MESSAGE_GROUP, 32);
      return 1;
    }
  } else {
    control->input = input;
    // Blank-filled first so a short or failed library query still leaves a padded field.
    std::memset(control->input_library, ' ', sizeof control->input_library);
    xoinfo(input, XO_INFO_LIBNAME, control->input_library);
    struct {
      int16_t length;
      char text[32];
    } member{};
    xoinfo(input, XO_INFO_MEMBER, &member);
    // The length is clamped to 0..32, while all 32 bytes of the member text are copied.
    control->input_member_length = member.length < 0 ? 0 : member.length > 32 ? 32 : member.length;
    std::memcpy(control->input_member, member.text, sizeof control->input_member);
    const std::string shown = display_name(input);
    std::snprintf(control->input_display, sizeof control->input_display, "%s", shown.c_str());
    control->data_given = 1;
    // A data set with fewer than two variables cannot give two margins.
    const int32_t n = variable_count(input);
    if (n < 0) {
      xpmlog(COPULA_MESSAGE_GROUP, 201, control->input_display);
      return 1;
    }
    if (n < 2) {
      xpmlog(COPULA_MESSAGE_GROUP, 33, control->input_display);
      return 1;
    }
  }

  // DATA= and DEFINE exclude each other.
  if (control->data_given && control->define_statements > 0) {
    xpmlog(COPULA_MESSAGE_GROUP, 28, control->input_display);
    return 1;
  }

  const xs_option_slot* by = slot(proc, PROC_SLOT_BY);
  const auto* by_list = by ? static_cast<const xs_by_list*>(by->text) : nullptr;
  // The BY list's numbers are used by reference, counted by the slot's value.
  if (by_list && by_list->numbers) {
    control->by_count = by->value.count;
    control->by_numbers = by_list->numbers;
  }

  // The implicit list is built only when there is no VAR statement and DATA= was given.
  if (control->var_statements == 0 && control->data_given && implicit_var_list(control)) return 1;

  // BY needs an explicit VAR statement; an implicit list has already been built at this point but
  // the step stops.
  if (by && control->var_statements == 0) {
    xpmlog(COPULA_MESSAGE_GROUP, 31);
    return 1;
  }
  // BY and SIMULATE exclude each other.
  if (by && control->sim_statements > 0) {
    xpmlog(COPULA_MESSAGE_GROUP, 30);
    return 1;
  }

  control->in_memory_limit = COPULA_IN_MEMORY_LIMIT;
  // Printing stays on unless a FIT statement turns it off.
  control->print.print_enabled = 1;

  // The VAR list is complete before any FIT, DEFINE or SIMULATE statement is
  // read, wherever the VAR statement stands: their checks count its variables.
  for (xs_statement* s = proc->next; s; s = s->next)
    if (named(s, "VAR") && parse_copula_var(control, s)) return 1;
  // Frozen here: copmarg sizes its distributions by var_count, and records parsed below read the
  // list's count.
  control->var_count = static_cast<int32_t>(control->var_list.count);

  // One pass in statement order, so each SIMULATE sees only the FIT records before it.
  for (xs_statement* s = proc->next; s; s = s->next) {
    int32_t rc = 0;
    if (named(s, "FIT"))
      rc = parse_copula_fit(control, s);
    else if (named(s, "DEFINE"))
      rc = parse_copula_define(control, s);
    else if (named(s, "SIMULATE") || named(s, "SIM"))
      rc = parse_copula_sim(control, s);
    if (rc) return 1;
  }
  return 0;
}
