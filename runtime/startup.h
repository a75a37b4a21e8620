// Module start-up: the three module globals, mcn_main, and the macro that lays
// down a module's image record, program list and program record.
#pragma once

#include "zok/host.h"
#include "zok/module.h"

extern "C" {

// Stored by mcn_main on entry. task_context, xinit and wztxxlt read the step, pool, tables and
// charset through it, so none of them may run before mcn_main.
ZOK_EXPORT extern host_gcb* v_global_gcb_anchor;
// Also stored by mcn_main; host_callable passes it to vir2g with every routine it registers.
ZOK_EXPORT extern host_pidb* v_global_pidb_anchor;
// Copied from the control block's qk field by mcn_main, after himodcn has run.
ZOK_EXPORT extern qk_handle* Exported_QKHandle;

// Stores both anchors, calls himodcn, copies the handle and returns the module's image record.
// That record is vi_mcn, laid down by ZOK_MODULE_RECORDS.
ZOK_EXPORT const zok_image_record* mcn_main(host_gcb* gcb, host_pidb* pidb);
// Empty in startup.cpp; mcn_main calls it between storing the anchors and copying the handle.
ZOK_EXPORT void himodcn(void);

// Defined once per module by ZOK_MODULE_RECORDS.
ZOK_EXPORT extern const zok_image_record vi_mcn;

}  // extern "C"

// Build stamps.
#define ZOK_BUILD_ID "1.02.02R1B102313"
// ZOK_MODULE_RECORDS takes its build identifier and date as arguments and stores them in vi_mcn.
// These stamps reach an image only when a module passes them to that macro.
#define ZOK_BUILD_DATE "Oct 24 2013"
#define ZOK_BUILD_ID_RISKG "1.02.02R1B052312"
#define ZOK_BUILD_DATE_RISKG "May 30 2012"

// Lays down pcn_<UPPER>, mcn_pcns and vi_mcn for a module.  `name8` is the
// module name blank-padded to exactly eight characters.
#define ZOK_MODULE_RECORDS(UPPER, name8, entry_fn, kind_value, per_module_value, build_id,  \
                           build_date, notice_text)                                         \
  static_assert(sizeof(name8) == 9, "module name must be eight characters");               \
  extern "C" {                                                                              \
  ZOK_EXPORT extern const zok_program_record pcn_##UPPER;                                   \
  ZOK_EXPORT extern const zok_program_record* const mcn_pcns[2];                            \
  const zok_program_record pcn_##UPPER = {                                                  \
      {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},                                     \
      1024,                                                                                 \
      1024,                                                                                 \
      {name8[0], name8[1], name8[2], name8[3], name8[4], name8[5], name8[6], name8[7]},     \
      0,                                                                                    \
      reinterpret_cast<zok_entry_fn>(entry_fn),                                             \
      kind_value,                                                                           \
      9683,                                                                                 \
      per_module_value,                                                                     \
      15};                                                                                  \
  const zok_program_record* const mcn_pcns[2] = {&pcn_##UPPER, nullptr};                    \
  const zok_image_record vi_mcn = {ZOK_IMAGE_MARKER,                                        \
                                   ZOK_IMAGE_MAGIC,                                         \
                                   0,                                                       \
                                   8,                                                       \
                                   "1.02",                                                  \
                                   build_id,                                                \
                                   build_date,                                              \
                                   mcn_pcns,                                                \
                                   notice_text,                                             \
                                   "001"};                                                  \
  }
