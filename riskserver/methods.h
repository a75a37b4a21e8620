// The methods of the interface "Risk" in slot order, as one list:
// X(slot, Name, in-argument names...).  The slot indexes the class data's
// method, local-stub and per-method logger tables; the interface method
// table and the remote-call table put AddRef and Release in front.  Every
// method but SetParent has, after its in-arguments, the out-argument retval
// (RSK_RETVAL_METHODS); SetParent (slot 0) takes one argument that traces do
// not show, and has no remote-call stub and no interface entry.  Everything
// the class has per method is made from these lists.
#pragma once

#define RSK_METHODS(X) RSK_SETPARENT(X) RSK_RETVAL_METHODS(X)

#define RSK_SETPARENT(X) X(0, SetParent)

// The Get*Interface methods (slots 1 to 5) return an interface object, which
// the remote-call stubs hand on to the caller's side.
#define RSK_RETVAL_METHODS(X) \
  X(1, GetMethodsInterface) \
  X(2, GetPortfolioDataSourcesInterface) \
  X(3, GetInstrumentTypesInterface) \
  X(4, GetCounterpartyTypesInterface) \
  X(5, GetMitigationTypesInterface) \
  X(6, OpenEnvironment, EnvironmentName) \
  X(7, SaveEnvironmentAs, EnvironmentName) \
  X(8, GetEnvInfo) \
  X(9, IsCurrentEnvChanged, byOthersFlag) \
  X(10, GetFilesInSearch, type, sample) \
  X(11, NewEnvironment, inputXML) \
  X(12, AddModel, modelName, modelDesc, kindFlag) \
  X(13, AddPackageSymbol, name, type, description) \
  X(14, BrowseModel, modelName, kindFlag) \
  X(15, CheckArraysElements, arrayXML) \
  X(16, CheckEnvWriteStatus, envName) \
  X(17, CheckFile, fileName, type, inputOutputFlag, autosearchFlag) \
  X(18, CheckPath, pathName) \
  X(19, CheckReportKind, name) \
  X(20, CheckReserveVariable, varName) \
  X(21, CheckTtypeForChild, className) \
  X(22, CheckVarForTtypeUse, classVarName) \
  X(23, ConvertReportList, inputXML) \
  X(24, CopyProject, projName, newName, newDesc) \
  X(25, CreateIniMetabase, metabaseName, mddbName) \
  X(26, DeleteEnvironment, envName) \
  X(27, GetObject, objectName, methodName) \
  X(28, GetLists, methodName) \
  X(29, DeleteObject, objectName, methodName) \
  X(30, GetLibraryMember, fileName, read_writeFlag) \
  X(31, SearchPath, fileName, type) \
  X(32, SetObject, returnedXML, methodName) \
  X(33, SetFlagChanged) \
  X(34, SetObjectWCreate, createFlag, inputXML, methodName) \
  X(35, ValidateFilterInfo, inputXML) \
  X(36, CreateSetTfileInfo, createFlag, filterXML, inputXML) \
  X(37, GetTfileTransList, name, filterXML) \
  X(38, ViewEnvInfo, inputXML) \
  X(39, GetAnalysisList, typeCode) \
  X(40, GetVariablesList, kindFlag, dataFlag, roleFlag) \
  X(41, GetOutputDetail, name) \
  X(42, GetInputdsInfo, name) \
  X(43, GetPackageList, type, formatFlag) \
  X(44, GetEntriesInPackage, packageName, type) \
  X(45, GetProperty, name, type) \
  X(46, GetRiskreportInfo, name) \
  X(47, SetCurrencyList) \
  X(48, SetCurrencyDisplay, currencyCode, displayFlag) \
  X(49, NewInputdsInfo) \
  X(50, GetRates, inputXML) \
  X(51, GetRiskreportOpenInfo, outputName, reportName, optionFlag) \
  X(52, GetMatrixColumnsRows, inputXML) \
  X(53, NewParameterMatrixInfo) \
  X(54, NewTdataInfo) \
  X(55, GetVarsInPds, format, requiredOptional, instrumentType) \
  X(56, GetTransVarValues, inputVarName, tfileListToReadXML) \
  X(57, NewTsourceInfo) \
  X(58, GetPrices, inputXML) \
  X(59, NewProjectInfo) \
  X(60, SetProjectInfo, newProjFlag, returnXML) \
  X(61, OpenGraphDataset, datasetName, labelOptional) \
  X(62, GetGraphList) \
  X(63, UpdateGraph, actionName, byVarIndex, byValueIndex) \
  X(64, RunProject, inputXML, reportsXML) \
  X(65, UpdateGraphSimpart, simulationPart) \
  X(66, NewVariable) \
  X(67, CanRenameVariable, varName) \
  X(68, ValidRoletypePair, varKind, varRole, varType) \
  X(69, GetAllVariables, kindFlag, dataFlag) \
  X(70, CloseGraphDataset) \
  X(71, NewTransStatsInfo) \
  X(72, NewTimegridInfo) \
  X(73, SetRFCategoriesList, inputXML) \
  X(74, NewModelInfo, kind) \
  X(75, SetModelInfo, inputXML) \
  X(76, DeleteModel, name) \
  X(77, SetCatalogEntryInfo, name, inputXML) \
  X(78, GetCatalogEntryInfo, name, type) \
  X(79, DeleteCatalogEntry, name) \
  X(80, NewRiskreportInfo) \
  X(81, DeleteRiskreport, cname)

