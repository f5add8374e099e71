// The command processor of the main window and the handlers of the messages
// that reach it from the automation clients.
#include "core/shell/ShellCommands.h"

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "CoreComp/ProtocolTexts.h"
#include "core/window/ByteFields.h"
#include "core/window/KesCore.h"
#include "model/base/OwnerRsObj.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core {

using lines::TComPortProperty;
using platform::IntToStr;
using platform::TMessage;

namespace {

// Interface and priority rows a line can be given by command 430.
constexpr std::int32_t kLastInterface = 2;
constexpr std::int32_t kLastPriority = 6;
// Parts of an address in the manual row, and the largest value of one.
constexpr std::size_t kAddressParts = 4;
constexpr std::int32_t kLastAddressPart = 255;

// A code without a text gives an empty string, so the log line can still be put together.
std::string ErrorName(std::int32_t error) {
  return std::string(lines::CommandErrorText(error).value_or(std::string_view()));
}

// True for an empty text as well; DigitsField leaves that case to StrToInt, which raises the
// conversion error.
bool IsDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A field of the manual row: digits only, then the conversion of the design
// (which gives the conversion error for an empty text or one too long).
std::int32_t DigitsField(std::string_view text) {
  // Signs, spaces and hexadecimal forms are stopped here, so a converted field is never negative
  // and callers need to test only the upper limit.
  if (!IsDigits(text))
    throw platform::EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return platform::StrToInt(text);
}

std::string ShellLogLine(const TShellCommandRecord& r, const std::string& prefix) {
  std::string line = prefix + std::string("Адрес:"_w) + AddressToText(r.Address) +
                     std::string(" Команда:"_w) + IntToStr(r.Code) + " \"" +
                     std::string(lines::CommandName(r.Code)) + "\"";
  if (r.Mode == 0) line += " исп. фон"_w;
  if (r.Mode == 1) line += " исп. немедленно"_w;
  line += " Параметры:"_w;
  line += std::string(" Кол-во: "_w) + IntToStr(r.Count);
  // The count comes from the record, so it is checked before it is used as an index. With a count
  // of 0 the line ends after the number.
  if (r.Count >= 1 && r.Count <= TShellCommandRecord::kMaxParameters) {
    line += " Доп. данные:"_w;
    for (int i = 0; i < r.Count; ++i) line += "\"" + r.Params[i].LogText() + "\"";
  }
  return line;
}

}  // namespace

