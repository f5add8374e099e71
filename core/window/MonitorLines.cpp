// The lines the main window writes on its monitor pages and text logs.
#include "core/window/KesCore.h"
#include "platform/Convert.h"
#include "platform/LogAppender.h"
#include "platform/Paths.h"
#include "xmlrpc/RpcLog.h"

namespace kes::core {

using platform::DesignPath;
using platform::Format;
using platform::FormatDateTime;
using platform::FormatSettings;
using platform::WriteFileAtomically;
using rpc::TLogFile;

namespace {

bool IsPartitionEvent(int e) {
  // These numbers do not overlap the group range, which starts at 280, so the order of the
  // branches in ShowEventOnMonitor does not matter.
  return e == 241 || e == 242 || (e >= 256 && e <= 279);
}
bool IsGroupEvent(int e) {
  return e >= 280 && e <= 300;
}
constexpr int kScenarioEvent = 360;

}  // namespace

void TfrmKesCore::AddToLog(std::string_view text, bool save) {
  mmMonitorComm_.Add(std::string(text));
  // The prefix is the About box's version label once the tray opened the
  // box; there is no tray here, so it stays empty.
  TLogFile::Write("TextLogs.txt", " " + std::string(text));
  // Each save rewrites the whole file from the page, so logs.txt loses the older lines once the
  // page has emptied itself.
  if (save && params_.TextLogs)
    WriteFileAtomically(DesignPath("logs.txt"), mmMonitorComm_.Text(), platform::kLogFileMode);
}

// Builds one RS monitor line by kind and closes it with the time. A kind not handled here, or an
// initiative without a detail record, still adds a line holding the time alone, and every call
// uses up a counter value.
void TfrmKesCore::ShowEventOnMonitor(int kind, int eventNumber, const TEventDetail* detail,
                                     const std::int32_t* state, std::uint64_t address,
                                     platform::TDateTime time) {
  ++rsLineCounter_;
  std::string name;
  // Without a handler, or when it answers false, new and old events show their number instead of a
  // name.
  const bool described = OnGetEventName && OnGetEventName(eventNumber, name);
  const unsigned counter = rsLineCounter_;
  std::string line;
  if (kind == kMonitorNewEvent || kind == kMonitorOldEvent) {
    line = described ? Format("%u:%s %s", counter, AddressToText(address).c_str(), name.c_str())
                     : Format("%u:%s %s%d", counter, AddressToText(address).c_str(),
                              "Событие №:"_w.data(), eventNumber);
    if (state != nullptr) {
      if (IsPartitionEvent(eventNumber)) {
        // For partition events the low 16 bits are the partition number and the next byte the
        // panel: address 0x00020005 shows partition 5 followed by letter B.
        line += Format(" %s%u", "Рзд."_w.data(), static_cast<unsigned>(address & 0xFFFF));
        // A panel without a letter answers 0, which must not be appended as a zero byte.
        if (const char letter = PartitionLetter(static_cast<std::uint8_t>(address >> 16)))
          line += letter;
        line += Format(" %s%d", "Сост.:"_w.data(), *state);
      } else if (IsGroupEvent(eventNumber)) {
        // A group event's address is the group number as a whole, so all 64 bits are printed
        // rather than split into bytes.
        line += Format(" %s%llu %s%d", "Гр. Рзд."_w.data(),
                       static_cast<unsigned long long>(address), "Сост.:"_w.data(), *state);
      } else if (eventNumber == kScenarioEvent && detail != nullptr) {
        line += " C";
        line += "ц:"_w;
        line += detail->Text;
      }
    }
  } else if (kind == kMonitorInitiative && detail != nullptr) {
    const auto a = static_cast<std::uint32_t>(address);
    const TInitiativeDetail& d = detail->Initiative;
    line =
        Format(" %u: %u.%u.%u.%u %s %s%d %s", counter, a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
               a & 0xFF, name.c_str(), "Доп.д:"_w.data(), d.FirstWord, "Код:"_w.data());
    // Card codes never reach a log or a page.
    for (int i = 0; i < 8; ++i) line += "-*";
    line += Format(" %s%d %s%d %s%d %s%d %s%d", "Персонал:"_w.data(), d.EmployeeID,
                   "Считыватель:"_w.data(), d.ReaderID, "ТД:"_w.data(), d.AccessPointID,
                   "Режим:"_w.data(), d.Mode, "Зона:"_w.data(), d.Zone);
  } else if (kind == kMonitorTextEvent) {
    line = Format("%u:%s  ", counter, AddressToText(address).c_str());
    if (detail != nullptr) line += detail->Text;
  }
  const auto& fs = FormatSettings();
  line += " ";
  line += "от"_w;
  line += " " + FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, time);
  mmRSMonitor_.Add(std::move(line));
}

}  // namespace kes::core
