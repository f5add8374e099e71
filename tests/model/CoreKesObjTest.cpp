// Named objects: addresses and line mode, the script members, the command
// script names, and an event translated to a device on a recording line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "model/base/CoreKesObj.h"
#include "model/base/ModelLog.h"
#include "model/params/ParamsDocument.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "script/AsmDataItem.h"
#include "script/EvRunningScript.h"
#include "tests/model/DocumentHome.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/RecordingLines.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;

// Checks TCoreKesObj from the outside: a test sets an address, a record or a parameter document,
// calls one member and reads back fields, script results or recorded frames. The fixture's line
// set starts without ports; lines.Line(n) creates one, and a device reaches it through SetSession
// plus the port byte of its address. Tests that need a document write it before the call that
// loads from it. The two RPC classes near the end log setter calls, so that the lookup through
// inherited tables can be followed.
class CoreKesObjFixture : public ::testing::Test, protected testing::DocumentHome {
 protected:
  testing::ModelFixture model;
  testing::RecordingLines lines;
};

// Packs one byte per part, port highest: Address(3, 12, 5, 7) is 0x030C0507. Widening before the
// shift keeps a port of 128 or more out of the sign bit of an int.
constexpr uint64_t Address(uint8_t port, uint8_t panel, uint8_t device, uint8_t element) {
  return uint64_t{port} << 24 | uint64_t{panel} << 16 | uint64_t{device} << 8 | element;
}

TEST_F(CoreKesObjFixture, AddressTextLineModeAndElementNumber) {
  TCoreKesObj object(4);
  EXPECT_EQ(object.ConfigKey, -1);
  EXPECT_EQ(object.LineMode, 1);
  EXPECT_EQ(object.ConfigWord, 1);
  object.SetAddress(Address(3, 12, 5, 0));  // no manager: the mode stays
  EXPECT_EQ(object.GetAddressText(), "3.12.5.0");
  EXPECT_EQ(object.LineMode, 1);
  EXPECT_EQ(object.ElementNumber, 0);
  EXPECT_EQ(object.GetSession(), nullptr);
  // From here on the object has a manager, so the next addresses do set the mode: panel 12 gives
  // 2, panel 0 gives 1.
  object.SetSession(&lines);
  object.SetAddress(Address(3, 12, 5, 7));
  EXPECT_EQ(object.LineMode, 2);
  EXPECT_EQ(object.ElementNumber, 7);
  object.SetAddress(Address(3, 0, 5, 9));  // the first non-zero element byte stays
  EXPECT_EQ(object.LineMode, 1);
  EXPECT_EQ(object.ElementNumber, 7);
  EXPECT_EQ(TCoreKesObj::AddressText(Address(255, 0, 0, 0)), "255.0.0.0");
  EXPECT_EQ(object.GetSession(), nullptr);  // no port 3 yet
  lines.Line(3);
  // The address was set before port 3 existed and is not set again, so GetSession has to look the
  // port up when called.
  EXPECT_EQ(object.GetSession(), lines.FindPortByNumber(3));
}

