// The gateway's catalogue, error table and client registry.
#include <gtest/gtest.h>

#include "platform/Text.h"
#include "services/gateway/GatewayClients.h"
#include "services/gateway/GatewayErrors.h"
#include "services/gateway/GatewayMethods.h"

using namespace kes;
using namespace kes::services;
using rpc::PRpcStruct;
using rpc::TRpcStruct;

namespace {

// The tests check the gateway's fixed tables and its client registry directly, without a server or
// a connection. The method and error tables are compared row by row and then as the structs that
// BuildMethodList and BuildErrorList make of them for a client. Texts whose exact bytes matter go
// through Hex first, so a failure shows which byte differs even where two letters look alike. The
// registry tests build packed addresses and subscription structs with two small helpers and check
// who is subscribed, what is copied and how records are removed.
std::string Hex(std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

}  // namespace

// Numbers start at 1 and positions at 0, so row n is GetItem(n - 1). Names are stored in upper
// case except ReadConfiguration, which keeps its own spelling. The 23 served methods leave five
// rows of kEventCallKind, so a new row changes the total and perhaps this count too.
TEST(GatewayCatalogue, HoldsTwentyEightEntriesInRowOrderWithUpperCasedNames) {
  TCollectRPCMethods methods;
  ASSERT_EQ(methods.Count(), 28);
  int served = 0;
  for (int i = 0; i < 28; ++i) {
    const TRPCMethod* m = methods.GetItem(i);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ID(), i + 1);
    const auto& row = MethodRows()[static_cast<std::size_t>(i)];
    const bool exempt = row.Name == "ReadConfiguration";
    EXPECT_EQ(m->Name(), exempt ? std::string(row.Name) : platform::UpperCase(row.Name));
    if (m->Kind != kEventCallKind) ++served;
  }
  EXPECT_EQ(served, 23);
  struct Case {
    int number;
    std::string_view shortText;
  };
  // The rows whose bytes clients have always compared.
  const Case cases[] = {
      {21, "Ответ на команду "_w},
      {23, "Получить список устройств c которыми работает HWServer"_w},
      {11, "Чтение конфигурации:1.RPCGETSTATEELEMENT-запрос состояния элементов"_w},
  };
  // The comparison is made on the bytes, since a Latin letter in place of a Cyrillic one would
  // look right in a plain text message.
  for (const auto& c : cases) {
    const TRPCMethod* m = methods.GetItem(c.number - 1);
    EXPECT_EQ(Hex(m->ShortText), Hex(c.shortText)) << c.number;
  }
  // Row 23: "c" is Latin before "которыми", Cyrillic in the description.
  const std::string& shortText = methods.GetItem(22)->ShortText;
  // 0xEA is the Cyrillic "к" in Windows-1251, and its first place after a space is the start of
  // "которыми". The letter before that space must be the Latin c, 0x63, while the description has
  // 0xF1, the Cyrillic one. Retyping either text on one keyboard layout would break this.
  EXPECT_EQ(shortText[shortText.find(" \xEA") - 1], 'c');
  EXPECT_NE(methods.GetItem(22)->Description.find("\xF1 \xEA"), std::string::npos);
  // The space at the end of row 21 belongs to the text, so the row must not be trimmed.
  EXPECT_EQ(methods.GetItem(20)->ShortText.back(), ' ');
  EXPECT_TRUE(methods.GetItem(10)->Description.empty());
}

// The search ignores case on both sides: "readconfiguration" finds row 11 although that name is
// stored in mixed case. An unknown or empty name gives null, which the loop turns into id 0.
TEST(GatewayCatalogue, FindsByNameWhateverTheCaseAndListsTheShortText) {
  TCollectRPCMethods methods;
  const struct {
    const char* name;
    int id;  // 0: not found
  } cases[] = {{"GetListDevice", 1},         {"getlistdevice", 1},
               {"GETLISTDEVICE", 1},         {"readconfiguration", 11},
               {"ReadKeyCodeFromReader", 0}, {"", 0},
               {"GetKeyListFromDevice", 28}, {"OnRSEvent", 3}};
  for (const auto& c : cases) {
    const TRPCMethod* m = methods.FindByName(c.name);
    EXPECT_EQ(m ? m->ID() : 0, c.id) << c.name;
  }
  // The second argument comes back as METHODNAME just as it was passed, here in lower case.
  PRpcStruct list = BuildMethodList(methods, "getlistmethods");
  EXPECT_EQ(list->GetItemByName("RESULT").GetAsString(), "METHOD IS EXECUTE");
  const auto data = list->GetItemByName("RESULTDATA").GetAsStruct();
  EXPECT_EQ(data->GetItemByName("METHODNAME").GetAsString(), "getlistmethods");
  const auto items = data->GetItemByName("METHODS").GetAsArray();
  ASSERT_EQ(items->GetCount(), 28);
  const auto row11 = items->GetItem(10).GetAsStruct();
  // The four members are the id, the name, the types and METHODSDESCRIPTION. The last one carries
  // ShortText in spite of its name.
  EXPECT_EQ(row11->GetCount(), 4) << "the description is never sent";
  EXPECT_EQ(row11->GetName(0), "METHODSID");
  EXPECT_EQ(row11->GetItemByName("METHODSID").GetAsInteger(), 11);
  EXPECT_EQ(row11->GetItemByName("METHODSNAME").GetAsString(), "ReadConfiguration");
  EXPECT_EQ(row11->GetItemByName("METHODSDESCRIPTION").GetAsString(),
            methods.GetItem(10)->ShortText);
  EXPECT_EQ(row11->GetItemByName("METHODSTYPES").GetAsInteger(), 2);
}

