// BY lists resolved against the data set the procedure reads.
#include <cctype>
#include <string>
#include <vector>

#include "parse/internal.h"
#include "zok/log.h"

namespace zok::parse {

namespace {

// One variable of the data set; the entry at index k-1 is variable k.
struct var_info {
  std::string name;  // upper case
  int type;          // 1 numeric, 2 character
};

// The n bytes of a name; empty for a null one.
std::string_view name_view(const char* p, int n) {
  return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

// Returns the 0-based index of the first variable with this upper-case name, or -1 when there is
// none.
int find(const std::vector<var_info>& vars, const std::string& name) {
  for (size_t i = 0; i < vars.size(); ++i)
    if (vars[i].name == name) return static_cast<int>(i);
  return -1;
}

// Splits NAME12 into NAME and 12; false without trailing digits.
bool numbered(const std::string& s, std::string* prefix, long long* value) {
  // For "NAME12", k stops at 4, giving "NAME" and 12. At most 18 digits are taken, so the value
  // always fits in a long long.
  size_t k = s.size();
  while (k > 0 && std::isdigit(static_cast<unsigned char>(s[k - 1]))) --k;
  if (k == s.size() || s.size() - k > 18) return false;
  *prefix = s.substr(0, k);
  *value = std::stoll(s.substr(k));
  return true;
}

}  // namespace

int resolve_by_list(parse_run* r, xs_by_list* list, host_dataset* ds, const xs_token* at,
                    int* resolved) {
  int32_t nv = 0;
  if (xvallvr(ds, &nv) != XO_OK) return XS_STATUS_ERROR;
  std::vector<var_info> vars;
  for (int32_t k = 1; k <= nv; ++k) {
    host_var_attr a;
    if (xvname(ds, k, &a) != XO_OK) return XS_STATUS_ERROR;
    // Names are stored in upper case, so that every lookup below ignores case.
    vars.push_back({upper(name_view(a.name, a.name_len)), a.type});
  }
  std::vector<int32_t> numbers;
  std::vector<uint8_t> desc;
  // Names are matched case-blind and reported as written.
  auto missing = [&](const std::string& matched) {
    std::string name = matched;
    for (int i = 0; i < list->count; ++i) {
      const xs_by_item& it = list->items[i];
      if (it.name && upper(name_view(it.name, it.name_len)) == matched) name.assign(it.name, static_cast<size_t>(it.name_len));
      if (it.name2 && upper(name_view(it.name2, it.name2_len)) == matched) name.assign(it.name2, static_cast<size_t>(it.name2_len));
    }
    xpmlog(129, 121, at->line, at->column, static_cast<int>(name.size()), name.data());
    return XS_STATUS_ERROR;
  };
  // from and to are 0-based and both included; type 0 takes every variable. The numbers stored are
  // 1-based, and each gets a descending flag that is set once the whole item is done.
  auto add_span = [&](int from, int to, int type) {
    for (int k = from; k <= to; ++k)
      if (type == 0 || vars[static_cast<size_t>(k)].type == type) {
        numbers.push_back(k + 1);
        desc.push_back(0);
      }
  };
  for (int i = 0; i < list->count; ++i) {
    const xs_by_item& it = list->items[i];
    const std::string a = upper(name_view(it.name, it.name_len)), b = upper(name_view(it.name2, it.name2_len));
    const size_t before = numbers.size();
    switch (it.form) {
      case 1: {
        int k = find(vars, a);
        if (k < 0) return missing(a);
        add_span(k, k, 0);
        break;
      }
      case 2: {  // a1 - a5: every numbered name must be there
        std::string pa, pb;
        long long va, vb;
        // X1-X3 needs X1, X2 and X3 to exist. X3-X1 is refused, and so is X1-Y3, because the
        // prefixes differ.
        if (!numbered(a, &pa, &va) || !numbered(b, &pb, &vb) || pa != pb || va > vb) return missing(a + "-" + b);
        for (long long v = va; v <= vb; ++v) {
          int k = find(vars, pa + std::to_string(v));
          if (k < 0) return missing(pa + std::to_string(v));
          add_span(k, k, 0);
        }
        break;
      }
      case 3:
      case 4:
      case 5: {  // a -- b: by position, optionally of one type
        int ka = find(vars, a), kb = find(vars, b);
        if (ka < 0) return missing(a);
        if (kb < 0) return missing(b);
        if (ka > kb) return missing(a + "--" + b);
        // Form 4 keeps only numeric variables and form 5 only character ones: with A, B and C
        // where B is character, A--C in form 4 gives 1 and 3.
        add_span(ka, kb, it.form == 4 ? 1 : (it.form == 5 ? 2 : 0));
        break;
      }
      case 6:  // a: every variable whose name begins with a
        for (size_t k = 0; k < vars.size(); ++k)
          if (vars[k].name.compare(0, a.size(), a) == 0) add_span(static_cast<int>(k), static_cast<int>(k), 0);
        // A prefix that matches no variable is reported as "A:".
        if (numbers.size() == before) return missing(a + ":");
        break;
      case 7:
        add_span(0, nv - 1, 1);
        break;
      case 8:
        add_span(0, nv - 1, 2);
        break;
      case 9:
        add_span(0, nv - 1, 0);
        break;
      default:
        return XS_STATUS_ERROR;
    }
    // The item's DESCENDING applies to every variable that the item added.
    for (size_t k = before; k < numbers.size(); ++k) desc[k] = it.descending;
  }
  // The pool block is zero-filled and has room for one more entry than there are numbers, so the
  // list ends with a 0.
  auto* out = static_cast<int32_t*>(r->alloc(static_cast<int64_t>(numbers.size() + 1) * 4));
  for (size_t k = 0; k < numbers.size(); ++k) out[k] = numbers[k];
  list->numbers = out;
  *resolved = static_cast<int>(numbers.size());
  // The data set receives the numbers together with their descending flags and the list's
  // NOTSORTED setting.
  if (xbyset(ds, static_cast<int>(numbers.size()), numbers.data(), desc.data(), list->notsorted) != XO_OK)
    return XS_STATUS_ERROR;
  return 0;
}

}  // namespace zok::parse