TEST_F(CoreKesObjFixture, TranslateRSEventByLineMode) {
  TCoreKesObj device(4);
  device.SetSession(&lines);
  device.SetAddress(Address(2, 12, 5, 0));
  TCoreKesObj::TTranslateRecord record{};
  record[0] = 37;                  // EVENT
  record[1] = 99;                  // ZONE: not sent
  record[2] = 0x0C05;              // ADDRESS, low word
  record[4] = 0x1234u << 16 | 77;  // NUMBERPERSONAL | RZD
  const platform::TDateTime time = platform::EncodeTime(13, 45, 30, 0);
  uint64_t bits;
  // Copies the bits of the double unchanged; a numeric cast would turn a time of day, a fraction
  // of one, into 0.
  std::memcpy(&bits, &time, 8);
  // The low half goes in the lower word.
  record[5] = static_cast<uint32_t>(bits);
  record[6] = static_cast<uint32_t>(bits >> 32);

  EXPECT_FALSE(device.TranslateRSEvent(record));  // no line on port 2
  testing::RecordingLine& line = lines.Line(2);
  // The bytes after the sequence number: event, then address, RZD and personal number as two bytes
  // each, low byte first (0x0C05 gives 05 0C, 0x1234 gives 34 12), then hour, minute and second.
  const std::vector<uint8_t> tail = {37, 0x05, 0x0C, 77, 0, 0x34, 0x12, 13, 45, 30};
  struct {
    int32_t Mode;
    bool Result;
    std::vector<uint8_t> Head;
    bool Routed;
  } const kCases[] = {
      {1, true, {5, 0x0F, 0x00, 0x31}, false},
      {2, true, {5, 0x31}, true},
      {3, false, {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Mode);
    // Only the line's mode changes between the cases; the device and its address stay the same, so
    // the frame form follows the line.
    line.Mode = c.Mode;
    line.SentFrames.clear();
    EXPECT_EQ(device.TranslateRSEvent(record), c.Result);
    if (!c.Result) {
      EXPECT_TRUE(line.SentFrames.empty());
      continue;
    }
    ASSERT_EQ(line.SentFrames.size(), 1u);
    const auto& sent = line.SentFrames[0];
    // One sequence byte and the ten tail bytes follow the head: 4 + 11 = 15 bytes in mode 1, 2 +
    // 11 = 13 in mode 2.
    ASSERT_EQ(sent.Frame.Length(), c.Head.size() + 11);
    for (std::size_t i = 0; i < c.Head.size(); ++i) EXPECT_EQ(sent.Frame[i], c.Head[i]) << i;
    // The extra 1 steps over the sequence byte, which differs from frame to frame and is checked
    // separately below.
    for (std::size_t i = 0; i < tail.size(); ++i)
      EXPECT_EQ(sent.Frame[c.Head.size() + 1 + i], tail[i]) << i;
    EXPECT_EQ(sent.Route.has_value(), c.Routed);
    if (c.Routed) {
      // The panel byte of address 2.12.5.0.
      EXPECT_EQ(sent.Route->Panel, 12);
      EXPECT_EQ(sent.Route->Kind, 9);
    }
  }
  // Two frames carry consecutive sequence numbers.
  line.Mode = 1;
  line.SentFrames.clear();
  device.TranslateRSEvent(record);
  device.TranslateRSEvent(record);
  // Index 4 is the sequence byte, right after the four head bytes of mode 1. The cast brings the
  // int sum back to a byte, so 255 is followed by 0.
  EXPECT_EQ(static_cast<uint8_t>(line.SentFrames[0].Frame[4] + 1), line.SentFrames[1].Frame[4]);

  // The event travels in one byte, so 256 is refused before anything reaches the line.
  record[0] = 256;
  line.SentFrames.clear();
  EXPECT_THROW(device.TranslateRSEvent(record), platform::ERangeError);
  EXPECT_TRUE(line.SentFrames.empty());
  // A time that is no date goes as 0:00:00.
  record[0] = 1;
  record[5] = 0;
  record[6] = 0x7FF80000u;  // NaN
  EXPECT_TRUE(device.TranslateRSEvent(record));
  // Still mode 1: 4 head bytes, the sequence byte and 7 tail bytes come first, so index 12 is the
  // hour.
  EXPECT_EQ(line.SentFrames.back().Frame[12], 0);
}

TEST_F(CoreKesObjFixture, ScriptMembers) {
  // The name of state 251 has to be in the document before CreateObjects runs.
  WriteDocument("<status_devices><state number=\"251\" name=\"связь\"/></status_devices>");
  TCreateObjectXmlClass::CreateObjects();
  TCoreKesObj device(4);
  device.SetName(std::string("Прибор 1"_w));
  device.SetIndex(12);
  device.States().AddState(4, 1, 0, 251);
  // Runs one member with a fresh result list. An empty optional means the member left the list
  // empty, which is different from an answer of false or 0.
  const auto call = [&](std::string_view name, std::optional<int64_t> arg) {
    script::TCoreProcArgList args;
    if (arg) args.Add().SetNumber(*arg);
    script::TCoreProcRetValueList results;
    device.ExecuteScriptCommand(nullptr, name, args, results, script::TEvRunningScript{});
    return results.Count() ? std::optional<script::TScriptValue>(results[0]) : std::nullopt;
  };
  // The space makes it an unknown name, which gives no answer and no exception.
  EXPECT_EQ(call("есть состояние"_w, 251), std::nullopt);
  EXPECT_TRUE(call("естьсостояние"_w, 251)->Flag);
  EXPECT_FALSE(call("ЕСТЬСОСТОЯНИЕ"_w, 250)->Flag);
  EXPECT_EQ(call("ЕстьСостояние"_w, std::nullopt), std::nullopt);
  // 2^33 does not fit in 32 bits; it is refused rather than cut down to 0.
  EXPECT_THROW(call("ЕстьСостояние"_w, int64_t{1} << 33), platform::ERangeError);
  // The script gets the device's own state list, not a copy, so the pointers must be equal.
  EXPECT_EQ(call("ПолноеСостояние"_w, std::nullopt)->Object, &device.States());
  EXPECT_EQ(call("название"_w, std::nullopt)->Text, "Прибор 1"_w);
  EXPECT_EQ(call("ИНДЕКС"_w, std::nullopt)->Number, 12);
  EXPECT_EQ(call("ТипЭлемента"_w, std::nullopt)->Text, device.GetObjectTypeName());
  EXPECT_EQ(call("ИД"_w, std::nullopt)->Number, device.ID());  // the base answers first
  // A list that holds cells on entry is emptied and gets the member's answer:
  // the base members, which answer nothing here, do not pass for an answer.
  const struct {
    std::string name;
    int64_t answer;
  } leftOver[] = {{std::string("ИНДЕКС"_w), 12}, {std::string("ИД"_w), device.ID()}};
  for (const auto& c : leftOver) {
    script::TCoreProcArgList args;
    script::TCoreProcRetValueList results;
    // Two cells, so that both appending (3 cells) and overwriting just the first (2 cells) would
    // fail the count of 1.
    results.Add().SetString("left over");
    results.Add().SetString("left over");
    device.ExecuteScriptCommand(nullptr, c.name, args, results, script::TEvRunningScript{});
    ASSERT_EQ(results.Count(), 1) << c.answer;
    EXPECT_EQ(results[0].Number, c.answer);
  }
}

TEST_F(CoreKesObjFixture, CommandScriptNames) {
  // Puts a section of another category first, so the search has to go on past a "devices" element
  // that does not match.
  const auto section = [](std::string_view counts, std::string_view children) {
    return std::string(
               "<devices><device category_command=\"other\"/></devices>"
               "<devices><device category_command=\"Command_Script\"/>"
               "<commands counts=\"") +
           std::string(counts) + "\">" + std::string(children) + "</commands></devices>";
  };
  // The XML comment counts as a child and takes index 1, which stays empty; the second name lands
  // at index 2. With counts of 4, index 3 is empty too.
  const std::string two = "<command name=\"пуск\"/><!-- c --><command name=\"Стоп\"/>";
  WriteDocument(section("4", two));
  TCoreKesObj device(4);
  device.LoadScriptCommandNames();
  EXPECT_EQ(device.TextList,
            (std::vector<std::string>{std::string("ПУСК"_w), "", std::string("СТОП"_w), ""}));
  // Cached for the kind: a second object takes the list without the document.
  TXMLTYPESLOADFILES::ReleaseParamsDocument();
  // With the loaded document released and its file gone, the cache is the one source left for the
  // names.
  std::remove(home.File("maraPrC.xml").c_str());
  TCoreKesObj other(4);
  other.LoadScriptCommandNames();
  EXPECT_EQ(other.TextList.size(), 4u);

  std::vector<std::string> log;
  // The sink refers to the local log, so it must be taken out again before the test returns.
  SetModelLogSink([&](std::string_view line) { log.emplace_back(line); });
  WriteDocument(section("70000", two));
  TCoreKesObj capped(4);
  capped.LoadScriptCommandNames();
  // A count of 70000 is cut to 65535 with one log line, not refused.
  EXPECT_EQ(capped.TextList.size(), 65535u);
  EXPECT_EQ(log.size(), 1u);
  SetModelLogSink({});

  for (const char* bad : {"-1", "x"}) {
    SCOPED_TRACE(bad);
    WriteDocument(section(bad, two));
    TCoreKesObj refused(4);
    // A marker that shows a failed load leaves the old list whole.
    refused.TextList = {"kept"};
    if (std::string(bad) == "x")
      EXPECT_THROW(refused.LoadScriptCommandNames(), platform::EConvertError);
    else
      EXPECT_THROW(refused.LoadScriptCommandNames(), platform::ERangeError);
    EXPECT_EQ(refused.TextList, std::vector<std::string>{"kept"});
  }
  WriteDocument("<devices><device category_command=\"command_script\"/></devices>");
  TCoreKesObj missing(4);
  missing.TextList = {"kept"};
  missing.LoadScriptCommandNames();  // no "commands": unchanged
  EXPECT_EQ(missing.TextList, std::vector<std::string>{"kept"});
}

// A key-like class with setters of its own, and a subclass that inherits them.
class RpcKey : public TCoreKesObj {
 public:
  RpcKey() : TCoreKesObj(6) {}
  const TRpcSetterTable& RpcSetters() const override {
    // Built once, on the first call, and shared by the objects of the class; hence the setters
    // take the object as an argument.
    static const TRpcSetterTable kTable = [] {
      TRpcSetterTable t;
      const auto record = [](std::string what) {
        // Captures its own copy of the label, since the parameter is gone by the time a setter
        // runs.
        return [what](TCoreKesObj& o, const TRpcSetterValue& v) {
          static_cast<RpcKey&>(o).Calls.push_back({what, v});
        };
      };
      t.Add("RpcCode", record("Code"))
          .Add("RpcID", record("ID"))
          .Add("RpcWeight", record("Weight"))
          .Add("RpcStart", record("Start"))
          .Add("RpcList", record("List"))
          .Add("RpcFlag", record("Flag"));
      return t;
    }();
    return kTable;
  }
  std::vector<std::pair<std::string, TRpcSetterValue>> Calls;
};
class RpcSubKey : public RpcKey {
 public:
  // Chains to the parent's table and adds one setter. The qualified call RpcKey::RpcSetters
  // bypasses virtual dispatch; a virtual call would come back into this function while its static
  // is still being initialised.
  const TRpcSetterTable& RpcSetters() const override {
    // none
    static const TRpcSetterTable kTable =
        TRpcSetterTable(&RpcKey::RpcSetters()).Add("RpcOwner", [](TCoreKesObj& o, const auto& v) {
          static_cast<RpcKey&>(o).Calls.push_back({"Owner", v});
        });
    return kTable;
  }
};

TEST_F(CoreKesObjFixture, SetFromRpcThroughTheSetterTable) {
  rpc::TRpcStruct s;
  s.AddItemString("code", "A1");  // any letter case
  s.AddItemInteger("Unknown", 5);
  s.AddItemDouble("Weight", 1.5);  // a double is skipped though the setter exists
  s.AddItemInteger("ID", 42);
  s.AddItemDateTime("Start", 45000.5);
  s.AddItemArray("List", std::make_shared<rpc::TRpcArray>());
  s.AddItemBoolean("Flag", true);
  s.AddItemInteger("Owner", 3);
  s.AddItemInteger(std::string(253, 'x'), 1);  // "Rpc" + 253 letters: too long
  RpcSubKey key;
  key.SetFromRpc(s);
  // Nine items go in and six arrive, in the order of the struct: the unknown name, the double and
  // the overlong name drop out without stopping the rest.
  ASSERT_EQ(key.Calls.size(), 6u);
  EXPECT_EQ(key.Calls[0].first, "Code");
  EXPECT_EQ(std::get<std::string>(key.Calls[0].second), "A1");
  EXPECT_EQ(std::get<int32_t>(key.Calls[1].second), 42);
  // A date comes in a type of its own, so a setter can tell it from a number.
  EXPECT_EQ(std::get<TRpcDateTime>(key.Calls[2].second).Value, 45000.5);
  EXPECT_TRUE(std::get<rpc::PRpcArray>(key.Calls[3].second));
  EXPECT_TRUE(std::get<bool>(key.Calls[4].second));
  EXPECT_EQ(key.Calls[5].first, "Owner");
  // The base class does not see its subclass's setters.
  RpcKey plain;
  plain.SetFromRpc(s);
  EXPECT_EQ(plain.Calls.size(), 5u);
  // A named object without setters takes nothing.
  TCoreKesObj bare(6);
  // Nothing to compare here: the call just has to return without an exception.
  bare.SetFromRpc(s);
}

}  // namespace
}  // namespace kes::model
