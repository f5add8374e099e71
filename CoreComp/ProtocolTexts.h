// The fixed Russian texts of the protocol vocabulary: device event names,
// command names, answer names, command error texts and output program names,
// each indexed by its code. They are constant Windows-1251 data, the system's
// own words exactly as the operator shell and the logs expect them (double
// blanks, trailing blanks, the Latin C of two answers included).
//
// Every reader takes any code: a code outside its table, or an entry that
// names nothing, reads as the empty text. The tables never change, so any
// thread may read them without a lock.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kes::lines {

inline constexpr int kLastEventCode = 360;
inline constexpr int kLastCommandCode = 1000;
inline constexpr int kLastAnswerCode = 1000;
inline constexpr int kLastCommandError = 10;
inline constexpr int kLastOutputProgram = 35;

// One device event name; the second text is empty in every entry, and is
// carried so that event descriptions copy it unchanged.
struct TProtConst {
  std::string_view Name;
  std::string_view Text;
};

using TProtConstTable = std::array<TProtConst, kLastEventCode + 1>;
using TCmdConst = std::array<std::string_view, kLastCommandCode + 1>;
using TAAnswConst = std::array<std::string_view, kLastAnswerCode + 1>;
using TErrConst = std::array<std::string_view, kLastCommandError + 1>;
using TOutputProgramNames = std::array<std::string_view, kLastOutputProgram + 1>;

// The whole tables, indexed by code.
const TProtConstTable& ProtConstTable();
const TCmdConst& CmdConstTable();
const TAAnswConst& AAnswConstTable();
const TErrConst& ErrConstTable();
const TOutputProgramNames& OutputProgramTable();

// The entry of an event code; both texts empty outside 0..360.
const TProtConst& ProtEvent(int code);
std::string_view EventName(int code);
// The name of a command code (the log of received commands).
std::string_view CommandName(int code);
// The name of an answer code.
std::string_view AnswerName(int code);
// The answer code as clients see it: the name in double quotes for codes up
// to 1000 (empty quotes for an unnamed one), the code's number in double
// quotes from 1001 up.
std::string AnswerText(int code);
// The text of a command error code 0..10; none for any other code, and the
// refusal routines then answer nothing.
std::optional<std::string_view> CommandErrorText(int code);
// The name of an output program (tactic) number.
std::string_view OutputProgramName(int code);

}  // namespace kes::lines
