// Format categories: a built-in table of the host's format and informat
// names, each with its category, and the category code and interval unit of a
// format name.  A custom interval takes the scale of its values from the
// display format of its calendar's first dates.
#include <cstring>

#include "calendar/calendar_internal.h"

// Grouped by category; names are unique, so the order of the rows decides
// nothing.
const fmtinfox_row fmtinfox[638] = {
    // date (272)
    {"AFRDFDD", "date"}, {"AFRDFDE", "date"}, {"AFRDFDN", "date"}, {"AFRDFDWN", "date"},
    {"AFRDFMN", "date"}, {"AFRDFMY", "date"}, {"AFRDFWDX", "date"}, {"AFRDFWKX", "date"},
    {"ANYDTDTE", "date"}, {"B8601DA", "date"}, {"B8601DJ", "date"}, {"CATDFDD", "date"},
    {"CATDFDE", "date"}, {"CATDFDN", "date"}, {"CATDFDWN", "date"}, {"CATDFMN", "date"},
    {"CATDFMY", "date"}, {"CATDFWDX", "date"}, {"CATDFWKX", "date"}, {"CRODFDD", "date"},
    {"CRODFDE", "date"}, {"CRODFDN", "date"}, {"CRODFDWN", "date"}, {"CRODFMN", "date"},
    {"CRODFMY", "date"}, {"CRODFWDX", "date"}, {"CRODFWKX", "date"}, {"CSYDFDD", "date"},
    {"CSYDFDE", "date"}, {"CSYDFDN", "date"}, {"CSYDFDWN", "date"}, {"CSYDFMN", "date"},
    {"CSYDFMY", "date"}, {"CSYDFWDX", "date"}, {"CSYDFWKX", "date"}, {"DANDFDD", "date"},
    {"DANDFDE", "date"}, {"DANDFDN", "date"}, {"DANDFDWN", "date"}, {"DANDFMN", "date"},
    {"DANDFMY", "date"}, {"DANDFWDX", "date"}, {"DANDFWKX", "date"}, {"DATE", "date"},
    {"DAY", "date"}, {"DDMMYY", "date"}, {"DDMMYYB", "date"}, {"DDMMYYC", "date"},
    {"DDMMYYD", "date"}, {"DDMMYYN", "date"}, {"DDMMYYP", "date"}, {"DDMMYYS", "date"},
    {"DESDFDD", "date"}, {"DESDFDE", "date"}, {"DESDFDN", "date"}, {"DESDFDWN", "date"},
    {"DESDFMN", "date"}, {"DESDFMY", "date"}, {"DESDFWDX", "date"}, {"DESDFWKX", "date"},
    {"DEUDFDD", "date"}, {"DEUDFDE", "date"}, {"DEUDFDN", "date"}, {"DEUDFDWN", "date"},
    {"DEUDFMN", "date"}, {"DEUDFMY", "date"}, {"DEUDFWDX", "date"}, {"DEUDFWKX", "date"},
    {"DOWNAME", "date"}, {"E8601DA", "date"}, {"ENGDFDD", "date"}, {"ENGDFDE", "date"},
    {"ENGDFDN", "date"}, {"ENGDFDWN", "date"}, {"ENGDFMN", "date"}, {"ENGDFMY", "date"},
    {"ENGDFWDX", "date"}, {"ENGDFWKX", "date"}, {"ESPDFDD", "date"}, {"ESPDFDE", "date"},
    {"ESPDFDN", "date"}, {"ESPDFDWN", "date"}, {"ESPDFMN", "date"}, {"ESPDFMY", "date"},
    {"ESPDFWDX", "date"}, {"ESPDFWKX", "date"}, {"EURDFDD", "date"}, {"EURDFDE", "date"},
    {"EURDFDN", "date"}, {"EURDFDWN", "date"}, {"EURDFMN", "date"}, {"EURDFMY", "date"},
    {"EURDFWDX", "date"}, {"EURDFWKX", "date"}, {"FINDFDD", "date"}, {"FINDFDE", "date"},
    {"FINDFDN", "date"}, {"FINDFDWN", "date"}, {"FINDFMN", "date"}, {"FINDFMY", "date"},
    {"FINDFWDX", "date"}, {"FINDFWKX", "date"}, {"FRADFDD", "date"}, {"FRADFDE", "date"},
    {"FRADFDN", "date"}, {"FRADFDWN", "date"}, {"FRADFMN", "date"}, {"FRADFMY", "date"},
    {"FRADFWDX", "date"}, {"FRADFWKX", "date"}, {"FRSDFDD", "date"}, {"FRSDFDE", "date"},
    {"FRSDFDN", "date"}, {"FRSDFDWN", "date"}, {"FRSDFMN", "date"}, {"FRSDFMY", "date"},
    {"FRSDFWDX", "date"}, {"FRSDFWKX", "date"}, {"HUNDFDD", "date"}, {"HUNDFDE", "date"},
    {"HUNDFDN", "date"}, {"HUNDFDWN", "date"}, {"HUNDFMN", "date"}, {"HUNDFMY", "date"},
    {"HUNDFWDX", "date"}, {"HUNDFWKX", "date"}, {"IS8601DA", "date"}, {"ITADFDD", "date"},
    {"ITADFDE", "date"}, {"ITADFDN", "date"}, {"ITADFDWN", "date"}, {"ITADFMN", "date"},
    {"ITADFMY", "date"}, {"ITADFWDX", "date"}, {"ITADFWKX", "date"}, {"JULDATE", "date"},
    {"JULDAY", "date"}, {"JULIAN", "date"}, {"MACDFDD", "date"}, {"MACDFDE", "date"},
    {"MACDFDN", "date"}, {"MACDFDWN", "date"}, {"MACDFMN", "date"}, {"MACDFMY", "date"},
    {"MACDFWDX", "date"}, {"MACDFWKX", "date"}, {"MINGUO", "date"}, {"MMDDYY", "date"},
    {"MMDDYYB", "date"}, {"MMDDYYC", "date"}, {"MMDDYYD", "date"}, {"MMDDYYN", "date"},
    {"MMDDYYP", "date"}, {"MMDDYYS", "date"}, {"MMYY", "date"}, {"MMYYC", "date"},
    {"MMYYD", "date"}, {"MMYYN", "date"}, {"MMYYP", "date"}, {"MMYYS", "date"}, {"MONNAME", "date"},
    {"MONTH", "date"}, {"MONYY", "date"}, {"ND8601DA", "date"}, {"NENGO", "date"},
    {"NLDATE", "date"}, {"NLDATEMD", "date"}, {"NLDATEMN", "date"}, {"NLDATEW", "date"},
    {"NLDATEWN", "date"}, {"NLDATEYM", "date"}, {"NLDATEYQ", "date"}, {"NLDATEYR", "date"},
    {"NLDATEYW", "date"}, {"NLDDFDD", "date"}, {"NLDDFDE", "date"}, {"NLDDFDN", "date"},
    {"NLDDFDWN", "date"}, {"NLDDFMN", "date"}, {"NLDDFMY", "date"}, {"NLDDFWDX", "date"},
    {"NLDDFWKX", "date"}, {"NORDFDD", "date"}, {"NORDFDE", "date"}, {"NORDFDN", "date"},
    {"NORDFDWN", "date"}, {"NORDFMN", "date"}, {"NORDFMY", "date"}, {"NORDFWDX", "date"},
    {"NORDFWKX", "date"}, {"POLDFDD", "date"}, {"POLDFDE", "date"}, {"POLDFDN", "date"},
    {"POLDFDWN", "date"}, {"POLDFMN", "date"}, {"POLDFMY", "date"}, {"POLDFWDX", "date"},
    {"POLDFWKX", "date"}, {"PTGDFDD", "date"}, {"PTGDFDE", "date"}, {"PTGDFDN", "date"},
    {"PTGDFDWN", "date"}, {"PTGDFMN", "date"}, {"PTGDFMY", "date"}, {"PTGDFWDX", "date"},
    {"PTGDFWKX", "date"}, {"QTR", "date"}, {"QTRR", "date"}, {"RUSDFDD", "date"},
    {"RUSDFDE", "date"}, {"RUSDFDN", "date"}, {"RUSDFDWN", "date"}, {"RUSDFMN", "date"},
    {"RUSDFMY", "date"}, {"RUSDFWDX", "date"}, {"RUSDFWKX", "date"}, {"SLODFDD", "date"},
    {"SLODFDE", "date"}, {"SLODFDN", "date"}, {"SLODFDWN", "date"}, {"SLODFMN", "date"},
    {"SLODFMY", "date"}, {"SLODFWDX", "date"}, {"SLODFWKX", "date"}, {"SVEDFDD", "date"},
    {"SVEDFDE", "date"}, {"SVEDFDN", "date"}, {"SVEDFDWN", "date"}, {"SVEDFMN", "date"},
    {"SVEDFMY", "date"}, {"SVEDFWDX", "date"}, {"SVEDFWKX", "date"}, {"WEEKDATE", "date"},
    {"WEEKDATX", "date"}, {"WEEKDAY", "date"}, {"WEEKU", "date"}, {"WEEKV", "date"},
    {"WEEKW", "date"}, {"WORDDATE", "date"}, {"WORDDATX", "date"}, {"XYYMMDD", "date"},
    {"YEAR", "date"}, {"YYMM", "date"}, {"YYMMC", "date"}, {"YYMMD", "date"}, {"YYMMDD", "date"},
    {"YYMMDDB", "date"}, {"YYMMDDC", "date"}, {"YYMMDDD", "date"}, {"YYMMDDN", "date"},
    {"YYMMDDP", "date"}, {"YYMMDDS", "date"}, {"YYMMN", "date"}, {"YYMMP", "date"},
    {"YYMMS", "date"}, {"YYMON", "date"}, {"YYQ", "date"}, {"YYQC", "date"}, {"YYQD", "date"},
    {"YYQN", "date"}, {"YYQP", "date"}, {"YYQR", "date"}, {"YYQRC", "date"}, {"YYQRD", "date"},
    {"YYQRN", "date"}, {"YYQRP", "date"}, {"YYQRS", "date"}, {"YYQS", "date"}, {"YYQZ", "date"},
    {"YYWEEKU", "date"}, {"YYWEEKV", "date"}, {"YYWEEKW", "date"},
    // time (21)
    {"ANYDTTME", "time"}, {"B8601LZ", "time"}, {"B8601TM", "time"}, {"B8601TZ", "time"},
    {"E8601LZ", "time"}, {"E8601TM", "time"}, {"E8601TZ", "time"}, {"HHMM", "time"},
    {"HOUR", "time"}, {"IS8601LZ", "time"}, {"IS8601TM", "time"}, {"IS8601TZ", "time"},
    {"MMSS", "time"}, {"ND8601TM", "time"}, {"ND8601TZ", "time"}, {"NLTIMAP", "time"},
    {"NLTIME", "time"}, {"STIMER", "time"}, {"TIME", "time"}, {"TIMEAMPM", "time"}, {"TOD", "time"},
    // datetime (57)
    {"AFRDFDT", "datetime"}, {"ANYDTDTM", "datetime"}, {"B8601DN", "datetime"},
    {"B8601DT", "datetime"}, {"B8601DZ", "datetime"}, {"CATDFDT", "datetime"},
    {"CRODFDT", "datetime"}, {"CSYDFDT", "datetime"}, {"DANDFDT", "datetime"},
    {"DATEAMPM", "datetime"}, {"DATETIME", "datetime"}, {"DESDFDT", "datetime"},
    {"DEUDFDT", "datetime"}, {"DTDATE", "datetime"}, {"DTMONYY", "datetime"},
    {"DTWKDATX", "datetime"}, {"DTYEAR", "datetime"}, {"DTYYQC", "datetime"},
    {"E8601DN", "datetime"}, {"E8601DT", "datetime"}, {"E8601DZ", "datetime"},
    {"ENGDFDT", "datetime"}, {"ESPDFDT", "datetime"}, {"EURDFDT", "datetime"},
    {"FINDFDT", "datetime"}, {"FRADFDT", "datetime"}, {"FRSDFDT", "datetime"},
    {"HUNDFDT", "datetime"}, {"IS8601DN", "datetime"}, {"IS8601DT", "datetime"},
    {"IS8601DZ", "datetime"}, {"ITADFDT", "datetime"}, {"MACDFDT", "datetime"},
    {"MDYAMPM", "datetime"}, {"ND8601DN", "datetime"}, {"ND8601DT", "datetime"},
    {"ND8601DZ", "datetime"}, {"NLDATM", "datetime"}, {"NLDATMAP", "datetime"},
    {"NLDATMDT", "datetime"}, {"NLDATMMD", "datetime"}, {"NLDATMTM", "datetime"},
    {"NLDATMW", "datetime"}, {"NLDATMWN", "datetime"}, {"NLDATMYM", "datetime"},
    {"NLDATMYQ", "datetime"}, {"NLDATMYR", "datetime"}, {"NLDATMYW", "datetime"},
    {"NLDDFDT", "datetime"}, {"NORDFDT", "datetime"}, {"POLDFDT", "datetime"},
    {"PTGDFDT", "datetime"}, {"RUSDFDT", "datetime"}, {"SLODFDT", "datetime"},
    {"SVEDFDT", "datetime"}, {"TWMDY", "datetime"}, {"YMDDTTM", "datetime"},
    // num (38)
    {"BEST", "num"}, {"BESTX", "num"}, {"BINARY", "num"}, {"COMMA", "num"}, {"COMMAX", "num"},
    {"D", "num"}, {"E", "num"}, {"F", "num"}, {"FRACT", "num"}, {"HEX", "num"}, {"NEGPAREN", "num"},
    {"NLBEST", "num"}, {"NLD", "num"}, {"NLNUM", "num"}, {"NLNUMI", "num"}, {"NLPCT", "num"},
    {"NLPCTI", "num"}, {"NLPCTN", "num"}, {"NLPCTP", "num"}, {"NLPVALUE", "num"},
    {"NLSTRMON", "num"}, {"NLSTRQTR", "num"}, {"NLSTRWK", "num"}, {"NUMX", "num"}, {"OCTAL", "num"},
    {"ODDSR", "num"}, {"PERCENT", "num"}, {"PERCENTN", "num"}, {"PVALUE", "num"}, {"ROMAN", "num"},
    {"SIZEK", "num"}, {"SIZEKB", "num"}, {"SIZEKMG", "num"}, {"SSN", "num"}, {"TRAILSGN", "num"},
    {"WORDF", "num"}, {"WORDS", "num"}, {"Z", "num"},
    // curr (137)
    {"DOLLAR", "curr"}, {"DOLLARX", "curr"}, {"EURFRATS", "curr"}, {"EURFRBEF", "curr"},
    {"EURFRCHF", "curr"}, {"EURFRCZK", "curr"}, {"EURFRDEM", "curr"}, {"EURFRDKK", "curr"},
    {"EURFRESP", "curr"}, {"EURFRFIM", "curr"}, {"EURFRFRF", "curr"}, {"EURFRGBP", "curr"},
    {"EURFRGRD", "curr"}, {"EURFRHUF", "curr"}, {"EURFRIEP", "curr"}, {"EURFRITL", "curr"},
    {"EURFRLUF", "curr"}, {"EURFRNLG", "curr"}, {"EURFRNOK", "curr"}, {"EURFRPLZ", "curr"},
    {"EURFRPTE", "curr"}, {"EURFRROL", "curr"}, {"EURFRRUR", "curr"}, {"EURFRSEK", "curr"},
    {"EURFRSIT", "curr"}, {"EURFRTRL", "curr"}, {"EURFRYUD", "curr"}, {"EURO", "curr"},
    {"EUROX", "curr"}, {"EURTOATS", "curr"}, {"EURTOBEF", "curr"}, {"EURTOCHF", "curr"},
    {"EURTOCZK", "curr"}, {"EURTODEM", "curr"}, {"EURTODKK", "curr"}, {"EURTOESP", "curr"},
    {"EURTOFIM", "curr"}, {"EURTOFRF", "curr"}, {"EURTOGBP", "curr"}, {"EURTOGRD", "curr"},
    {"EURTOHUF", "curr"}, {"EURTOIEP", "curr"}, {"EURTOITL", "curr"}, {"EURTOLUF", "curr"},
    {"EURTONLG", "curr"}, {"EURTONOK", "curr"}, {"EURTOPLZ", "curr"}, {"EURTOPTE", "curr"},
    {"EURTOROL", "curr"}, {"EURTORUR", "curr"}, {"EURTOSEK", "curr"}, {"EURTOSIT", "curr"},
    {"EURTOTRL", "curr"}, {"EURTOYUD", "curr"}, {"NLMNIAED", "curr"}, {"NLMNIAUD", "curr"},
    {"NLMNIBGN", "curr"}, {"NLMNIBRL", "curr"}, {"NLMNICAD", "curr"}, {"NLMNICHF", "curr"},
    {"NLMNICNY", "curr"}, {"NLMNICZK", "curr"}, {"NLMNIDKK", "curr"}, {"NLMNIEEK", "curr"},
    {"NLMNIEGP", "curr"}, {"NLMNIEUR", "curr"}, {"NLMNIGBP", "curr"}, {"NLMNIHKD", "curr"},
    {"NLMNIHRK", "curr"}, {"NLMNIHUF", "curr"}, {"NLMNIIDR", "curr"}, {"NLMNIILS", "curr"},
    {"NLMNIINR", "curr"}, {"NLMNIJPY", "curr"}, {"NLMNIKRW", "curr"}, {"NLMNILTL", "curr"},
    {"NLMNILVL", "curr"}, {"NLMNIMOP", "curr"}, {"NLMNIMXN", "curr"}, {"NLMNIMYR", "curr"},
    {"NLMNINOK", "curr"}, {"NLMNINZD", "curr"}, {"NLMNIPLN", "curr"}, {"NLMNIROL", "curr"},
    {"NLMNIRUB", "curr"}, {"NLMNIRUR", "curr"}, {"NLMNISEK", "curr"}, {"NLMNISGD", "curr"},
    {"NLMNISKK", "curr"}, {"NLMNITHB", "curr"}, {"NLMNITRY", "curr"}, {"NLMNITWD", "curr"},
    {"NLMNIUSD", "curr"}, {"NLMNIZAR", "curr"}, {"NLMNLAED", "curr"}, {"NLMNLAUD", "curr"},
    {"NLMNLBGN", "curr"}, {"NLMNLBRL", "curr"}, {"NLMNLCAD", "curr"}, {"NLMNLCHF", "curr"},
    {"NLMNLCNY", "curr"}, {"NLMNLCZK", "curr"}, {"NLMNLDKK", "curr"}, {"NLMNLEEK", "curr"},
    {"NLMNLEGP", "curr"}, {"NLMNLEUR", "curr"}, {"NLMNLGBP", "curr"}, {"NLMNLHKD", "curr"},
    {"NLMNLHRK", "curr"}, {"NLMNLHUF", "curr"}, {"NLMNLIDR", "curr"}, {"NLMNLILS", "curr"},
    {"NLMNLINR", "curr"}, {"NLMNLJPY", "curr"}, {"NLMNLKRW", "curr"}, {"NLMNLLTL", "curr"},
    {"NLMNLLVL", "curr"}, {"NLMNLMOP", "curr"}, {"NLMNLMXN", "curr"}, {"NLMNLMYR", "curr"},
    {"NLMNLNOK", "curr"}, {"NLMNLNZD", "curr"}, {"NLMNLPLN", "curr"}, {"NLMNLROL", "curr"},
    {"NLMNLRUB", "curr"}, {"NLMNLRUR", "curr"}, {"NLMNLSEK", "curr"}, {"NLMNLSGD", "curr"},
    {"NLMNLSKK", "curr"}, {"NLMNLTHB", "curr"}, {"NLMNLTRY", "curr"}, {"NLMNLTWD", "curr"},
    {"NLMNLUSD", "curr"}, {"NLMNLZAR", "curr"}, {"NLMNY", "curr"}, {"NLMNYI", "curr"},
    {"YEN", "curr"},
    // binary (45)
    {"$ASCII", "binary"}, {"$BASE64X", "binary"}, {"$BYVAL", "binary"}, {"$CB", "binary"},
    {"$CHARZB", "binary"}, {"$CSTR", "binary"}, {"$EBCDIC", "binary"}, {"$PHEX", "binary"},
    {"BITS", "binary"}, {"BZ", "binary"}, {"CB", "binary"}, {"FLOAT", "binary"}, {"IB", "binary"},
    {"IBR", "binary"}, {"IEEE", "binary"}, {"IEEER", "binary"}, {"MRB", "binary"},
    {"PCPIB", "binary"}, {"PD", "binary"}, {"PDJULG", "binary"}, {"PDJULI", "binary"},
    {"PIB", "binary"}, {"PIBR", "binary"}, {"PK", "binary"}, {"PUNCH", "binary"}, {"RB", "binary"},
    {"ROW", "binary"}, {"S370FF", "binary"}, {"S370FHEX", "binary"}, {"S370FIB", "binary"},
    {"S370FIBU", "binary"}, {"S370FPD", "binary"}, {"S370FPDU", "binary"}, {"S370FPIB", "binary"},
    {"S370FRB", "binary"}, {"S370FZD", "binary"}, {"S370FZDB", "binary"}, {"S370FZDL", "binary"},
    {"S370FZDS", "binary"}, {"S370FZDT", "binary"}, {"S370FZDU", "binary"}, {"VAXRB", "binary"},
    {"ZD", "binary"}, {"ZDB", "binary"}, {"ZDV", "binary"},
    // char (28)
    {"$", "char"}, {"$BINARY", "char"}, {"$CHAR", "char"}, {"$F", "char"}, {"$HEX", "char"},
    {"$MSGCASE", "char"}, {"$N8601B", "char"}, {"$N8601BA", "char"}, {"$N8601E", "char"},
    {"$N8601EA", "char"}, {"$N8601EH", "char"}, {"$N8601EX", "char"}, {"$N8601H", "char"},
    {"$N8601X", "char"}, {"$OCTAL", "char"}, {"$QUOTE", "char"}, {"$REVERJ", "char"},
    {"$REVERS", "char"}, {"$ZOKNAME", "char"}, {"$UCS2B", "char"}, {"$UCS2L", "char"},
    {"$UCS2X", "char"}, {"$UCS4B", "char"}, {"$UCS4L", "char"}, {"$UCS4X", "char"},
    {"$UPCASE", "char"}, {"$UTF8X", "char"}, {"$VARYING", "char"},
    // dbcs (29)
    {"$KANJI", "dbcs"}, {"$KANJIM", "dbcs"}, {"$KANJIX", "dbcs"}, {"$KTRUNC", "dbcs"},
    {"JDATEMD", "dbcs"}, {"JDATEMDW", "dbcs"}, {"JDATEMNW", "dbcs"}, {"JDATEMON", "dbcs"},
    {"JDATEQRW", "dbcs"}, {"JDATEQTR", "dbcs"}, {"JDATESEM", "dbcs"}, {"JDATESMW", "dbcs"},
    {"JDATEWK", "dbcs"}, {"JDATEYDW", "dbcs"}, {"JDATEYM", "dbcs"}, {"JDATEYMD", "dbcs"},
    {"JDATEYMW", "dbcs"}, {"JDATEYT", "dbcs"}, {"JDATEYTW", "dbcs"}, {"JNENGO", "dbcs"},
    {"JNENGOT", "dbcs"}, {"JNENGOTW", "dbcs"}, {"JNENGOW", "dbcs"}, {"JTIMEH", "dbcs"},
    {"JTIMEHM", "dbcs"}, {"JTIMEHMS", "dbcs"}, {"JTIMEHW", "dbcs"}, {"JTIMEMW", "dbcs"},
    {"JTIMESW", "dbcs"},
    // smf (8)
    {"MSEC", "smf"}, {"PDTIME", "smf"}, {"RMFDUR", "smf"}, {"RMFSTAMP", "smf"}, {"SHRSTAMP", "smf"},
    {"SMFSTAMP", "smf"}, {"TODSTAMP", "smf"}, {"TU", "smf"},
    // stat (3)
    {"LOGMATUR", "stat"}, {"LOGPROB", "stat"}, {"MATURITY", "stat"},
};

