// A client's key struct through SetFromRpc: the code as an array of bytes
// (set whole or not at all), the code as stored text by key type, and the
// level and owner handed to the change handler as the main window applies
// them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "model/base/ModelLog.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::access {
namespace {

using Bytes = std::vector<uint8_t>;

class KeySetters : public ::testing::Test {
 protected:
  KeySetters() { script::CreateMainObjectRegistry(); }
  ~KeySetters() override {
    model::SetModelTraceSink({});
    script::FreeMainObjectRegistry();
  }

  // A refresh request holding one key struct with these members.
  static void Apply(TMark& key, const std::string& members) {
    rpc::TRpcFunction call;
    call.ParseRequestXML(
        "<?xml version=\"1.0\"?><methodCall><methodName>RefreshMark</methodName><params>"
        "<param><value><struct>" +
        members + "</struct></value></param></params></methodCall>");
    key.SetFromRpc(*call.GetItem(0).GetAsStruct());
  }
  static std::string Member(const std::string& name, const std::string& value) {
    return "<member><name>" + name + "</name><value>" + value + "</value></member>";
  }
  static std::string Ints(const std::string& items) {
    return "<array><data>" + items + "</data></array>";
  }
};

TEST_F(KeySetters, CodeAsBytesIsSetWholeOrNotAtAll) {
  TMark key;
  key.SetKeyType(2);  // the byte form ignores the key type
  Apply(key, Member("Code", Ints("<value><int>1</int></value><value><string>x</string></value>"
                                 "<value><int>3</int></value>")));
  EXPECT_EQ(key.RawCode, (Bytes{1, 0, 3}));
  EXPECT_EQ(key.Code, (Bytes{1, 0, 3}));
  EXPECT_EQ(key.CodeText, "010003");
  EXPECT_EQ(key.CodeText2, "030001");

  for (const char* bad : {"300", "-1"}) {
    EXPECT_THROW(Apply(key, Member("Code", Ints(std::string("<value><int>1</int></value>") +
                                                "<value><int>" + bad + "</int></value>"))),
                 platform::ERangeError)
        << bad;
    EXPECT_EQ(key.RawCode, (Bytes{1, 0, 3})) << bad;
    EXPECT_EQ(key.Code, (Bytes{1, 0, 3})) << bad;
    EXPECT_EQ(key.CodeText, "010003") << bad;
  }
}

TEST_F(KeySetters, CodeAsTextByKeyType) {
  struct Case {
    int32_t gtype;
    std::string stored;
    Bytes raw, device;
    std::string text, reversed;
  } const cases[] = {
      // Stored text: its first byte is not part of the code.
      {3, "#AB", {'A', 'B'}, {'A', 'B'}, "4241", "4241"},
      {4, "#AB", {'A', 'B'}, {'A', 'B'}, "4241", "4241"},
      // A PIN is stored as byte differences: ' ' + 1 is '1', and so on.
      {2,
       std::string("\x20\x51\x83\xB6\xEA"),
       {1, 2, 3, 4},
       TMark::MakeDeviceCode(2, "1234"),
       "1234",
       "1234"},
      // Type 5 is code type 7: nothing changes.
      {5, "#AB", {9}, {9}, "old", "old"},
  };
  for (const Case& c : cases) {
    TMark key;
    key.SetKeyType(c.gtype);
    key.RawCode = {9};
    key.Code = {9};
    key.CodeText = key.CodeText2 = "old";
    key.RpcCodeP(c.stored);
    EXPECT_EQ(key.RawCode, c.raw) << c.gtype;
    EXPECT_EQ(key.Code, c.device) << c.gtype;
    EXPECT_EQ(key.CodeText, c.text) << c.gtype;
    EXPECT_EQ(key.CodeText2, c.reversed) << c.gtype;
  }

  // Through the struct, with the type set first by the same struct.
  TMark key;
  Apply(key, Member("GType", "<int>3</int>") + Member("CodeP", "<string>#AB</string>") +
                 Member("CodePAdd", "<string>#Z</string>"));
  EXPECT_EQ(key.CodeType, 3);
  EXPECT_EQ(key.RawCode, (Bytes{'A', 'B'}));
  EXPECT_EQ(key.AdditionalCode, (Bytes{'Z'}));

  // A PIN text with a character that is not a digit changes nothing.
  TMark pin;
  pin.SetKeyType(2);
  pin.RpcCodeP(std::string("\x20\x51\x83\xB6\xEA"));
  const Bytes device = pin.Code;
  EXPECT_THROW(pin.RpcCodeP(std::string("\x20\x51\x83\xB6\xEB\x2C")), platform::EConvertError);
  EXPECT_EQ(pin.RawCode, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(pin.Code, device);
}

TEST_F(KeySetters, LevelAndOwnerThroughTheChangeHandler) {
  auto level = std::make_unique<TGroupAccess>();
  level->SetID(5);
  auto employee = std::make_unique<TKesPersonal>();
  employee->SetID(9);
  std::vector<std::string> traces;
  model::SetModelTraceSink([&traces](std::string_view line) { traces.emplace_back(line); });

  TMark key;
  key.SetID(41);
  key.CodeType = 2;
  key.SetCode({'7', '7', '1', '3'});
  std::vector<std::pair<int32_t, int32_t>> changes;
  // As the main window applies them: a level found by ID (an unknown one
  // keeps the level), an owner found by ID or none.
  key.SetOnChange([&](TMark* changed, int32_t code, int32_t value) {
    changes.emplace_back(code, value);
    if (code == 7) changed->SetAccessLevel(value == level->ID() ? level.get() : nullptr);
    if (code == 20)
      changed->SetOwner(employee && value == employee->ID() ? employee.get() : nullptr);
  });

  Apply(key, Member("GroupID", "<int>5</int>") + Member("Owner", "<int>9</int>"));
  EXPECT_EQ(key.AccessLevel(), level.get());
  EXPECT_EQ(key.Owner(), employee.get());
  Apply(key, Member("GroupID", "<int>6</int>") + Member("Owner", "<int>10</int>"));
  EXPECT_EQ(key.AccessLevel(), level.get());
  EXPECT_EQ(key.Owner(), nullptr);
  EXPECT_EQ(changes, (std::vector<std::pair<int32_t, int32_t>>{{7, 5}, {20, 9}, {7, 6}, {20, 10}}));

  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].rfind("Refresh pMark id=41 GroupID=5 date=", 0), 0u) << traces[0];
  EXPECT_EQ(traces[0].substr(traces[0].size() - 2), "  ");
  // No code in a trace line.
  for (const std::string& line : traces) EXPECT_EQ(line.find("7713"), std::string::npos);