// The order is that of the table and not of the codes: 389 at position 29 is followed by 256. A
// search can't rely on sorted codes, and the list sent to clients keeps this order.
TEST(GatewayErrors, HoldsThirtyThreeRowsInTableOrder) {
  const TCollectRPCError& errors = GatewayErrorTable();
  ASSERT_EQ(errors.Count(), 33);
  EXPECT_EQ(errors.GetItem(0)->ID(), 111);
  const int tail[] = {386, 387, 388, 389, 256, 257, 258};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(errors.GetItem(26 + i)->ID(), tail[i]);
  // Code 133's "cоnnection" holds the Cyrillic o.
  EXPECT_EQ(Hex(errors.FindByCode(133)->NameError()), Hex("No c\xEEnnection to device"));
  EXPECT_EQ(errors.FindByCode(127)->DescriptionError(), "Запрос не может быть выполнен"_w);
  EXPECT_EQ(errors.FindByCode(113)->NameError(), "Client has to be subscribed");
  // A code without a row gives null, so a caller has to test the result before using it.
  EXPECT_EQ(errors.FindByCode(1), nullptr);
  EXPECT_EQ(errors.FindByCode(999), nullptr);

  PRpcStruct list = BuildErrorList(errors, "GetListError");
  const auto items =
      list->GetItemByName("RESULTDATA").GetAsStruct()->GetItemByName("ERRORS").GetAsArray();
  ASSERT_EQ(items->GetCount(), 33);
  EXPECT_EQ(items->GetItem(32).GetAsStruct()->GetItemByName("CODEERROR").GetAsInteger(), 258);
  EXPECT_EQ(items->GetItem(0).GetAsStruct()->GetCount(), 3);
}

// A new table starts with its 33 rows filled, and 123 stands at position 12. Grow(2) adds empty
// slots 33 and 34, which 999 and 998 take in turn. 997 finds none left and is appended at 35,
// which makes 36. The table is local, so the shared one keeps its 33 rows.
TEST(GatewayErrors, AddByIdFillsTheFirstEmptySlotOrAppends) {
  TCollectRPCError errors;
  EXPECT_EQ(errors.AddByID(123), 12) << "an existing code keeps its place";
  errors.Grow(2);
  EXPECT_EQ(errors.AddByID(999), 33);
  EXPECT_EQ(errors.AddByID(998), 34);
  EXPECT_EQ(errors.AddByID(997), 35);
  EXPECT_EQ(errors.Count(), 36);
  EXPECT_EQ(errors.ItemByCode(999).ID(), 999);
}

// The text given to ErrorRecord replaces the description alone, while NAMEERROR still comes from
// the row of 123. ERROREXECUTEMETHOD is sent even when empty, and as Base64 rather than as a
// string.
TEST(GatewayErrors, TheErrorStructCarriesTheRecordAndAnEmptyBase64) {
  TRPCObjError e = ErrorRecord(123, "Device with address 1/2/3 was not found");
  PRpcStruct s = e.BuildErrorStruct();
  EXPECT_EQ(s->GetItemByName("RESULT").GetAsString(), "METHOD IS ERROR");
  const auto data = s->GetItemByName("RESULTDATA").GetAsStruct();
  EXPECT_EQ(data->GetItemByName("CODEERROR").GetAsInteger(), 123);
  EXPECT_EQ(data->GetItemByName("NAMEERROR").GetAsString(), "Device is unknown for HwServer");
  EXPECT_EQ(data->GetItemByName("DESCRIPTIONERROR").GetAsString(),
            "Device with address 1/2/3 was not found");
  EXPECT_TRUE(data->GetItemByName("ERROREXECUTEMETHOD").IsBase64());
  EXPECT_EQ(data->GetItemByName("ERROREXECUTEMETHOD").GetAsBase64(), "");
  // The text went into the call's copy only: the table's row keeps its own.
  EXPECT_EQ(GatewayErrorTable().FindByCode(123)->DescriptionError(),
            "Устройство не добавлено в сервер"_w);
}

