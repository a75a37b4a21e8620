// The start-up face of a module: the records the loader reads from a module
// after calling its mcn_main.  The module defines them; the host only reads.
#pragma once

#include "zok/abi.h"

struct host_gcb;
struct host_pidb;

extern "C" {

// Marker at the head of every image record.
#define ZOK_IMAGE_MARKER "ZOK_Image_Information="
// The 32-bit value the loader expects right after the marker.
#define ZOK_IMAGE_MAGIC 0x4B4F5A31u  // "1ZOK" little-endian

typedef void (*zok_entry_fn)(void);  // the real signature depends on the program kind

struct zok_program_record;

// Image record (120 bytes), returned by mcn_main.
struct zok_image_record {
  char marker[24];                            //   0 marker, NUL-padded
  uint32_t magic;                             //  24 ZOK_IMAGE_MAGIC
  uint32_t zero;                              //  28
  uint64_t eight;                             //  32 the number 8
  char release[6];                            //  40 "1.02"
  char build_id[20];                          //  46
  char build_date[30];                        //  66
  const zok_program_record* const* programs;  //  96 mcn_pcns
  const char* notice;                         // 104 one line, NUL-terminated
  char tail[8];                               // 112 "001"
};
ZOK_OFFSET(zok_image_record, magic, 24);
ZOK_OFFSET(zok_image_record, eight, 32);
ZOK_OFFSET(zok_image_record, release, 40);
ZOK_OFFSET(zok_image_record, build_id, 46);
ZOK_OFFSET(zok_image_record, build_date, 66);
ZOK_OFFSET(zok_image_record, programs, 96);
ZOK_OFFSET(zok_image_record, notice, 104);
ZOK_OFFSET(zok_image_record, tail, 112);
static_assert(sizeof(zok_image_record) == 120);

// Program kinds.  An appendage serves a numbered service vector (wiinstl).
enum : uint64_t { ZOK_PROGRAM_OTHER = 1, ZOK_PROGRAM_PROCEDURE = 3, ZOK_PROGRAM_APPENDAGE = 5 };

// Program record (80 bytes), one per module.
struct zok_program_record {
  uint8_t lead[8];      //  0 00 00 FF FF FF FF FF FF
  uint64_t n1024a;      //  8
  uint64_t n1024b;      // 16
  char name[8];         // 24 lower case, blank-padded, no NUL
  uint64_t zero;        // 32
  zok_entry_fn entry;   // 40
  uint64_t kind;        // 48 ZOK_PROGRAM_PROCEDURE or ZOK_PROGRAM_OTHER
  uint64_t n9683;       // 56
  uint64_t per_module;  // 64
  uint64_t n15;         // 72
};
ZOK_OFFSET(zok_program_record, n1024a, 8);
ZOK_OFFSET(zok_program_record, name, 24);
ZOK_OFFSET(zok_program_record, zero, 32);
ZOK_OFFSET(zok_program_record, entry, 40);
ZOK_OFFSET(zok_program_record, kind, 48);
ZOK_OFFSET(zok_program_record, n9683, 56);
ZOK_OFFSET(zok_program_record, per_module, 64);
ZOK_OFFSET(zok_program_record, n15, 72);
static_assert(sizeof(zok_program_record) == 80);

typedef const zok_image_record* (*zok_mcn_main_fn)(host_gcb*, host_pidb*);

// ---- the loader ------------------------------------------------------------
struct zok_module {
  void* handle;                         // dlopen handle
  const zok_image_record* image;
  const zok_program_record* program;
  char name[9];                         // NUL-terminated, trailing blanks removed
};

// Loads module `name` (1 to 8 of a-z, 0-9, _) from the installation's module
// directory, runs its start-up and checks its records.  0 on success; otherwise
// a non-zero code and a message in err (NUL-terminated, at most errcap bytes).
ZOK_HOST_API int zok_module_load(const char* name, zok_module* out, char* err, int errcap);
// The same for a module file at an explicit path; the records must name `name`.
ZOK_HOST_API int zok_module_load_file(const char* path, const char* name, zok_module* out,
                                      char* err, int errcap);
ZOK_HOST_API void zok_module_unload(zok_module* module);
// The directory modules are loaded from.
ZOK_HOST_API const char* zok_module_dir(void);

// Loader codes.
enum : int {
  ZOK_MOD_OK = 0,
  ZOK_MOD_BAD_NAME = 1,   // not a module name
  ZOK_MOD_NOT_FOUND = 2,  // no such module file, or it cannot be opened
  ZOK_MOD_NO_START = 3,   // no mcn_main
  ZOK_MOD_BAD_IMAGE = 4,  // marker or fixed fields wrong
  ZOK_MOD_BAD_PROGRAM = 5 // program list, name or entry wrong
};

// ---- host modules loaded by name at run time ---------------------------------
// A module a product loads for its own use (the optimization server, for
// one).  The handle is the host's; the product only passes it back.
struct host_image;

// Statuses of the three services (texts in the host's status group).
enum : uint32_t {
  WI_BAD_NAME = 0x80000A01u,    // not a module name
  WI_NOT_LOADED = 0x80000A02u,  // the module cannot be loaded (absent, or its records are wrong)
  WI_NO_IMAGE = 0x80000A03u,    // a null or unknown image handle
};

// Loads the module `name` (1 to 8 letters, digits or _, trailing blanks
// ignored, upper case taken as lower) from the installation's module
// directory, or finds it already loaded, and stores its image handle in
// *image (null on failure).  flags, hold, value and mode are load settings
// that the stand-in accepts and does not use.  0, WI_BAD_NAME or WI_NOT_LOADED.
ZOK_HOST_API int32_t wiloadv(host_image** image, const char* name, int32_t flags, int32_t hold,
                             int64_t value, int32_t mode);
// The entry of a loaded module's program record into *entry (null on
// failure).  0 or WI_NO_IMAGE.
ZOK_HOST_API int32_t viidb2g(host_image* image, zok_entry_fn* entry);
// Releases one load of the image; the module is closed with its last load.
// 0 or WI_NO_IMAGE.
ZOK_HOST_API int32_t widelet(host_image* image);

// ---- installable appendages ----------------------------------------------------
// An appendage is a host module whose program (kind ZOK_PROGRAM_APPENDAGE)
// serves one numbered service vector: its entry, called with no arguments,
// hands back its slot table.  wiinstl installs it at its vector; a product
// reaches the services only through the table zok_service_vector answers.
struct zok_service_table {
  int32_t vector;      // 0 the vector the module serves
  int32_t count;       // 4 slots in `slots`
  void* const* slots;  // 8 slot k: a service entry, null where the module serves none
};
ZOK_OFFSET(zok_service_table, vector, 0);
ZOK_OFFSET(zok_service_table, count, 4);
ZOK_OFFSET(zok_service_table, slots, 8);
static_assert(sizeof(zok_service_table) == 16);
typedef const zok_service_table* (*zok_appendage_entry_fn)(void);

// Further statuses of the install service (texts in the host's status group).
enum : uint32_t {
  WI_VECTOR_TAKEN = 0x80000A04u,   // the vector holds another module
  WI_NOT_APPENDAGE = 0x80000A05u,  // the module is no appendage, or serves another vector
  WI_NO_SERVICE = 0x80000A06u,     // nothing is installed at that vector and slot
};

// Installs the appendage module `name` (named as wiloadv names modules, from
// the module directory only) at the vector named by the low 16 bits of
// `code` (917885 names vector 381, 458891 vector 139).  a to d are install
// settings the stand-in accepts and does not use.  0 when it is installed,
// also when that module is already installed there; WI_BAD_NAME,
// WI_NOT_LOADED, WI_NOT_APPENDAGE or WI_VECTOR_TAKEN otherwise.  An installed
// module stays until shut-down.
ZOK_HOST_API int32_t wiinstl(int32_t code, const char* name, int32_t a, int32_t b, int32_t c,
                             int32_t d);
// The slot table installed at vector `number`, or null.
ZOK_HOST_API const zok_service_table* zok_service_vector(int32_t number);


}  // extern "C"
