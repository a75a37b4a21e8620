// The layer's own data-set traffic runs with NOTES off, restored after every
// operation, failing ones included, and leaves no notes in the log; the
// library walk runs with GENERIC off and restores it.
#include <functional>

#include "fixture.h"

namespace dsxtest {
namespace {

using Notes = DsxTest;

// Runs one operation and checks what it leaves behind.
void check(const char* what, const std::function<void()>& op) {
  // Collects every log line the operation writes.
  LogLines log;
  // Reset so that only the data-set calls made inside op are counted.
  calls_with_notes = 0;
  op();
  int rc = 0;
  // NOTES must read 1 again afterwards, whatever the operation did to it in between.
  EXPECT_EQ(xoptbgt("NOTES", &rc), 1) << what;
  // No data-set call inside the operation may run while NOTES is on.
  EXPECT_EQ(calls_with_notes, 0) << what;
  // The whole log is printed on failure to show which note got through.
  EXPECT_EQ(log.count("NOTE:"), 0) << what << "\n" << log.all();
}

TEST_F(Notes, RestoredAfterEveryOperation) {
  people();
  cmpdsx_var vars[] = {num("id"), chr("name", 8), chr("city", 10)};
  int16_t by[] = {2};
  check("read-only open, BY, close", [&] {
    cmpdsx_request rq = request("people", vars, 3);
    rq.by = by;
    rq.by_count = 1;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    cmpdsx_close(h);
  });
  // The sort is forced to fail. The handle may be null, and the flag is cleared inside op so the
  // later cases sort normally.
  check("failed sort", [&] {
    faults.sort = true;
    cmpdsx_request rq = request("people", vars, 3);
    rq.by = by;
    rq.by_count = 1;
    cmpdsx_close(cmpdsx_openReadOnly(&rq, nullptr, nullptr));
    faults.sort = false;
  });
  check("missing data set", [&] {
    cmpdsx_request rq = request("nothere", vars, 3);
    EXPECT_EQ(cmpdsx_openReadOnly(&rq, nullptr, nullptr), nullptr);
  });
  // The update open is refused because the list names a variable the data set lacks.
  check("variable missing", [&] {
    cmpdsx_var wrong[] = {num("nothere")};
    cmpdsx_request rq = request("people", wrong, 1);
    EXPECT_EQ(cmpdsx_openUpdate(&rq, nullptr), nullptr);
  });
  // Writes the data set that the "delete" case below opens and removes.
  check("output open, write, close with the key index", [&] {
    cmpdsx_request rq = request("copy", vars, 3);
    rq.keyvar = 1;
    rq.index_on_key = 1;
    cmpdsx_handle* h = cmpdsx_openOutput(&rq);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(cmpdsx_writeRecord(h), 0);
    cmpdsx_close(h);
  });
  // Saving, dropping and restoring index definitions on an update handle must leave NOTES as it
  // found it.
  check("update open, index work, close", [&] {
    cmpdsx_request rq = request("people", vars, 3);
    cmpdsx_handle* h = cmpdsx_openUpdate(&rq, nullptr);
    ASSERT_NE(h, nullptr);
    const int32_t one[] = {1};
    EXPECT_NE(cmpdsx_getIndex(h, 1, one, 0), nullptr);
    EXPECT_EQ(cmpdsx_saveIndexDefs(h), 0);
    EXPECT_EQ(cmpdsx_dropIndex(h, nullptr), 0);
    EXPECT_EQ(cmpdsx_restoreIndexDefs(h), 0);
    cmpdsx_close(h);
  });
  check("index work on a read-only handle", [&] {
    cmpdsx_request rq = request("people", vars, 3);
    cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    const int32_t two[] = {2, 3};
    EXPECT_NE(cmpdsx_getIndex(h, 2, two, 0), nullptr);
    EXPECT_EQ(cmpdsx_dropIndex(h, nullptr), 0);
    cmpdsx_close(h);
  });
  check("delete", [&] {
    cmpdsx_request rq = request("copy", vars, 3);
    cmpdsx_delete(cmpdsx_openReadOnly(&rq, nullptr, nullptr));
  });
  // The name functions work without a handle but still touch data sets.
  check("names", [&] {
    EXPECT_EQ(cmpdsx_exists("dx.people", -1), 1);
    varstring m{6, 6, const_cast<char*>("people")};
    EXPECT_EQ(cmpdsx_checktype("DX      ", &m, "DATA    "), 1);
    EXPECT_EQ(cmpdsx_deleteDataset("dx.gone", -1), 0);
  });
}

TEST_F(Notes, ConversionRestoresNotesAndGeneric) {
  // GENERIC is turned on so the test can see that the library walk switches it off and back on.
  ASSERT_EQ(xoptbst("GENERIC", 1), 0);
  // 0 runs a normal conversion; 1 makes a rename fail, so the conversion and the open fail.
  for (int rename_at : {0, 1}) {
    write("plain", "a,b\n1,x\n");
    // Without its sidecar, the plain CSV is not yet a described data set, so the update open has
    // to convert it.
    std::filesystem::remove(dir_ + "/plain.meta.json");
    check(rename_at ? "failed conversion" : "conversion", [&] {
      faults.rename_at = rename_at;
      walks = walks_with_generic = 0;
      cmpdsx_var vars[] = {num("a")};
      cmpdsx_request rq = request("plain", vars, 1);
      cmpdsx_handle* h = cmpdsx_openUpdate(&rq, nullptr);
      // The open succeeds only when no rename fault is set.
      EXPECT_EQ(h != nullptr, rename_at == 0);
      // cmpdsx_close accepts a null handle, so the failed case needs no branch.
      cmpdsx_close(h);
      EXPECT_GT(walks, 0);
      // The library was walked at least once, and never while GENERIC was on.
      EXPECT_EQ(walks_with_generic, 0);
    });
    int rc = 0;
    // GENERIC is back on after the conversion, even after the failed one.
    EXPECT_EQ(xoptbgt("GENERIC", &rc), 1);
  }
  // Switched off again so later tests start from the usual setting.
  xoptbst("GENERIC", 0);
}

}  // namespace
}  // namespace dsxtest