// The two sides use different fields of a row: the exception's message is the description, the
// fault's text is the name. A text of the caller's own replaces the first and leaves the second,
// so "boom" shows in what() while the fault still says "Unknown error". Code 4242 has no row and
// gets the same texts as 258.
TEST(GatewayErrors, TheExceptionAndTheFaultKeepTheirTextToTheirCall) {
  const struct {
    int code;
    std::string text;
    std::string message;
    std::string fault;
  } cases[] = {
      {123, "", std::string("Устройство не добавлено в сервер"_w),
       "Device is unknown for HwServer"},
      {258, "boom", "boom", "Unknown error"},
      {127, "", std::string("Запрос не может быть выполнен"_w), "Query can not be completed"},
      // A code without a row still gets a text.
      {4242, "", std::string("Неизвестная ошибка"_w), "Unknown error"},
  };
  for (const auto& c : cases) {
    EXmlRpcError e(c.code, c.text);
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(std::string(e.what()), c.message) << c.code;
    rpc::TRpcFunction result;
    SetGatewayFault(c.code, result, c.text);
    EXPECT_EQ(result.GetErrorCode(), c.code);
    EXPECT_EQ(result.GetErrorMsg(), c.fault);
  }
  EXmlRpcError f =
      EXmlRpcError::CreateFmt(123, "Device with address %d/%d/%d was not found", 1, 2, 3);
  EXPECT_STREQ(f.what(), "Device with address 1/2/3 was not found");
  // Checked after the "boom" case above, which used this same code: the caller's text must not
  // stay behind in the shared table.
  EXPECT_EQ(GatewayErrorTable().FindByCode(258)->DescriptionError(), "Неизвестная ошибка"_w);
}

// --- Client registry -------------------------------------------------------------

namespace {

// Only the members named are added. A missing member and one that is there count differently in
// the subscription rules, so the tests must be able to leave one out.
PRpcStruct Address(std::initializer_list<std::pair<const char*, int>> members) {
  auto s = std::make_shared<TRpcStruct>();
  for (const auto& [name, value] : members) s->AddItemInteger(name, value);
  return s;
}

// The port is widened before the shift, because 128 << 24 no longer fits a 32-bit int. The other
// parts stay below that limit: Addr(2, 3, 4, 5) is 0x02030405.
constexpr std::int64_t Addr(int port, int panel, int device, int element) {
  return (static_cast<std::int64_t>(port) << 24) | (panel << 16) | (device << 8) | element;
}

}  // namespace

TEST(GatewayClients, IsSubscribedByPortByDeviceOrEverything) {
  // A port entry covers everything on its port, but one that also names a panel doesn't match even
  // that panel. A device entry covers all elements of its device, with a missing panel read as 0,
  // so 1/1/7 doesn't match. An entry with an element doesn't match even that element. Values are
  // reduced modulo 256, so 258 means port 2, and SCRIBEALLPORTS counts in exact case only.
  const struct {
    const char* name;
    std::vector<PRpcStruct> ports, devices;
    std::string scribePorts;
    std::int64_t address;
    bool subscribed;
  } cases[] = {
      {"port entry, element", {Address({{"ADDRPORT", 2}})}, {}, "", Addr(2, 3, 4, 5), true},
      {"port entry, other port", {Address({{"ADDRPORT", 2}})}, {}, "", Addr(3, 0, 0, 0), false},
      {"port entry with a panel",
       {Address({{"ADDRPORT", 2}, {"ADDRPULT", 1}})},
       {},
       "",
       Addr(2, 1, 0, 0),
       false},
      {"device entry, any element",
       {},
       {Address({{"ADDRPORT", 1}, {"ADDRDEVICE", 7}})},
       "",
       Addr(1, 0, 7, 9),
       true},
      {"device entry, other panel",
       {},
       {Address({{"ADDRPORT", 1}, {"ADDRDEVICE", 7}})},
       "",
       Addr(1, 1, 7, 9),
       false},
      {"device entry with an element",
       {},
       {Address({{"ADDRPORT", 1}, {"ADDRDEVICE", 7}, {"ADDRELEMENT", 3}})},
       "",
       Addr(1, 0, 7, 3),
       false},
      {"members read modulo 256", {Address({{"ADDRPORT", 258}})}, {}, "", Addr(2, 0, 0, 1), true},
      {"every port", {}, {}, "SCRIBEALLPORTS", Addr(9, 9, 9, 9), true},
      {"every port is exact case", {}, {}, "scribeallports", Addr(9, 9, 9, 9), false},
      {"nothing", {}, {}, "", Addr(0, 0, 0, 0), false},
  };
  for (const auto& c : cases) {
    // A new client for each row, so no list of an earlier row can make a later one match.
    TPRCClientHWSrv client(TToolsClientRPC{1, "127.0.0.1", 0});
    client.SetPorts(c.ports);
    client.SetDevices(c.devices);
    client.ScribePorts = c.scribePorts;
    EXPECT_EQ(client.IsSubscribed(c.address), c.subscribed) << c.name;
  }
}

