/*
 * Loads each listed module and checks what it exports. That means an image record with a marker
 * and fixed text fields, and a program list holding exactly one program record whose fields and
 * entry match the module. It also means the anchors that start-up stored from the loader's
 * globals, while product helpers stay unexported. Other tests feed the loader bad names and broken
 * fixture modules, call the version entry directly, and drive the step runner. The step runner
 * must report modules it cannot run and leave the global step chain and pool as it found them.
 * Every successful load is paired with an unload.
 */
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

#include "core/control.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/module.h"

namespace {

// name8 is the program name as the record stores it: blank-padded to exactly eight bytes. The
// ninth byte is only the literal's NUL and is never compared.
struct module_case {
  const char* name;
  const char* record;      // program record symbol
  const char name8[9];     // name field as it must stand
  uint64_t kind;
  const char* build_id;
  const char* build_date;
};

const module_case modules[] = {
    {"zokrskt", "pcn_ZOKRSKT", "zokrskt ", 3, "1.02.02R1B102313", "Oct 24 2013"},
    {"zokrsk", "pcn_ZOKRSK", "zokrsk  ", 1, "1.02.02R1B102313", "Oct 24 2013"},
    {"zokcopul", "pcn_ZOKCOPUL", "zokcopul", 3, "1.02.02R1B102313", "Oct 24 2013"},
    {"zokriskg", "pcn_ZOKRISKG", "zokriskg", 1, "1.02.02R1B052312", "May 30 2012"},
    {"verstamp", "pcn_VERSTAMP", "verstamp", 1, "1.02.02R1B102313", "Oct 24 2013"},
};

// Bytes of a fixed text field: the text, then NUL bytes to the field's end.
bool field_is(const char* field, size_t width, const char* text) {
  // For example, "1.02" in the 6-byte release field means four matching bytes, then bytes 4 and 5
  // must be NUL. Blank padding fails here, unlike name8, and a text longer than the field fails at
  // once.
  size_t n = std::strlen(text);
  if (n > width || std::memcmp(field, text, n) != 0) return false;
  for (size_t i = n; i < width; ++i)
    if (field[i] != '\0') return false;
  return true;
}

}  // namespace