inline constexpr int RSK_METHOD_COUNT = 82;
inline constexpr int RSK_MAX_IN = 4;            // in-arguments of a method at most
inline constexpr int RSK_FIRST_INTERFACE = 1;   // GetMethodsInterface
inline constexpr int RSK_LAST_INTERFACE = 5;    // GetMitigationTypesInterface

// The number of arguments given, 0 to RSK_MAX_IN.
#define RSK_NARGS(...) RSK_NARGS_(__VA_OPT__(__VA_ARGS__, ) 4, 3, 2, 1, 0)
#define RSK_NARGS_(a, b, c, d, n, ...) n

// One slot's name and its in-arguments' names, as the list gives them.
struct rsk_method_info {
  int slot;
  const char* name;
  const char* args;  // "modelName, modelDesc, kindFlag"; "" for none
  int arg_count;
  const char* arg_names[RSK_MAX_IN];
};

#define RSK_METHOD_INFO(slot, name, ...) \
  {slot, #name, "" #__VA_ARGS__, RSK_NARGS(__VA_ARGS__), {__VA_OPT__(RSK_QUOTE_EACH(__VA_ARGS__))}},
#define RSK_QUOTE_EACH(...) RSK_QUOTE_N(RSK_NARGS(__VA_ARGS__), __VA_ARGS__)
#define RSK_QUOTE_N(n, ...) RSK_QUOTE_N_(n, __VA_ARGS__)
#define RSK_QUOTE_N_(n, ...) RSK_QUOTE_##n(__VA_ARGS__)
#define RSK_QUOTE_1(a) #a
#define RSK_QUOTE_2(a, b) #a, #b
#define RSK_QUOTE_3(a, b, c) #a, #b, #c
#define RSK_QUOTE_4(a, b, c, d) #a, #b, #c, #d
inline constexpr rsk_method_info rsk_methods[] = {RSK_METHODS(RSK_METHOD_INFO)};
#undef RSK_METHOD_INFO
static_assert(sizeof rsk_methods / sizeof rsk_methods[0] == RSK_METHOD_COUNT);

static_assert([] {
  for (int i = 0; i < RSK_METHOD_COUNT; ++i)
    if (rsk_methods[i].slot != i) return false;
  return true;
}(), "the list must be in slot order");
