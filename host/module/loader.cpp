// The module loader.  Modules come only from the installation's module
// directory (beside libzokhost.so), by a plain name, so no program text or
// working directory can choose what code is loaded.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "module/blas.h"
#include "zok/host.h"
#include "zok/module.h"

namespace {

// Formats the reason into err only when there is a buffer to take it; vsnprintf cuts a long reason
// to errcap bytes and still ends it with a NUL. It returns the code, so that a caller can fail and
// report in one statement.
int fail(char* err, int errcap, int code, const char* fmt, ...) {
  if (err && errcap > 0) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, static_cast<size_t>(errcap), fmt, ap);
    va_end(ap);
  }
  return code;
}

// A name is 1 to 8 characters, each a lower-case letter, a digit or '_'. No '/' or '.' can pass,
// so the path built from it stays in the module directory; "Abc", "a.b" and a 9-character name are
// all refused.
bool valid_name(const char* name) {
  size_t n = name ? std::strlen(name) : 0;
  if (n == 0 || n > 8) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Worked out once, on first use. dladdr names the shared object that holds zok_module_dir, and the
// module subdirectory is taken beside it; a file name without any '/' counts as the current
// directory.
const std::string& module_dir() {
  static const std::string dir = [] {
    Dl_info info{};
    std::string d;
    if (dladdr(reinterpret_cast<void*>(&zok_module_dir), &info) && info.dli_fname) {
      d = info.dli_fname;
      size_t slash = d.rfind('/');
      d = slash == std::string::npos ? std::string(".") : d.substr(0, slash);
    }
    return d + "/" ZOK_MODULE_SUBDIR;
  }();
  return dir;
}

// Checks the image and program records against what every module carries.
int check_records(const zok_image_record* im, const char* name, zok_module* out, char* err,
                  int errcap) {
  if (!im) return fail(err, errcap, ZOK_MOD_BAD_IMAGE, "module %s returned no image record", name);
  if (std::memcmp(im->marker, ZOK_IMAGE_MARKER, sizeof ZOK_IMAGE_MARKER) != 0 ||
      im->magic != ZOK_IMAGE_MAGIC || im->eight != 8)
    return fail(err, errcap, ZOK_MOD_BAD_IMAGE, "module %s has no valid image record marker", name);
  // The program list ends at a null entry, so exactly one program means the first entry is set and
  // the second is null.
  if (!im->programs || !im->programs[0] || im->programs[1])
    return fail(err, errcap, ZOK_MOD_BAD_PROGRAM, "module %s must list exactly one program", name);
  const zok_program_record* p = im->programs[0];
  // The program record holds its name as 8 bytes padded with blanks, so "abc" is compared as "abc"
  // followed by five blanks; valid_name has already kept the name to at most 8 bytes.
  char padded[8];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, name, std::strlen(name));
  if (std::memcmp(p->name, padded, sizeof padded) != 0)
    return fail(err, errcap, ZOK_MOD_BAD_PROGRAM, "module %s names its program \"%.8s\"", name,
                p->name);
  if (!p->entry)
    return fail(err, errcap, ZOK_MOD_BAD_PROGRAM, "module %s has no entry function", name);
  if (p->kind != ZOK_PROGRAM_PROCEDURE && p->kind != ZOK_PROGRAM_OTHER &&
      p->kind != ZOK_PROGRAM_APPENDAGE)
    return fail(err, errcap, ZOK_MOD_BAD_PROGRAM, "module %s has unknown program kind %llu", name,
                static_cast<unsigned long long>(p->kind));
  // out is filled only after every check has passed.
  out->image = im;
  out->program = p;
  return ZOK_MOD_OK;
}

}  // namespace

const char* zok_module_dir(void) { return module_dir().c_str(); }

int zok_module_load_file(const char* path, const char* name, zok_module* out, char* err,
                         int errcap) {
  if (!out) return fail(err, errcap, ZOK_MOD_BAD_NAME, "no place for the module");
  // Cleared first, so that every failure below leaves out as an empty module.
  std::memset(out, 0, sizeof *out);
  if (!valid_name(name))
    return fail(err, errcap, ZOK_MOD_BAD_NAME, "\"%s\" is not a module name", name ? name : "");
  // The BLAS thread count must be in the environment before dlopen, because a BLAS library the
  // module brings in reads it while it loads; the call after the load fits a library that was
  // already loaded.
  zok::module::blas_threads_before_load();
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // A module that is there but cannot be mapped (a memory limit, a missing
    // library) is not said to be missing.
    const char* why = dlerror();
    // Both cases return ZOK_MOD_NOT_FOUND; access only picks the wording of the message.
    if (access(path, F_OK) != 0)
      return fail(err, errcap, ZOK_MOD_NOT_FOUND, "module %s not found: %s", name, why);
    return fail(err, errcap, ZOK_MOD_NOT_FOUND, "module %s cannot be loaded: %s", name, why);
  }
  zok::module::blas_threads_after_load();
  auto start = reinterpret_cast<zok_mcn_main_fn>(dlsym(h, "mcn_main"));
  if (!start) {
    // The handle is closed on every failure after dlopen, so a refused module is not left mapped.
    dlclose(h);
    return fail(err, errcap, ZOK_MOD_NO_START, "module %s has no start-up function", name);
  }
  // The start-up function receives the host's two blocks and returns the module's image record,
  // which is checked next.
  const zok_image_record* im = start(zok_gcb(), zok_pidb());
  int rc = check_records(im, name, out, err, errcap);
  if (rc != ZOK_MOD_OK) {
    dlclose(h);
    std::memset(out, 0, sizeof *out);
    return rc;
  }
  out->handle = h;
  std::memcpy(out->name, name, std::strlen(name) + 1);
  return ZOK_MOD_OK;
}

int zok_module_load(const char* name, zok_module* out, char* err, int errcap) {
  if (!valid_name(name)) {
    if (out) std::memset(out, 0, sizeof *out);
    return fail(err, errcap, ZOK_MOD_BAD_NAME, "\"%s\" is not a module name", name ? name : "");
  }
  // For example, "abc" becomes the module directory followed by "/abc.so".
  std::string path = module_dir() + "/" + name + ".so";
  return zok_module_load_file(path.c_str(), name, out, err, errcap);
}

void zok_module_unload(zok_module* module) {
  // A module that was never loaded, or has been unloaded already, has no handle, so a second
  // unload does nothing.
  if (!module || !module->handle) return;
  dlclose(module->handle);
  std::memset(module, 0, sizeof *module);
}