TEST(ModuleLoader, EveryModuleCarriesItsRecords) {
  for (const module_case& c : modules) {
    SCOPED_TRACE(c.name);
    zok_module m;
    char err[256] = "";
    ASSERT_EQ(zok_module_load(c.name, &m, err, sizeof err), ZOK_MOD_OK) << err;
    // The marker is read as raw bytes at the start of the image record, ahead of its named fields.
    const auto* im = reinterpret_cast<const unsigned char*>(m.image);
    EXPECT_TRUE(field_is(reinterpret_cast<const char*>(im), 24, "ZOK_Image_Information="));
    EXPECT_EQ(m.image->zero, 0u);
    EXPECT_EQ(m.image->eight, 8u);
    EXPECT_TRUE(field_is(m.image->release, 6, "1.02"));
    EXPECT_TRUE(field_is(m.image->build_id, 20, c.build_id));
    EXPECT_TRUE(field_is(m.image->build_date, 30, c.build_date));
    EXPECT_TRUE(field_is(m.image->tail, 8, "001"));
    ASSERT_NE(m.image->notice, nullptr);
    // The notice must be a single line.
    EXPECT_EQ(std::strchr(m.image->notice, '\n'), nullptr);

    // The program list is the module's exported mcn_pcns: one record, then null.
    auto pcns = static_cast<const zok_program_record* const*>(dlsym(m.handle, "mcn_pcns"));
    // The image's program list must be the very array the module exports.
    ASSERT_EQ(pcns, m.image->programs);
    // A null second entry means the list holds exactly one program.
    EXPECT_EQ(pcns[1], nullptr);
    EXPECT_EQ(pcns[0], dlsym(m.handle, c.record));
    EXPECT_EQ(m.image, dlsym(m.handle, "vi_mcn"));

    const auto* p = pcns[0];
    const uint8_t lead[8] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(p->lead, lead, 8), 0);
    EXPECT_EQ(p->n1024a, 1024u);
    EXPECT_EQ(p->n1024b, 1024u);
    EXPECT_EQ(std::memcmp(p->name, c.name8, 8), 0);  // exactly eight bytes, no NUL
    EXPECT_EQ(p->zero, 0u);
    EXPECT_NE(p->entry, nullptr);
    // The entry is the module's exported function named like the module itself.
    EXPECT_EQ(reinterpret_cast<void*>(p->entry), dlsym(m.handle, c.name));
    EXPECT_EQ(p->kind, c.kind);
    EXPECT_EQ(p->n9683, 0x25D3u);
    EXPECT_EQ(p->n15, 15u);
    EXPECT_STREQ(m.name, c.name);

    // mcn_main stored the anchors and copied the kernel-layer handle.
    auto gcb = static_cast<host_gcb**>(dlsym(m.handle, "v_global_gcb_anchor"));
    auto pidb = static_cast<host_pidb**>(dlsym(m.handle, "v_global_pidb_anchor"));
    auto qk = static_cast<qk_handle**>(dlsym(m.handle, "Exported_QKHandle"));
    ASSERT_TRUE(gcb && pidb && qk);
    EXPECT_EQ(*gcb, zok_gcb());
    EXPECT_EQ(*pidb, zok_pidb());
    EXPECT_EQ(*qk, zok_gcb()->qk);
    EXPECT_NE(dlsym(m.handle, "himodcn"), nullptr);

    // Product helpers stay inside the module.
    EXPECT_EQ(dlsym(m.handle, "wzstcom"), nullptr);
    EXPECT_EQ(dlsym(m.handle, "vmalcp_handler"), nullptr);
    zok_module_unload(&m);
    // Unload resets the handle to null.
    EXPECT_EQ(m.handle, nullptr);
  }
}

TEST(ModuleLoader, VersionEntryReturnsOneConstantText) {
  zok_module m;
  char err[256];
  ASSERT_EQ(zok_module_load("verstamp", &m, err, sizeof err), ZOK_MOD_OK) << err;
  // The version module's program entry takes no arguments and returns text.
  auto entry = reinterpret_cast<const char* (*)(void)>(m.program->entry);
  const char* a = entry();
  const char* b = entry();
  EXPECT_STREQ(a, "2.3_R1");
  // Both calls return the same pointer: the text is a constant, not built per call.
  EXPECT_EQ(a, b);
  zok_module_unload(&m);
}

TEST(ModuleLoader, RefusesBadNamesAndBrokenModules) {
  struct {
    const char* name;
    int code;
    const char* says;
  } names[] = {
      {"../zokcopul", ZOK_MOD_BAD_NAME, "not a module name"},
      {"ZOKCOPUL", ZOK_MOD_BAD_NAME, "not a module name"},
      {"toolongname", ZOK_MOD_BAD_NAME, "not a module name"},
      {"", ZOK_MOD_BAD_NAME, "not a module name"},
      {"/tmp/x", ZOK_MOD_BAD_NAME, "not a module name"},
      {"nosuch", ZOK_MOD_NOT_FOUND, "module nosuch not found"},
  };
  // Each name is refused as a name, not searched for: a relative path, upper case, eleven
  // characters where the loaded names have at most eight, empty, or absolute. The handle stays
  // null.
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    zok_module m;
    char err[256] = "";
    EXPECT_EQ(zok_module_load(c.name, &m, err, sizeof err), c.code);
    EXPECT_NE(std::string(err).find(c.says), std::string::npos) << err;
    EXPECT_EQ(m.handle, nullptr);
  }
  // Null arguments everywhere still return BAD_NAME.
  EXPECT_EQ(zok_module_load(nullptr, nullptr, nullptr, 0), ZOK_MOD_BAD_NAME);

  struct {
    const char* file;
    const char* name;
    int code;
    const char* says;
  } broken[] = {
      {"nomark.so", "nomark", ZOK_MOD_BAD_IMAGE, "no valid image record marker"},
      {"wrongname.so", "wrongnm", ZOK_MOD_BAD_PROGRAM, "names its program \"someone \""},
      {"nostart.so", "nostart", ZOK_MOD_NO_START, "no start-up function"},
      {"twoprogs.so", "twoprogs", ZOK_MOD_BAD_PROGRAM, "exactly one program"},
  };
  // Broken fixtures are loaded by path. Each failure has its own code and message, and leaves the
  // handle null.
  for (const auto& c : broken) {
    SCOPED_TRACE(c.file);
    zok_module m;
    char err[256] = "";
    std::string path = std::string(ZOK_FIXTURE_DIR) + "/" + c.file;
    EXPECT_EQ(zok_module_load_file(path.c_str(), c.name, &m, err, sizeof err), c.code);
    EXPECT_NE(std::string(err).find(c.says), std::string::npos) << err;
    EXPECT_EQ(m.handle, nullptr);
  }
}