// Throws for any field it cannot convert, and the caller turns that into a refusal. Mode 1 is the
// one the log line shows as immediate.
TShellCommandRecord BuildManualCommand(std::string_view address, std::string_view command,
                                       std::string_view d1, std::string_view objectID) {
  TShellCommandRecord r;
  r.Mode = 1;
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  // Splits at each dot and keeps empty parts: "1..2" gives "1", "" and "2", and an empty address
  // gives one empty part. DigitsField then rejects the empty ones.
  while (true) {
    const std::size_t dot = address.find('.', from);
    parts.push_back(address.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  // Checked before the parts are combined: a fifth part would make the shift below negative.
  if (parts.size() > kAddressParts)
    throw platform::Exception(std::string("Неверный адрес "_w) + std::string(address));
  std::uint32_t a = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::int32_t v = DigitsField(parts[i]);
    if (v > kLastAddressPart)
      throw platform::Exception(std::string("Неверный адрес "_w) + std::string(parts[i]));
    a |= static_cast<std::uint32_t>(v) << (8 * (3 - i));
  }
  r.Address = a;
  r.Code = DigitsField(command);
  // D1 is converted even for commands that do not use it, so a text that is not a number refuses
  // the whole row.
  const std::int32_t value = DigitsField(d1);
  r.ObjectID = DigitsField(objectID);
  r.Count = 1;
  // Only these codes take D1; the others get an integer 0, still with a count of 1. Command 30,
  // which needs a text parameter, is therefore refused with kShellBadParameters when it comes from
  // the manual row.
  switch (r.Code) {
    case 5:
    case 15:
    case 16:
    case 18:
    case 19:
    case kShellSwitchLines:
    case kShellPollType:
      r.Params[0] = TShellParameter::Integer(value);
      break;
    default:
      r.Params[0] = TShellParameter::Integer(0);
      break;
  }
  return r;
}

// The pointer is not owned. With nullptr, RunShellCommand falls back to the window's own handlers.
void TfrmKesCore::SetShellOperations(IShellOperations* operations) {
  shellOperations_ = operations;
}

// Created at the first call and then kept, so later calls return the same object.
TShellHandlers& TfrmKesCore::ShellHandlers() {
  if (!shellHandlers_) shellHandlers_ = std::make_unique<TShellHandlers>(*this);
  return *shellHandlers_;
}

void TfrmKesCore::InstallShellHandlers() {
  // Sent by the automation clients' threads: one monitor line.
  operationHandlers_[kOpMonitorLine] = [this](TMessage& msg) {
    if (msg.LParam) AddToLog(*reinterpret_cast<const std::string*>(msg.LParam));
  };
  // Sent: a script text as external control of the core object.
  operationHandlers_[kOpExternalControl] = [](TMessage& msg) {
    if (!msg.LParam) return;
    const auto& text = *reinterpret_cast<const std::string*>(msg.LParam);
    // The cast gives nullptr when there is no main form object or it has another type; the text is
    // then dropped without an answer to the sender.
    auto* core = dynamic_cast<model::TOwnerRsObj*>(model::MainFormObject());
    if (!text.empty() && core) core->RaiseExternalControl(text);
  };
  // The configuration base of an automation client (a posted copy, freed
  // after the handler).
  messageHandlers_[WM_LOAD_BASE] = [this](TMessage& msg) {
    if (const auto* base = msg.Record<std::string>()) LoadXmlBase(*base);
  };
  messageHandlers_[WM_SHELL_COMMAND] = [this](TMessage& msg) { ShellCommandMessage(msg); };
  messageHandlers_[WM_RAW_ANSWER] = [this](TMessage& msg) {
    // The frame is only borrowed through LParam, so whoever delivers this message must keep it
    // alive until the handler returns.
    if (msg.LParam)
      AnswerRawRequest(static_cast<std::int32_t>(msg.WParam),
                       *reinterpret_cast<const lines::TFrame*>(msg.LParam));
  };
}

void TfrmKesCore::ShellCommandMessage(TMessage& msg) {
  const auto* m = reinterpret_cast<const TShellCommandMessage*>(msg.LParam);
  // Client 0 is turned away with the reply left untouched; manual commands use that number and
  // call ExecuteShellCommand directly.
  if (!m || msg.WParam == 0 || !m->Data) {
    msg.Result = 0;
    return;
  }
  TShellAnswer reply{};
  ExecuteShellCommand(static_cast<int>(msg.WParam), std::span(m->Data, m->Size), reply);
  if (m->Reply) m->Reply->assign(reply.begin(), reply.end());
  // A result of 1 means that the command was processed, not that it was accepted: a refused one
  // also ends here, with the error in its answer record.
  msg.Result = 1;
}

bool TfrmKesCore::ExecuteShellCommand(int client, std::span<const std::uint8_t> record,
                                      TShellAnswer& reply) {
  const TShellCommandRecord r = TShellCommandRecord::Read(record);
  const std::string prefix = IntToStr(client) + ":";
  // Such a code is neither run nor logged; the caller still learns that it
  // was not taken.
  if (r.Code < 0 || r.Code > kShellLastCode) {
    reply = ShellErrorAnswer(r.Address, kShellUnknownCommand);
    return false;
  }
  return RunShellCommand(r, prefix, reply);
}

// Runs one command and fills the reply on every path. A case either returns through fail, which
// logs the error and writes the error answer, or breaks to the common end, which logs the command
// and builds the normal answer. A refused command therefore leaves an error line but no command
// line.
bool TfrmKesCore::RunShellCommand(const TShellCommandRecord& r, const std::string& prefix,
                                  TShellAnswer& reply) {
  IShellOperations& ops = shellOperations_ ? *shellOperations_ : ShellHandlers();
  const auto fail = [&](std::int32_t error) {
    AddToLog(ErrorName(error) + " " + std::string(lines::CommandName(r.Code)));
    reply = ShellErrorAnswer(r.Address, error);
    return false;
  };
  // A count the record cannot hold would make the operations read past its
  // parameters.
  if (r.Count < 0 || r.Count > TShellCommandRecord::kMaxParameters)
    return fail(kShellBadCommandData);

  const std::uint64_t a = r.Address;
  const std::int32_t id = r.ObjectID;
  // Both slots exist in the record whatever the count says, so these references are valid even
  // with no parameters. Whether a value was really given has to be read from the count.
  const TShellParameter& p1 = r.Params[0];
  const TShellParameter& p2 = r.Params[1];
  const bool given = r.Count >= 1;
  // For commands whose parameter is optional: leaving it out is accepted and value is then 0,
  // while a given one must be an integer. Cases that use value run this test first.
  const auto integerWhenGiven = [&] { return !given || p1.Kind == TShellParameter::kInteger; };
  const std::int32_t value = given ? p1.AsInteger() : 0;
  std::vector<std::int32_t> handles;

  switch (r.Code) {
    case 1:
      if (!ops.ShellSearchDevices(r, a, id)) return fail(kShellBadAddress);
      break;
    case 2:
      if (!ops.ShellDeviceStatus(r, a, id)) return fail(kShellBadAddress);
      break;
    case 3:
      if (!ops.ShellZoneState(r, a, id)) return fail(kShellBadAddress);
      break;
    case 5:
      if (p1.Kind != TShellParameter::kInteger) return fail(kShellBadParameters);
      if (!ops.ShellZoneControl(r, a, id, p1.AsInteger())) return fail(kShellBadAddress);
      break;
    case 6: {
      // With fewer than two parameters nothing is operated, yet the command still gets the normal
      // answer.
      if (r.Count <= 1) break;
      if (p1.Kind != TShellParameter::kInteger || p2.Kind != TShellParameter::kInteger)
        return fail(kShellBadParameters);
      // Packs the low byte of each parameter, the first one lowest: 1 and 2 give 0x0201, which is
      // 513. Higher bits are masked off, so 257 counts as 1.
      const auto door =
          static_cast<std::uint16_t>((p1.AsInteger() & 0xFF) | ((p2.AsInteger() & 0xFF) << 8));
      if (!ops.ShellDoorControl(r, a, id, door)) return fail(kShellBadAddress);
      break;
    }
    case 7:
      // Any count other than 1 does nothing and is answered as accepted.
      if (r.Count != 1) break;
      if (p1.Kind != TShellParameter::kInteger) return fail(kShellBadParameters);
      if (!ops.ShellReaderControl(r, a, id, p1.AsInteger())) return fail(kShellBadAddress);
      break;
    case 8:
      if (!ops.ShellDoorState(r, a, id)) return fail(kShellBadAddress);
      break;
    case 9:
      if (!ops.ShellReaderState(r, a, id)) return fail(kShellBadAddress);
      break;
    case 15:
    case 16:
      if (!integerWhenGiven()) return fail(kShellBadParameters);
      // A failure here and in the partition group case is reported as kShellBadTelegram, where the
      // neighbouring operations report kShellBadAddress.
      if (!ops.ShellPartition(r, a, id, value)) return fail(kShellBadTelegram);
      break;
    case 18:
    case 19:
      if (!integerWhenGiven()) return fail(kShellBadParameters);
      if (!ops.ShellPartitionGroup(r, a, id, value)) return fail(kShellBadTelegram);
      break;
    case 20:
      if (!integerWhenGiven()) return fail(kShellBadParameters);
      if (!ops.ShellFireControl(r, a, id)) return fail(kShellBadAddress);
      break;
    case 21:
      if (!integerWhenGiven()) return fail(kShellBadParameters);
      if (!ops.ShellAlarmReset(r, a, value)) return fail(kShellBadAddress);
      break;
    case kShellCloseCore:
      // Nothing is closed within this call. It allows the closing and starts a timer, so the log
      // line and the answer to the client are still produced first.
      closeAllowed_ = true;
      AddToLog("Закрытия ядра от оболочки"_w);
      platform::SetTimer(Handle(), kShellCloseTimer, kShellCloseTimerMs);
      break;
    case 30:
      if (given && p1.Kind != TShellParameter::kText) return fail(kShellBadParameters);
      if (!ops.ShellTextNotice(r, a, given ? p1.AsText() : std::string()))
        return fail(kShellBadAddress);
      break;
    case kShellRawCommand:
      if (!given) return fail(kShellNoParameters);
      // All kinds are checked before the first send, so a wrong kind in the last parameter means
      // that no command goes out.
      for (int i = 0; i < r.Count; ++i)
        if (r.Params[i].Kind != TShellParameter::kText) return fail(kShellBadParameters);
      for (int i = 0; i < r.Count; ++i) {
        const std::int32_t handle = ops.ShellSendRawCommand(r, a, r.Params[i].AsText());
        // A handle of 0 means the command was not sent. Other handles are collected in parameter
        // order and returned in the answer.
        if (handle == 0) return fail(kShellBadAddress);
        handles.push_back(handle);
      }
      break;
    case kShellRestartLines:
      ShellRestartLines();
      break;
    case kShellSwitchLines: {
      // The helper sets the error whenever it returns false, so the initial 0 is never sent as an
      // answer.
      std::int32_t error = 0;
      if (!ShellSwitchLines(r, error)) return fail(error);
      break;
    }
    case kShellReloadConfiguration:
      RestartConfigurationLoad();
      break;
    case kShellPollType: {
      std::int32_t error = 0;
      if (!ShellPollType(r, error)) return fail(error);
      break;
    }
    default:
      break;
  }

  AddToLog(ShellLogLine(r, prefix));
  if (r.Code == kShellRawCommand) {
    TShellCommandRecord answer;
    answer.Address = a;
    answer.Mode = -1;
    answer.Code = kShellAnswerRawCommands;
    // There is one handle per parameter, and the count was checked against kMaxParameters above,
    // so the handles fit into the answer's parameters.
    answer.Count = static_cast<std::int32_t>(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i)
      answer.Params[i] = TShellParameter::Integer(handles[i]);
    reply = answer.Write();
    return true;
  }
  // The normal answer is the request itself with the address, the mode and
  // the count cleared and the accepted code.
  reply = r.Write();
  std::span<std::uint8_t> b(reply);
  // The offsets are those of the record as Write lays it out: address at 0 (8 bytes), mode at 8,
  // code at 28, count at 32. They must follow any change of that layout. The object ID and the
  // parameters go back as they came.
  PutLE<std::uint64_t>(b, 0, 0);
  PutLE<std::int32_t>(b, 8, 0);
  PutLE<std::int32_t>(b, 28, kShellAnswerAccepted);
  PutLE<std::int32_t>(b, 32, 0);
  return true;
}

namespace {

// The lines a command names: every line for port byte 255, else the line of
// that port (none: an empty list, and error 6).
bool AddressedLines(lines::TMRSS* manager, std::uint8_t port, std::vector<TComPortProperty*>& lines,
                    std::int32_t& error) {
  // Set in advance, so both false returns below carry this code. Callers must not read it after a
  // true return.
  error = kShellNoParameters;
  // Without a line manager, a command to every line succeeds with an empty list, while one to a
  // single port fails.
  if (!manager) return port == 255;
  if (port == 255) {
    for (int i = 0; i < manager->Ports().Count(); ++i)
      if (TComPortProperty* line = manager->Ports().GetItem(i)) lines.push_back(line);
    return true;
  }
  TComPortProperty* line = manager->FindPortByNumber(port);
  if (!line) return false;
  lines.push_back(line);
  return true;
}

}  // namespace

bool TfrmKesCore::ShellSwitchLines(const TShellCommandRecord& r, std::int32_t& error) {
  std::vector<TComPortProperty*> lines;
  if (!AddressedLines(mRSS_.get(), r.PortByte(), lines, error)) return false;
  for (TComPortProperty* line : lines) {
    // These tests read only the command, so they give the same result for each line: a bad
    // parameter is refused at the first line, before anything is switched. With no lines addressed
    // they are not reached and the command is accepted.
    if (r.Count < 1) {
      error = kShellNoParameters;
      return false;
    }
    const TShellParameter& p = r.Params[0];
    if (p.Kind != TShellParameter::kInteger || (p.AsInteger() != 0 && p.AsInteger() != 1)) {
      error = kShellBadParameters;
      return false;
    }
    line->SetActive(p.AsInteger() == 1);
  }
  return true;
}

bool TfrmKesCore::ShellPollType(const TShellCommandRecord& r, std::int32_t& error) {
  std::vector<TComPortProperty*> lines;
  if (!AddressedLines(mRSS_.get(), r.PortByte(), lines, error)) return false;
  // No lines means nothing to set, so the command is accepted here before its parameters are
  // looked at.
  if (lines.empty()) return true;
  if (r.Count < 1) {
    error = kShellNoParameters;
    return false;
  }
  // Every parameter is checked before any line changes, so a refused
  // command leaves the lines as they were.
  for (int i = 0; i < r.Count; ++i) {
    const TShellParameter& p = r.Params[i];
    // The first parameter is the interface, 0 to 2, and the second the priority, 0 to 6. The
    // values 2 and 6 pass, a first value of 3 is refused, and so is any third parameter.
    const std::int32_t last = i == 0 ? kLastInterface : kLastPriority;
    if (i > 1 || p.Kind != TShellParameter::kInteger || p.AsInteger() < 0 || p.AsInteger() > last) {
      error = kShellBadParameters;
      return false;
    }
  }
  for (TComPortProperty* line : lines) {
    line->SetInterfacePI(r.Params[0].AsInteger());
    // The priority is optional; when it is left out, the lines keep the one they have.
    if (r.Count > 1)
      line->SetPriorityPort(static_cast<lines::TLoopPriority>(r.Params[1].AsInteger()));
  }
  return true;
}

void TfrmKesCore::ShellRestartLines() {
  if (!mRSS_) return;
  for (int i = 0; i < mRSS_->Ports().Count(); ++i) {
    TComPortProperty* line = mRSS_->Ports().GetItem(i);
    // Lines that are switched off stay off; only active ones are restarted.
    if (!line || !line->Active()) continue;
    // Off and on again: the session starts its line afresh.
    line->SetActive(false);
    line->SetActive(true);
  }
}

void TfrmKesCore::RestartConfigurationLoad() {
  // Sets the countdown to its starting value instead of loading at once. Without a transfer object
  // nothing happens, and the command is still answered as accepted.
  if (transfer_) transfer_->SetLoadCountdown(TConfigTransfer::kLoadCountdown);
}

}  // namespace kes::core
