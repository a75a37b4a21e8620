// The DSIO statement: reads a risk-factor data set whole by the chosen open
// type and writes it back in the same layout, logging each step and, on
// request, the time the read and the write took.
#include <climits>
#include <cstring>

#include "riskengine/dsio.h"
#include "riskproc/drivers.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

// Option slots of the statement.
enum : int { kInData = 1, kOutData = 2, kOpenType = 4, kVarName = 5, kPrintTime = 6 };

// The VARNAME= names, lower-cased in place, as varstrings from the pool;
// false when memory is short.
bool varname_list(const xs_statement* s, qk_pool* pool, varstring** names, int32_t* count) {
  *names = nullptr;
  *count = 0;
  const xs_option_slot* slot = rsktst_slot(s, kVarName);
  if (!slot || !slot->text || slot->value.length <= 0) return true;
  int64_t left = slot->value.length;
  auto* out = static_cast<varstring*>(
      pool->ops->alloc(pool, sizeof(varstring) * static_cast<uint64_t>(left / 2 + 1), QK_POOL_ZERO));
  if (!out) return false;
  char* p = static_cast<char*>(slot->text);
  int32_t n = 0;
  while (left > 0) {
    const auto length = static_cast<int>(strnlen(p, static_cast<size_t>(left)));
    left -= length + 1;
    if (length > 0 && length <= UINT16_MAX) {
      wzstrlo(p, length);
      out[n++] = varstring{static_cast<uint16_t>(length), static_cast<uint16_t>(length), p};
    }
    p += length + 1;
  }
  *names = out;
  *count = n;
  return true;
}

// Output names from the record's variable list: the data set's order, so
// every name stands over its own values.
varstring* names_of(const ds_data* data, qk_pool* pool) {
  const int32_t n = data->nvars;
  auto* names = static_cast<varstring*>(
      pool->ops->alloc(pool, sizeof(varstring) * static_cast<uint64_t>(n > 0 ? n : 1), QK_POOL_ZERO));
  if (!names) return nullptr;
  int32_t k = 0;
  for (const ds_varnode* node = data->list ? data->list->head : nullptr; node && k < n; node = node->next, ++k) {
    const varstring* from = node->name;
    if (!from || from->length == 0) continue;
    auto* text = static_cast<char*>(pool->ops->alloc(pool, from->length, 0));
    if (!text) return nullptr;
    std::memcpy(text, from->text, from->length);
    names[k] = varstring{from->capacity > from->length ? from->capacity : from->length, from->length, text};
  }
  return names;
}

int run(const xs_statement* statement, qk_pool* pool) {
  const rsktst_text in = rsktst_text_option(statement, kInData);
  const rsktst_text out = rsktst_text_option(statement, kOutData);
  int64_t open_type = 0, print_time = 0;
  if (rsktst_integer_option(statement, kOpenType, "OPENTYPE", INT32_MIN, INT32_MAX, &open_type) != 0 ||
      rsktst_integer_option(statement, kPrintTime, "PRINTTIME", INT32_MIN, INT32_MAX, &print_time) != 0)
    return 1;
  rsktst_clock clock;
  clock.on = print_time != 0;

  host_name_part libref, member, out_libref, out_member;
  rsktst_split_paths(in, out, &libref, &member, &out_libref, &out_member);

  auto* request = static_cast<ds_read_request*>(pool->ops->alloc(pool, sizeof(ds_read_request), QK_POOL_ZERO));
  varstring* names = nullptr;
  int32_t count = 0;
  if (!request || !varname_list(statement, pool, &names, &count)) {
    xpslog("%1zThere is not enough memory for the DSIO test.");
    return 1;
  }
  if (rsktst_check_repeated_varnames(names, count) != 0) return 1;
  request->libref = libref;
  request->member = member;
  request->pool = pool;
  request->open_type = static_cast<int32_t>(open_type);
  request->check_mode = open_type == DS_CHOLESKY ? DS_CHECK_CLAMP : DS_CHECK_NONE;

  ds_handle* handle = ds_init_read(request, names, nullptr, count, 1);
  if (!handle) {
    xpslog("ERROR: Can't initialize ds read1");
    return 1;
  }
  // The layer leaves out a name that is not a numeric variable of the input
  // without a word; the user is told which, and the rest are read.
  for (int32_t j = 0; j < count; ++j)
    if (!rsktst_listed(handle->list, names[j]))
      xpslog("%2zVARNAME= names %*s, which is not a numeric variable of the data set %*s; it is left out.",
             static_cast<int>(names[j].length), names[j].text, in.length, in.text);
  xpslog("MSG: Read from the data set %*s", in.length, in.text);
  clock.start();
  ds_data* data = ds_read(handle);
  clock.stop();
  ds_close(handle);
  if (!data && handle->lacked)
    xpslog("%1zOPENTYPE=%d reads the rows whose _TYPE_ is %s, and the data set %*s has none: it is not a data "
           "set of that layout.",
           static_cast<int>(open_type), handle->lacked, in.length, in.text);
  if (!data) {
    xpslog("MSG: Failed to read the data set %*s ", in.length, in.text);
    return 1;
  }

  xpslog("MSG: Write to the data set %*s ", out.length, out.text);
  clock.start();
  varstring* out_names = names_of(data, pool);
  ds_output_name output{out_libref, out_member};
  const int32_t rc = out_names ? ds_write(data, out_names, pool, output) : 1;
  clock.stop();
  if (rc != 0) {
    // A data set is not written without a variable, and the list that was
    // read can be empty: say why, or the failure would look like a fault of
    // the output.
    if (data->nvars < 1) {
      if (count > 0)
        xpslog("%1zNone of the VARNAME= names is a numeric variable of the data set %*s, so there is nothing to "
               "write.",
               in.length, in.text);
      else
        xpslog("%1zThe data set %*s has no numeric variable whose name does not begin with an underscore, so "
               "there is nothing to write.",
               in.length, in.text);
    }
    xpslog("ERROR: Failed to write the data set %*s.", out.length, out.text);
    return 1;
  }
  return 0;
}

}  // namespace

int runDSIOTest(xs_statement* statement) {
  qk_pool_params pool_options{};
  qk_pool* pool = Exported_QKHandle->pool_create(Exported_QKHandle, &pool_options, nullptr, "DSIO Pool");
  if (!pool) {
    xpslog("%1zCannot create the memory pool.");
    return 1;
  }
  // The pool holds the request, the names, the handle and the record; it
  // goes on every path.
  const int rc = run(statement, pool);
  pool->ops->destroy(pool);
  return rc;
}