TEST(ModuleLoader, ModulesComeFromTheInstallationDirectoryOnly) {
  std::string dir = zok_module_dir();
  // The directory is absolute and ends in /lib/modules, so module lookup does not depend on the
  // working directory.
  EXPECT_EQ(dir.substr(dir.size() - 12), "/lib/modules");
  EXPECT_EQ(dir[0], '/');
}

namespace {
std::string captured;
// Collects every output line, each followed by a newline; the sink argument and the destination
// are ignored.
void capture(void*, int, const char* line, int len) {
  captured.append(line, static_cast<size_t>(len));
  captured.push_back('\n');
}
}  // namespace

TEST(StepRunner, CatchesTheStepExitAndFreesWhatTheStepLeft) {
  zok_module m;
  char err[256];
  std::string path = std::string(ZOK_FIXTURE_DIR) + "/leftover.so";
  ASSERT_EQ(zok_module_load_file(path.c_str(), "leftover", &m, err, sizeof err), ZOK_MOD_OK) << err;
  host_gcb* gcb = zok_gcb();
  host_step* before = gcb->step;
  host_pool* pool_before = gcb->pool;
  // Run twice: the second run must find nothing left over from the first.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(zok_step_run_loaded(&m, "LEFTOVER", "", 0), 7);
  EXPECT_EQ(gcb->step, before);
  EXPECT_EQ(gcb->pool, pool_before);
  zok_module_unload(&m);
  // Leaks of the pools would be reported by the leak checker at exit.
}

TEST(StepRunner, MissingOrNonProcedureModulesGiveAnError) {
  captured.clear();
  // The sink is installed only for these two runs and removed before the checks.
  zok_out_sink(capture, nullptr);
  // Status 1 both for a module that is absent and for one that holds no procedure.
  EXPECT_EQ(zok_step_run("NOPE", "nosuch", "", 0), 1);
  EXPECT_EQ(zok_step_run("VERSTAMP", "verstamp", "", 0), 1);
  zok_out_sink(nullptr, nullptr);
  EXPECT_NE(captured.find("ERROR: The NOPE procedure cannot be run: module nosuch not found"),
            std::string::npos)
      << captured;
  EXPECT_NE(captured.find("ERROR: Module verstamp does not hold a procedure."), std::string::npos)
      << captured;
  // Releases the modules the step runner loaded, so none stay loaded afterwards.
  zok_modules_unload_all();
}

TEST(StepRunner, ProcedureNamesMapToTheirModules) {
  // Lookup ignores case, so RSKT and RskTst both map to zokrskt. SORT has no module, and a null
  // name gives null.
  EXPECT_STREQ(zok_proc_module("copula"), "zokcopul");
  EXPECT_STREQ(zok_proc_module("RSKT"), "zokrskt");
  EXPECT_STREQ(zok_proc_module("RskTst"), "zokrskt");
  EXPECT_EQ(zok_proc_module("SORT"), nullptr);
  EXPECT_EQ(zok_proc_module(nullptr), nullptr);
}
