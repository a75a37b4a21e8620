// Shared pieces of the output-delivery tests: a session with captured print and
// log lines, a temporary report directory and transcript, readers for both,
// and a well-formedness check through expat.
#pragma once

#include <expat.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "copula/output_objects.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/plv.h"

namespace plvtest {

using json = nlohmann::json;

inline const double kMissing = std::bit_cast<double>(0xFFFFFE0000000000ull);

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parses a document with expat; empty when well-formed, else the reason.
inline std::string xml_error(const std::string& doc) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  std::string err;
  if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_ERROR)
    err = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
          std::to_string(XML_GetCurrentLineNumber(p));
  XML_ParserFree(p);
  return err;
}

// Every <svg ...>...</svg> element of a document, in order.
inline std::vector<std::string> svg_elements(const std::string& doc) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = doc.find("<svg", at)) != std::string::npos) {
    size_t end = doc.find("</svg>", at);
    if (end == std::string::npos) break;
    out.push_back(doc.substr(at, end + 6 - at));
    at = end + 6;
  }
  return out;
}

// A session with the print and log lines captured, a report directory and a
// transcript file, all removed afterwards.
class Session : public ::testing::Test {
 protected:
  static void sink(void* arg, int dest, const char* line, int len) {
    auto* self = static_cast<Session*>(arg);
    (dest == XP_PRINT ? self->print : self->log).emplace_back(line, static_cast<size_t>(len));
  }

  void SetUp() override {
    zok_options_reset();
    zok_out_sink(sink, this);
    zok_out_reset();
    char t[] = "/tmp/zok_plv_test_XXXXXX";
    dir = mkdtemp(t);
    transcript_path = dir + "/transcript.jsonl";
    ASSERT_EQ(zok_plv_session_begin(report ? dir.c_str() : nullptr, transcript_path.c_str()), 0);
  }

  void TearDown() override {
    zok_plv_session_end();
    zok_out_reset();
    zok_out_sink(nullptr, nullptr);
    zok_options_reset();
    std::filesystem::remove_all(dir);
  }

  // Ends the session (writing the report and the transcript).
  void finish() { ASSERT_EQ(zok_plv_session_end(), 0); }

  std::vector<json> records() const {
    std::vector<json> out;
    std::istringstream in(slurp(transcript_path));
    for (std::string l; std::getline(in, l);) out.push_back(json::parse(l));
    return out;
  }

  std::vector<json> records_of(const std::string& rec) const {
    std::vector<json> out;
    for (const json& r : records())
      if (r.value("rec", "") == rec) out.push_back(r);
    return out;
  }

  std::string report_text() const { return slurp(dir + "/report.html"); }

  bool logged(const std::string& part) const {
    for (const auto& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  bool report = true;
  std::string dir, transcript_path;
  std::vector<std::string> print, log;
};

// The product's set-up, with the manager kept.
struct Procedure {
  plv_object* root = nullptr;
  plv_object* manager = nullptr;
  int32_t answer = -1;
  int32_t status = 0;
  Procedure() { status = wobinit(&root, &manager, &answer); }
};

// Opens a data object through the manager (method 147), as the printed tables
// and the graphs do.
inline plv_object* open_data(plv_object* manager, const char* name, plv_text* label = nullptr) {
  plv_arg a[6];
  wobstr(&a[0], PLV_A_FAMILY, "plv", 3);
  wobstr(&a[1], PLV_A_KIND, "data", 4);
  wobobj(&a[2], PLV_A_SLOT, nullptr);
  wobint(&a[3], PLV_A_OPEN_MODE, -1);
  wobtxo(&a[4], PLV_A_NAME, plvtxt(name, -1));
  int n = 5;
  if (label) wobtxo(&a[n++], PLV_A_LABEL, label);
  if (wobmth(manager, nullptr, PLV_M_OPEN, n, a) < 0) return nullptr;
  return a[2].v.object;
}

inline int64_t num_column(plv_object* d, const char* name, plv_text* label, double* cell) {
  plv_arg a[4];
  wobint(&a[0], PLV_A_COLTYPE, 5);
  wobtxo(&a[1], PLV_A_NAME, plvtxt(name, -1));
  int n = 2;
  if (label) wobtxo(&a[n++], PLV_A_LABEL, label);
  wobcel(&a[n++], PLV_A_CELL, cell);
  return wobmth(d, nullptr, PLV_M_COLUMN, n, a);
}

// Binds a data object to a template; graph data get their handle in *handle.
// Null when the binding fails, its status in last_bind_status.
inline int64_t last_bind_status = 0;
inline plv_object* bind(plv_object* manager, plv_object* data, const char* tmpl, int64_t* handle) {
  plv_arg a[5];
  wobobj(&a[0], PLV_A_NONE, nullptr);
  wobobj(&a[1], PLV_A_NONE, data);
  wobstr(&a[2], PLV_A_TEMPLATE, tmpl, -1);
  int n = 3;
  if (handle) {
    *handle = 0;
    wobflg(&a[3], PLV_A_GRAPH_DATA, 1);
    wobhdl(&a[4], PLV_A_HANDLE, handle);
    n = 5;
  }
  last_bind_status = wobmth(manager, nullptr, PLV_M_BIND, n, a);
  if (last_bind_status < 0) return nullptr;
  return a[0].v.object;
}

inline int64_t close_instance(plv_object* manager, plv_object* inst) {
  plv_arg a[1];
  wobobj(&a[0], PLV_A_NONE, inst);
  return wobmth(manager, nullptr, PLV_M_CLOSE, 1, a);
}

inline int64_t end_rows(plv_object* d, bool graph) {
  plv_arg a[1];
  wobint(&a[0], PLV_A_ROWS_DONE, 1);
  return wobmth(d, nullptr, PLV_M_END_ROWS, graph ? 1 : 0, graph ? a : nullptr);
}

inline int64_t set_dynamic(plv_object* d, const char* name, plv_text* value) {
  plv_arg a[2];
  wobtxo(&a[0], PLV_A_DYN_NAME, plvtxt(name, -1));
  wobtxo(&a[1], PLV_A_VALUE, value);
  return wobmth(d, nullptr, PLV_M_DYNAMIC, 2, a);
}

inline int64_t draw(plv_object* manager, const char* name, plv_text* label, const char* tmpl,
                    int64_t* handle) {
  plv_arg a[4];
  wobtxo(&a[0], PLV_A_NAME, plvtxt(name, -1));
  wobtxo(&a[1], PLV_A_LABEL, label);
  wobstr(&a[2], PLV_A_TEMPLATE, tmpl, -1);
  woblst(&a[3], PLV_A_DATA_HANDLES, handle, 1);
  return wobmth(manager, nullptr, PLV_M_GRAPH, 4, a);
}

}  // namespace plvtest