namespace {

// The row count is taken from the array itself, so the search loop always covers exactly the
// declared rows.
constexpr int kRows = static_cast<int>(sizeof fmtinfox / sizeof fmtinfox[0]);
static_assert(kRows == 638, "one row per format and informat name");

// Only four of the table's categories have a code: num gives 4, date gives 8, time gives 9 and
// datetime gives 10. Every other category (curr, binary, char, dbcs, smf and stat) gives 0.
// zfmttype therefore returns 0 for a listed name outside those four categories, which callers can
// tell apart from -1 for a name that is not in the table.
int category_code(const char* category) {
  if (std::strcmp(category, "num") == 0) return 4;
  if (std::strcmp(category, "date") == 0) return 8;
  if (std::strcmp(category, "time") == 0) return 9;
  if (std::strcmp(category, "datetime") == 0) return 10;
  return 0;
}

}  // namespace

// A linear search over every row. Each row's name is converted before the comparison, so one call
// may convert up to 638 names. The name is passed to wzstcom together with its length. For
// example, "DOLLAR" finds a curr row and gives 0, "TIME" gives 9, and a name absent from the table
// gives -1.
int zfmttype(const char* name, int length) {
  for (int i = 0; i < kRows; ++i) {
    // The table is kept in the product's own encoding; names compare in the
    // session's.
    char converted[32];
    // converted_len starts at the buffer's capacity of 32 bytes and is passed by pointer. After
    // the conversion it is used as the length of the converted name in the comparison.
    int converted_len = static_cast<int>(sizeof converted);
    const char* row = fmtinfox[i].name;
    wztxcm2s(row, static_cast<int>(std::strlen(row)), converted, &converted_len);
    // The first matching row decides the result, and the search stops there.
    if (wzstcom(name, length, converted, converted_len) == 0) return category_code(fmtinfox[i].category);
  }
  return -1;
}

// Maps the category code to an interval unit. A num name gives 'o', a date name gives 'd', and a
// time or datetime name gives 's'. A name in any other category, or one not in the table, gives 0.
// For example, "BEST" yields 'o', which zintfmt shows with the plain F format. "DATETIME" reaches
// 10 and yields 's', and "DOLLAR" reaches 0 and yields 0.
int zfmtunits(const char* name, int length) {
  switch (zfmttype(name, length)) {
    case 4: return 'o';
    case 8: return 'd';
    case 9: case 10: return 's';
    default: return 0;
  }
}