TEST(GatewayClients, ListsAreCopiedWithoutGapsAndTheTokenIsAGuid) {
  TPRCClientHWSrv client(TToolsClientRPC{1, "10.0.0.1", 1});
  auto port = Address({{"ADDRPORT", 2}});
  // The null entries are dropped when the list is taken over, so Ports holds one struct and can be
  // walked without null tests.
  client.SetPorts({nullptr, port, nullptr});
  ASSERT_EQ(client.Ports.size(), 1u);
  EXPECT_NE(client.Ports[0], port) << "a copy, not the caller's struct";
  // Emptying the caller's struct must leave the subscription as it was. A shared pointer to the
  // same struct would lose port 2 here.
  port->Clear();
  EXPECT_TRUE(client.IsSubscribed(Addr(2, 0, 0, 0)));
  client.NewGuid();
  // 38 characters are 32 hex digits, four hyphens and the two braces.
  EXPECT_EQ(client.Guid.size(), 38u);
  EXPECT_EQ(client.Guid.front(), '{');
  client.Scribe = 16;
  client.ScribePorts = "SCRIBEALLPORTS";
  // The reset clears what the client subscribed to but leaves Active at 1, so the record isn't one
  // that PurgeInactive would remove.
  client.ResetSubscription();
  EXPECT_EQ(client.Scribe, 0);
  EXPECT_TRUE(client.ScribePorts.empty());
  EXPECT_TRUE(client.Ports.empty());
  EXPECT_EQ(client.Active, 1);
}

// Port and IP together are the key. CallbackGiven is not part of it: the fourth call differs from
// the first in that field alone and returns the record already there, at the same address.
TEST(GatewayClients, RecordsAreKeyedByPortAndIpAndRemovedBySwapping) {
  TCollectRPCClient clients;
  clients.FindOrAddClient({10, "127.0.0.1", 0});
  clients.FindOrAddClient({11, "127.0.0.1", 1});  // same IP, other port: a record of its own
  clients.FindOrAddClient({12, "127.0.0.2", 0});
  EXPECT_EQ(&clients.FindOrAddClient({10, "127.0.0.1", 1}), clients.GetItem(0));
  EXPECT_EQ(clients.Count(), 3);
  EXPECT_EQ(clients.IndexOfClient({11, "127.0.0.1", 0}), 1) << "CallbackGiven is not compared";
  EXPECT_EQ(clients.FindClient({10, "127.0.0.2", 0}), nullptr);
  // Removing the first of 10, 11, 12 moves the last into its place and leaves 12, 11. An index
  // obtained before a removal may therefore mean another client afterwards. A key that isn't there
  // changes nothing.
  clients.RemoveClient({10, "127.0.0.1", 0});
  ASSERT_EQ(clients.Count(), 2);
  EXPECT_EQ(clients.GetItem(0)->ClientAddress.Port, 12) << "the last record took the first place";
  clients.RemoveClient({99, "127.0.0.1", 0});
  EXPECT_EQ(clients.Count(), 2);
}

// Ports 1, 5 and 6 are chosen for the swap: removing 1 brings 6 to the front, which is inactive
// itself, and removing that brings 5. A forward walk that stepped on after a removal would leave
// one of them behind. The survivors are looked up by port, since the swaps change their order.
TEST(GatewayClients, PurgeInactiveRemovesEveryInactiveRecord) {
  TCollectRPCClient clients;
  for (int port = 1; port <= 6; ++port) clients.FindOrAddClient({port, "h", 0});
  for (int port : {1, 5, 6}) clients.FindClient({port, "h", 0})->Active = 0;
  clients.PurgeInactive();
  ASSERT_EQ(clients.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(clients.GetItem(i)->Active, 1);
  EXPECT_NE(clients.FindClient({2, "h", 0}), nullptr);
  EXPECT_NE(clients.FindClient({3, "h", 0}), nullptr);
  EXPECT_NE(clients.FindClient({4, "h", 0}), nullptr);
}
