// libFuzzer target: a data set's records and sidecar on any bytes.  The
// input is the CSV file, then (after the first NUL byte, when there is one)
// the sidecar.  A pair that reads is written as another member and read
// again: the second table must be the first, variable for variable and byte
// for byte, and writing it once more must give the same files.  A pair that
// is refused says why, naming the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "data/table.h"
#include "store_fixture.h"

namespace {

std::string lib;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void put(const std::string& file, std::string_view text) {
  std::ofstream out(lib + "/" + file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  check(static_cast<bool>(out));
}

std::string get(const std::string& file) {
  std::ifstream in(lib + "/" + file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* shm = "/dev/shm";
  std::string t = std::string(std::filesystem::is_directory(shm) ? shm : "/tmp") + "/zok_fuzz_store_XXXXXX";
  if (!mkdtemp(t.data())) std::abort();
  lib = t;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(lib, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zok::data;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nul = in.find('\0');
  std::error_code ec;
  std::filesystem::remove(lib + "/in.meta.json", ec);
  put("in.csv", in.substr(0, nul));
  if (nul != std::string_view::npos) put("in.meta.json", in.substr(nul + 1));

  table first;
  std::string err;
  if (store_read(lib, "in", first, err) != 0) {
    check(!err.empty() && err.find(lib + "/in.") != std::string::npos);
    return 0;
  }
  check(store_write(lib, "out", first, err) == 0);
  const std::string csv = get("out.csv"), sidecar = get("out.meta.json");
  table second;
  check(store_read(lib, "out", second, err) == 0);
  check(store_fixture::same_table(first, second));
  check(store_write(lib, "out", second, err) == 0);
  check(get("out.csv") == csv && get("out.meta.json") == sidecar);
  check(store_fixture::leftovers_in(lib).empty());
  return 0;
}
