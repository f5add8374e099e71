// The instructions of dates and times: the current date, time and date-time,
// a date-time as text, and putting date-times together and taking them apart.
#include "script/AsmCodeRunner.h"

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "script/AsmInstructions.h"

namespace kes::script {

using platform::DecodeDateTime;
using platform::EncodeDate;
using platform::EncodeTime;
using platform::ERangeError;
using platform::FormatDateTime;
using platform::FormatSettings;
using platform::Now;

namespace {

// A date-time to take apart: the years 1 to 9999 and the days just before
// them (which decode as zero); anything further out has no date, and taking
// it apart would not end.
double DateTimeOf(const TScriptValue& v) {
  const double d = RealOf(v);
  if (!(d > -693594.0 && d < 2958466.0)) throw EScriptError("Invalid floating point operation");
  return d;
}

}  // namespace

void TASMCodeRunner::DateTime(const TASMStatement& s) {
  switch (s.Opcode) {
    case opCURRENT_DATE:
      PushString(FormatDateTime(FormatSettings().ShortDateFormat, Now()));
      break;
    case opCURRENT_TIME:
      PushString(FormatDateTime(FormatSettings().LongTimeFormat, Now()));
      break;
    case opCURRENT_DATE_TIME_VALUE:
      PushReal(Now());
      break;
    case opSTRTODATETIME:
      PushString(
          FormatDateTime(FormatSettings().ShortDateFormat + " " + FormatSettings().LongTimeFormat,
                         DateTimeOf(Pop())));
      break;
    case opENCODEDATETIME: {
      int64_t parts[7];
      for (int i = 6; i >= 0; --i) {
        parts[i] = Pop().Number;
        if (parts[i] < 0 || parts[i] > 65535) throw ERangeError("Range check error");
      }
      PushReal(EncodeDate(static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                          static_cast<int>(parts[2])) +
               EncodeTime(static_cast<int>(parts[3]), static_cast<int>(parts[4]),
                          static_cast<int>(parts[5]), static_cast<int>(parts[6])));
      break;
    }
    case opENCODETIME: {
      int64_t parts[4];
      for (int i = 3; i >= 0; --i) {
        parts[i] = Pop().Number;
        if (parts[i] < 0 || parts[i] > 65535) throw ERangeError("Range check error");
      }
      PushReal(EncodeTime(static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                          static_cast<int>(parts[2]), static_cast<int>(parts[3])));
      break;
    }
    default: {  // opENCODEHOUR .. opENCODEDAY: one part of a date-time
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
      DecodeDateTime(DateTimeOf(Pop()), y, mo, d, h, mi, sec, ms);
      const int values[] = {h, mi, sec, ms, y, mo, d};
      PushNumber(values[s.Opcode - opENCODEHOUR]);
      break;
    }
  }
}

}  // namespace kes::script
