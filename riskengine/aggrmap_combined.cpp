// Aggregation maps: the combined result data set built from a result
// library by generated code.  The library's summary gives, per record, the
// rows P/L, EXPOSURE, EXPNONET, RETURN and one per output variable named in
// _rd_bc_outvars; the simulation statistics (simstat) and scenario results
// (scen) are appended when the library has them.
#include <cstring>
#include <string>
#include <vector>

#include "riskengine/aggrmap_internal.h"
#include "zok/log.h"

namespace aggrmap {

namespace {

// The combined code.  The output variable's length is measured on the
// names of the output variables, so that no name is cut.
const code_row kCombinedCode[] = {
    {0, "%macro alloutvars;"},
    {0, "%do i = 1 %to &n_outvars; &&outvar&i %end;"},
    {0, "%mend alloutvars;"},
    {0, "%macro getmaxlen(ds, varlist, minlen);"},
    {0, "data _null_;"},
    {0, "maxlen  = &minlen;"},
    {0, "varlist = UPCASE(&varlist);"},
    {0, "dsid = open(\"&ds\");"},
    {0, "if dsid then do;"},
    {0, "nvars = attrn(dsid, 'NVARS');"},
    {0, "do i = 1 to nvars;"},
    {0, "varname = UPCASE(varname(dsid,i));"},
    {0, "idx = indexw(varlist, varname);"},
    {0, "if idx then do;"},
    {0, "varlen = length(varname);"},
    {0, "maxlen = max(maxlen, varlen);"},
    {0, "end;"},
    {0, "end;"},
    {0, "end;"},
    {0, "call symput('maxlen', maxlen);"},
    {0, "run;"},
    {0, "%mend;"},
    {0, "%let maxlen = 8;"},
    {1, "%%getmaxlen(%*s.summary, \"%%alloutvars\", 8);"},
    {0, "%let outvar_maxlength = &maxlen;"},
    {0, "%macro outvar_list;"},
    {0, "%do i = 1 %to &n_outvars; &&outvar&i aR_&&outvar&i %end;"},
    {0, "%mend outvar_list;"},
    {0, "%macro make_new_summary;"},
    {0, "data _summary_(drop=exposure expnonet return"},
    {0, "%outvar_list"},
    {0, "VaR VaRPct VaR_L VaR_U VaRPct_L VaRPct_U"},
    {0, "XaR XaRPct XaR_L XaR_U XaRPct_L XaRPct_U"},
    {0, "rename=(InstMin = Min"},
    {0, "InstMax = Max"},
    {0, "InstMean = Mean"},
    {0, "InstSTD = STD));"},
    {0, "length OutputVariable $ &outvar_maxlength;"},
    {0, "format EvalDate NLDATE.;"},
    {1, "set %*s.summary;"},
    {0, "EvalDate = BaseDate;"},
    {0, "SimulationHorizon = 0;"},
    {0, "AnalysisNumber = 0;"},
    {0, "AnalysisPart = 1;"},
    {0, "Value = MtM;"},
    {0, "BaseCaseValue = Value;"},
    {0, "OutputVariable = \"P/L\";"},
    {0, "output;"},
    {0, "Collateral = .;"},
    {0, "Value = Exposure;"},
    {0, "BaseCaseValue = Value;"},
    {0, "OutputVariable = \"EXPOSURE\";"},
    {0, "output;"},
    {0, "Value = ExpNoNet;"},
    {0, "BaseCaseValue = Value;"},
    {0, "OutputVariable = \"EXPNONET\";"},
    {0, "output;"},
    {0, "Value = Return;"},
    {0, "BaseCaseValue = Value;"},
    {0, "OutputVariable = \"RETURN\";"},
    {0, "output;"},
    {0, "%do j=1 %to &n_outvars;"},
    {0, "Value = &&outvar&j;"},
    {0, "BaseCaseValue = Value;"},
    {0, "OutputVariable = \"&&outvar&j\";"},
    {0, "output;"},
    {0, "%end;"},
    {0, "run;"},
    {0, "%mend make_new_summary;"},
    {0, "%make_new_summary;"},
    {2, "data %*s;"},
    {0, "set _summary_"},
    {0, nullptr},
};
static_assert(sizeof kCombinedCode / sizeof kCombinedCode[0] == 73);

const code_row kSimstatRows[] = {
    {1, "%*s.simstat (drop = SimulationPartLabel"},
    {0, "Exposure"},
    {0, "rename = ( SimulationPart=OutputVariable"},
    {0, "_date_=EvalDate ) )"},
    {0, nullptr},
};

const code_row kScenRows[] = {
    {1, "%*s.scen (drop = OutputVariableLabel"},
    {0, ")"},
    {0, nullptr},
};

const code_row kClosingRows[] = {
    {0, ";"},
    {0, "OutputVariable = UPCASE(OutputVariable);"},
    {0, "run;"},
    {0, nullptr},
};

// LIB.member as a name.
std::string member_of(const aggrmap_object* m, const char* member) {
  return std::string(m->library.text, static_cast<size_t>(len(m->library))) + "." + member;
}

void unusable(const aggrmap_object* m, const char* member) {
  rskmlog(alias(m), kGroup, 665, len(m->library), m->library.text, member, len(m->name), m->name.text,
          len(m->library), m->library.text);
}

// The values of LIB._rd_bc_outvars: its one character variable, each value
// without trailing blanks and upper case.  Each must be a variable name, as
// it enters the generated code.  false after 667/665.
bool outvar_names(const aggrmap_object* m, std::vector<std::string>* out) {
  const std::string name = member_of(m, "_rd_bc_outvars");
  int rc = 0;
  cmpdsx_handle* h = open_all(name.data(), static_cast<int>(name.size()), &rc, nullptr);
  bool ok = h && cmpdsx_getRecInfoL(h) == 1 && cmpdsx_getRecInfo(h)[0].type == CMPDSX_CHARACTER;
  while (ok) {
    const int32_t read = cmpdsx_readRecord(h);
    if (read == CMPDSX_EOF) break;
    varstring v{};
    if (read != 0 || cmpdsx_getVarstringAddr(h, 0, &v) != 0) {
      ok = false;
      break;
    }
    upper_in_place(v.text, len(v));
    if (!valid_name(v.text, len(v), 32)) {
      ok = false;
      break;
    }
    out->emplace_back(v.text, static_cast<size_t>(len(v)));
  }
  cmpdsx_close(h);
  if (!ok) unusable(m, "_rd_bc_outvars");
  return ok;
}

// Steps after the names are known: the code, the old result deleted, the
// run, and the result's existence.  0 or 1.
int build(aggrmap_object* m, cmp_instance* instance) {
  std::vector<std::string> outvars;
  if (!valid_ds_name(m->result)) return 1;
  if (!outvar_names(m, &outvars)) return 1;
  zsub_handle* h = channel(instance);
  if (!h || submit_prologue(m, h) != 0) return 1;
  char line[kRowMax + 1];
  int32_t n = 0;
  for (const std::string& v : outvars) {
    const int k = xpsstr(line, kRowMax, "%%let outvar%i = %*s;", ++n, static_cast<int>(v.size()), v.data());
    if (submit(m, h, line, k, false) != 0) return 1;
  }
  const int k = xpsstr(line, kRowMax, "%%let n_outvars=%i;", n);
  if (submit(m, h, line, k, false) != 0 || submit_table(m, h, kCombinedCode) != 0) return 1;
  const std::string simstat = member_of(m, "simstat");
  if (cmpdsx_exists(simstat.data(), static_cast<int32_t>(simstat.size())) && submit_table(m, h, kSimstatRows) != 0)
    return 1;
  const std::string scen = member_of(m, "scen");
  if (cmpdsx_exists(scen.data(), static_cast<int32_t>(scen.size())) && submit_table(m, h, kScenRows) != 0) return 1;
  if (submit_table(m, h, kClosingRows) != 0) return 1;
  cmpdsx_deleteDataset(m->result.text, len(m->result));
  if (execute(m, h) != 0) return 1;
  return cmpdsx_exists(m->result.text, len(m->result)) ? 0 : 1;
}

}  // namespace

int combined_result(aggrmap_object* m, cmp_instance* instance) {
  const int32_t* al = alias(m);
  int failed = 0;
  // The library enters the generated code: only a valid libref may.
  if (!valid_name(m->library.text, len(m->library), 8)) {
    rskmlog(al, kGroup, 667, len(m->result), m->result.text, len(m->name), m->name.text);
    rskmlog(al, kGroup, 610, len(m->library), m->library.text, len(m->name), m->name.text);
    return 1;
  }
  const std::string summary = member_of(m, "summary");
  int rc = 0;
  cmpdsx_handle* s = open_all(summary.data(), static_cast<int>(summary.size()), &rc, nullptr);
  if (!s) {
    unusable(m, "summary");
    failed = 1;
  }
  cmpdsx_close(s);
  if (!failed && len(m->result) == 0) {
    // "_combined_" + map name + "_".
    const int n = len(m->name) + 11;
    auto* p = static_cast<char*>(alloc(m->pool, static_cast<uint64_t>(n) + 1));
    if (!p) {
      no_memory(m);
      failed = 1;
    } else {
      std::memcpy(p, "_combined_", 10);
      std::memcpy(p + 10, m->name.text, static_cast<size_t>(len(m->name)));
      p[n - 1] = '_';
      m->result.capacity = m->result.length = static_cast<uint16_t>(n);
      m->result.text = p;
      rskmlog(al, kGroup, 668, len(m->result), m->result.text, len(m->name), m->name.text);
    }
  }
  if (!failed && build(m, instance) != 0) {
    rskmlog(al, kGroup, 667, len(m->result), m->result.text, len(m->name), m->name.text);
    failed = 1;
  }
  if (failed) rskmlog(al, kGroup, 610, len(m->library), m->library.text, len(m->name), m->name.text);
  return failed;
}

}  // namespace aggrmap
