// Missing-value kinds, format classes and lmax.
#include "riskgraph/helpers.h"

#include <cstring>

#include "runtime/strings.h"
#include "zok/host.h"

namespace {

// Each table is one text of 9-byte entries: a name blank-padded to 8 and a
// NUL, so that an 8-byte name without a NUL can only match a whole entry.
constexpr char kDateNames[] =
    "DATE    \0DAY     \0DDMMYY  \0DOWNAME \0JULDAY  \0JULIAN  \0MMDDYY  \0MMYY    \0"
    "MMYYC   \0MMYYD   \0MMYYP   \0MMYYS   \0MMYYN   \0MONNAME \0MONTH   \0MONYY   \0"
    "QTR     \0QTRR    \0NENGO   \0WEEKDATE\0WEEKDATX\0WEEKDAY \0WORDDATE\0WORDDATX\0"
    "YEAR    \0YYMM    \0YYMMC   \0YYMMD   \0YYMMP   \0YYMMS   \0YYMMN   \0YYMON   \0"
    "YYMMDD  \0YYQ     \0YYQC    \0YYQD    \0YYQP    \0YYQS    \0YYQN    \0YYQR    \0"
    "YYQRC   \0YYQRD   \0YYQRP   \0YYQRS   \0YYQRN   ";
constexpr char kTimeNames[] =
    "DATETIME\0HHMM    \0HOUR    \0MMSS    \0TIME    \0TOD     \0DTYEAR  \0DTYYQC  \0"
    "DTMONYY \0DTWKDATX";
constexpr int kEntry = 9;
static_assert(sizeof kDateNames == 45 * kEntry && sizeof kTimeNames == 10 * kEntry);

bool listed(const char* table, int size, const char* name) {
  const int at = wzstndx(table, size, name, 8);
  return at >= 0 && at % kEntry == 0;
}

}  // namespace

int wzmisc(double x) {
  if (!wzmis(x)) return 0;
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return -static_cast<int>(static_cast<int8_t>((bits >> 40) & 0xFF));
}

int zintfmx(const char* name) {
  if (!name) return 0;
  char upper[8];
  std::memcpy(upper, name, sizeof upper);
  wzstrup(upper, sizeof upper);
  if (listed(kDateNames, sizeof kDateNames, upper)) return 1;
  if (listed(kTimeNames, sizeof kTimeNames, upper)) return 2;
  return 0;
}

int64_t lmax(int64_t a, int64_t b) { return a > b ? a : b; }
