// Checked list accessors over the host's list services.
#include "riskgraph/list_access.h"

#include <cstring>

#include "runtime/messages.h"
#include "runtime/startup.h"
#include "runtime/strings.h"

namespace {

constexpr int kGroup = 667;
// The heading lengths 18 and 21 are passed to slput as they stand, so they must match these texts.
constexpr char kInvalidList[] = "The invalid list: ";      // 18 characters
constexpr char kInvalidSublist[] = "The invalid sublist: ";  // 21 characters
constexpr char kMissingName[] = "*missing name*";
// The largest 16-bit value is what rsogets leaves in *out when the item cannot be read.
constexpr int16_t kShortReset = 32767;

// The ordinary missing value, taken from the global missing-value table at the index of '.'.
double missing() { return v_global_gcb_anchor->missing[static_cast<unsigned char>('.')]; }

// A name length below zero: the name is NUL-terminated.
int name_len(const char* name, int length) { return length < 0 ? wzstlen(name) : length; }

void print_invalid(host_list* list) { slput(list, kInvalidList, 18, SL_DEST_LOG); }

// rskmlog takes its arguments through varargs, so 64-bit numbers are widened to long long
// explicitly.
long long ll(int64_t v) { return static_cast<long long>(v); }

// A text of the list as a varstring; false when it is too long for one.
bool to_varstring(const char* text, int32_t length, varstring* out) {
  // A length of INT16_MAX or more is refused because maximum, one more than the length, must still
  // fit in an int16_t; 32766 gives a maximum of 32767.
  if (length < 0 || length >= INT16_MAX) return false;
  // The varstring points into the text the list service returned; nothing is copied.
  out->text = const_cast<char*>(text);
  out->length = static_cast<int16_t>(length);
  out->maximum = static_cast<int16_t>(length + 1);
  return true;
}

// The item count of a list, 0 for a null or freed one.  The host is asked
// first (position 0 is outside every list, so a live list answers with a
// position error), so that a stale pointer is never read.
int64_t item_count(host_list* list) {
  double unused;
  return slitmd(list, 0, &unused) == SL_POSITION ? list->count : 0;
}

void zero(varstring* v) {
  v->maximum = 0;
  v->length = 0;
  v->text = nullptr;
}

}  // namespace