  // The other members store their values.
  Apply(key, Member("ID", "<int>42</int>") + Member("Config", "<int>32768</int>") +
                 Member("Start", "<dateTime.iso8601>20260101T00:00:00</dateTime.iso8601>"));
  EXPECT_EQ(key.ID(), 42);
  EXPECT_EQ(key.Config, 32768);
  EXPECT_NE(key.Start, 0);
}

// A PIN stored as byte differences travels in the request text: bytes above
// 0x7F in a Windows-1251 document, or the same characters in UTF-8, and an
// escaped "&" read back as the byte it stands for.
TEST_F(KeySetters, APinStoredAsDifferencesThroughTheRequestText) {
  struct Case {
    const char* what;
    std::string value;
    std::string pin;
  } const cases[] = {
      {"bytes above 0x7F", "\x20\x51\x83\xB6\xEA", "1234"},
      // 0xF5 + '1' wraps to '&', which the client escapes.
      {"an escaped ampersand", "\xF5&amp;X\x8B\xBF", "1234"},
      {"leading zero digits", "\x21\x51\x81\xB2\xE4", "0012"},
  };
  for (const bool utf8 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (utf8 ? " in UTF-8" : " in Windows-1251"));
      const std::string members =
          Member("GType", "<int>2</int>") + Member("CodeP", "<string>" + c.value + "</string>");
      std::string request =
          "<?xml version=\"1.0\" encoding=\"Windows-1251\"?><methodCall>"
          "<methodName>RefreshMark</methodName><params><param><value><struct>" +
          members + "</struct></value></param></params></methodCall>";
      if (utf8)
        request = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
                  platform::AnsiToUtf8(request.substr(request.find("?>") + 2));
      rpc::TRpcFunction call;
      call.ParseRequestXML(request);
      TMark key;
      key.SetFromRpc(*call.GetItem(0).GetAsStruct());
      EXPECT_EQ(key.CodeType, TMark::kPinType);
      EXPECT_EQ(key.CodeText, c.pin);
      EXPECT_EQ(key.CodeText2, c.pin);
      Bytes digits;
      for (char digit : c.pin) digits.push_back(static_cast<uint8_t>(digit - '0'));
      EXPECT_EQ(key.RawCode, digits);
      EXPECT_EQ(key.Code, TMark::MakeDeviceCode(TMark::kPinType, c.pin));
    }
  }
}

}  // namespace
}  // namespace kes::access