extern "C" {

int rsogetc(host_list* list, const char* name, int name_length, varstring* out, const char* method,
            int method_length) {
  name_length = name_len(name, name_length);
  const char* text = nullptr;
  int32_t length = 0;
  // A missing item and one too long for a varstring both end in message 54.
  if (slgnc(list, name, name_length, 1, 1, &text, &length) == SL_OK &&
      to_varstring(text, length, out))
    return 0;
  rskmlog(nullptr, kGroup, 54, name_length, name, method_length, method);
  print_invalid(list);
  zero(out);
  return 1;
}

int rsogets(host_list* list, const char* name, int name_length, int16_t* out, const char* method,
            int method_length) {
  name_length = name_len(name, name_length);
  if (slgns(list, name, name_length, 1, 1, out) == SL_OK) return 0;
  rskmlog(nullptr, kGroup, 55, name_length, name, method_length, method);
  print_invalid(list);
  *out = kShortReset;
  return 1;
}

int rsogetd(host_list* list, const char* name, int name_length, double* out, const char* method,
            int method_length) {
  name_length = name_len(name, name_length);
  if (slgnd(list, name, name_length, 1, 1, out) == SL_OK) return 0;
  rskmlog(nullptr, kGroup, 55, name_length, name, method_length, method);
  print_invalid(list);
  *out = missing();
  return 1;
}

int rsogetl(host_list* list, const char* name, int name_length, host_list** out,
            const char* method, int method_length) {
  name_length = name_len(name, name_length);
  int64_t id = 0;
  // The item holds a list id; slistp turns it into a list, and a null result means the id names no
  // live list (message 57, with the id).
  if (slgnl(list, name, name_length, 1, 1, &id) != SL_OK) {
    rskmlog(nullptr, kGroup, 56, name_length, name, method_length, method);
  } else if (host_list* sub = slistp(id, nullptr)) {
    *out = sub;
    return 0;
  } else {
    rskmlog(nullptr, kGroup, 57, ll(id), name_length, name, method_length, method);
  }
  print_invalid(list);
  *out = nullptr;
  return 1;
}

int rsoitml(host_list* list, int64_t position, host_list_ctx* ctx, host_list** out,
            const char* method, int method_length) {
  int64_t id = 0;
  // Unlike rsogetl, the sublist is resolved with the caller's context.
  if (slitml(list, position, &id) != SL_OK) {
    rskmlog(nullptr, kGroup, 93, ll(position), method_length, method);
  } else if (host_list* sub = slistp(id, ctx)) {
    *out = sub;
    return 0;
  } else {
    rskmlog(nullptr, kGroup, 59, ll(id), ll(position), method_length, method);
  }
  print_invalid(list);
  *out = nullptr;
  return 1;
}

int rsoitmc(host_list* list, int64_t position, void*, varstring* out, const char* method,
            int method_length) {
  const char* text = nullptr;
  int32_t length = 0;
  if (slitmc(list, position, &text, &length) != SL_OK) {
    // A failed read logs message 90; on this path and the bad-length one only out->length is
    // reset, so text and maximum keep what they held.
    rskmlog(nullptr, kGroup, 90, ll(position), method_length, method);
  } else if (to_varstring(text, length, out)) {
    return 0;
  } else {
    // A length that a varstring cannot hold is reported as a bad length.
    rskmlog(nullptr, kGroup, 91, ll(position), method_length, method);
  }
  print_invalid(list);
  out->length = 0;
  return 1;
}

int rsoitmd(host_list* list, int64_t position, void*, double* out, const char* method,
            int method_length) {
  if (slitmd(list, position, out) == SL_OK) return 0;
  rskmlog(nullptr, kGroup, 92, ll(position), method_length, method);
  print_invalid(list);
  *out = missing();
  return 1;
}

int rsoinsc(host_list* list, const varstring* value, const char* name, int name_length,
            const char* method, int method_length) {
  // A null name is inserted with length 0, so the item is unnamed.
  name_length = name ? name_len(name, name_length) : 0;
  // A null value is not inserted and is reported through message 60 as an empty text.
  if (value && slinsc(list, value->text, value->length, -1, name, name_length) == SL_OK) return 0;
  const int vlen = value ? value->length : 0;
  rskmlog(nullptr, kGroup, 60, name_length, name, method_length, method, vlen,
          value ? value->text : nullptr);
  print_invalid(list);
  return 1;
}

int rsoinss(host_list* list, int16_t value, const char* name, int name_length, const char* method,
            int method_length) {
  name_length = name ? name_len(name, name_length) : 0;
  if (slinss(list, value, -1, name, name_length) == SL_OK) return 0;
  // The short is logged as a double because message 61 is shared with rsoinsd.
  rskmlog(nullptr, kGroup, 61, name_length, name, method_length, method, static_cast<double>(value));
  print_invalid(list);
  return 1;
}

int rsoinsd(host_list* list, const char* name, int name_length, const char* method,
            int method_length, double value) {
  name_length = name ? name_len(name, name_length) : 0;
  if (slinsd(list, value, -1, name, name_length) == SL_OK) return 0;
  rskmlog(nullptr, kGroup, 61, name_length, name, method_length, method, value);
  print_invalid(list);
  return 1;
}

int rsoinsl(host_list* list, int64_t sublist_id, const char* name, int name_length,
            const char* method, int method_length) {
  name_length = name ? name_len(name, name_length) : 0;
  if (slinsl(list, sublist_id, -1, name, name_length) == SL_OK) return 0;
  rskmlog(nullptr, kGroup, 62, name_length, name, method_length, method);
  print_invalid(list);
  // The sublist that could not be inserted is also written to the log under its own heading.
  slput(slistp(sublist_id, nullptr), kInvalidSublist, 21, SL_DEST_LOG);
  return 1;
}

// Binary search for the insertion place (lo), then one insert there.
int rsosric(host_list* list, const varstring* value, const char* name, int name_length,
            const char* method, int method_length) {
  name_length = name ? name_len(name, name_length) : 0;
  const char* vtext = value ? value->text : nullptr;
  const int vlen = value ? value->length : 0;
  // The list must already be sorted by wzstcom; items 1 to count are searched, and an empty or
  // unreadable list gives hi 0, so the insert goes at position 1.
  int64_t lo = 1, hi = item_count(list);
  while (hi >= lo) {
    const int64_t mid = lo + (hi - lo) / 2;
    varstring item{};
    // A failed item read returns 1 at once; rsoitmc has already logged it.
    if (rsoitmc(list, mid, nullptr, &item, method, method_length) != 0) return 1;
    const int c = wzstcom(vtext, vlen, item.text, item.length);
    if (c > 0)
      lo = mid + 1;
    else if (c < 0)
      hi = mid - 1;
    else
      return 0;
  }
  // lo is the first position whose item compares above the value; with items A, C, E and value D,
  // mid 2 (C) moves lo to 3, mid 3 (E) moves hi to 2, so D goes in at 3. A value equal to an item
  // returned 0 above without inserting, which keeps the list free of duplicates.
  if (value && slinsc(list, vtext, vlen, lo, name, name_length) == SL_OK) return 0;
  rskmlog(nullptr, kGroup, 54, name_length, name, method_length, method);
  print_invalid(list);
  return 1;
}

int rsosrid(host_list* list, const char* name, int name_length, const char* method,
            int method_length, double value) {
  // Same search as rsosric over numeric items, which must be in ascending order.
  int64_t lo = 1, hi = item_count(list);
  while (hi >= lo) {
    const int64_t mid = lo + (hi - lo) / 2;
    double item = 0;
    if (rsoitmd(list, mid, nullptr, &item, method, method_length) != 0) return 1;
    if (value > item)
      lo = mid + 1;
    else if (value < item)
      hi = mid - 1;
    else
      return 0;  // equal, or unordered (a NaN on either side)
  }
  // The new value goes at lo, the first position holding a larger item, or at count + 1 after all
  // of them.
  if (slinsd(list, value, lo, name, name_length) == SL_OK) return 0;
  rskmlog(nullptr, kGroup, 54, name_length, name, method_length, method);
  print_invalid(list);
  return 1;
}

// Unlike rsogetc this reads without logging and returns the list service's own code.
int rsogetcq(host_list* list, const char* name, int name_length, varstring* out) {
  name_length = name_len(name, name_length);
  const char* text = nullptr;
  int32_t length = 0;
  const int32_t rc = slgnc(list, name, name_length, 1, 1, &text, &length);
  // An empty text fails the test; it then comes back with the read's code and length and maximum
  // 0.
  if (rc == SL_OK && length > 0 && to_varstring(text, length, out)) return 0;
  out->length = 0;
  out->maximum = 0;
  // A text too long for a varstring is reported as SL_LENGTH; otherwise the caller gets the read's
  // code.
  return rc == SL_OK && length >= INT16_MAX ? SL_LENGTH : rc;
}

int rsogetlq(host_list* list, const char* name, int name_length, host_list** out) {
  name_length = name_len(name, name_length);
  int64_t id = 0;
  // Quiet as well: on either failure 1 is returned and *out is left as it was.
  if (slgnl(list, name, name_length, 1, 1, &id) != SL_OK) return 1;
  host_list* sub = slistp(id, nullptr);
  if (!sub) return 1;
  *out = sub;
  return 0;
}

int rsoltyp(host_list* list, const char* type_name, const char* method, int method_length) {
  if (!list) {
    rskmlog(nullptr, kGroup, 67, method_length, method);
    return 1;
  }
  varstring objtype{};
  // A missing OBJTYPE is already logged by rsogetc, so only 1 is returned here.
  if (rsogetc(list, "OBJTYPE", 7, &objtype, method, method_length) != 0) return 1;
  const int type_length = wzstlen(type_name);
  if (wzstcom(objtype.text, objtype.length, type_name, type_length) == 0) return 0;
  varstring name{};
  // NAME is read only for the mismatch message; when it is absent rsogetc logs that too, and the
  // placeholder text is used.
  if (rsogetc(list, "NAME", 4, &name, method, method_length) != 0) {
    name.text = const_cast<char*>(kMissingName);
    name.length = static_cast<int16_t>(std::strlen(kMissingName));
  }
  rskmlog(nullptr, kGroup, 70, method_length, method, type_length, type_name, int(name.length),
          name.text, int(objtype.length), objtype.text);
  print_invalid(list);
  return 1;
}

int rsoself(host_instance* instance, rsog_instance** out, void** second, const char* method,
            int method_length) {
  if (!instance) {
    rskmlog(nullptr, kGroup, 68, method_length, method);
    *out = nullptr;
    return 1;
  }
  auto* record =
      instance->object ? static_cast<rsog_instance*>(instance->object->class_slot) : nullptr;
  if (!record) {
    rskmlog(nullptr, kGroup, 49);
    *out = nullptr;
    return 1;
  }
  *out = record;
  if (second) {
    *second = record->second;
    if (!record->second) {
      rskmlog(nullptr, kGroup, 50);
      return 1;
    }
  }
  return 0;
}

}  // extern "C"
