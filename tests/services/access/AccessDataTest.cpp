// LoadAccessData: the whole access data of a fixture document replaces the
// model (tables, relays, readers, doors, windows, levels, rights, employees
// and keys), the reserved window "Всегда" and level "Максимум" are made
// when rights and keys ask for them, and a refused call changes nothing.
// Over real TCP from Python's xmlrpc.client, and through the loader itself
// for the faults' own texts.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "access/Access.h"
#include "access/AccessPoint.h"
#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/TimeWindow.h"
#include "core/config/ConfigRecords.h"
#include "devconf/DeviceConf.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "services/access/AccessDataLoader.h"
#include "services/devices/DeviceMethods.h"
#include "services/gateway/GatewayErrors.h"
#include "tests/services/access/AccessFixture.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"

namespace kes::services {
namespace {

using testing::TPythonPeer;

using testing::AccessFixtureRequest;
// Loads an access document into a window with one configured controller and checks the outcome
// twice, in the numbered configuration tables and in the model objects. The direct tests edit a
// parsed request with the small setters, pass it to TAccessDataLoader and, for refusals, compare
// snapshots taken before and after. The TCP tests let Python load the same document, refresh parts
// of it and read the key list from a callback. The controller has to be configured before a load,
// because relays and readers are matched to its components by address. The last test reads date
// texts without a window.
const std::string& kFixture = testing::kAccessFixture;

// The setters edit a request in place, so the refusal test asks for one per case.
rpc::PRpcStruct FixtureRequest() {
  return AccessFixtureRequest();
}

// Gives a reference into the request, so a change through it changes what is loaded. The section
// must be an array with a struct at `i`; nothing here checks that.
rpc::TRpcStruct& ItemOf(rpc::TRpcStruct& request, const char* section, int i) {
  return *request.GetItemByName(section).GetAsArray()->GetItem(i).GetAsStruct();
}

// Works whether or not the member is there, which lets a test number rights that may have no ID of
// their own.
void SetInt(rpc::TRpcStruct& s, const char* name, int32_t value) {
  auto item = std::make_unique<rpc::TRpcCustomItem>();
  item->SetAsInteger(value);
  if (s.ItemExists(name))
    s.SetItemByName(name, std::move(item));
  else
    s.AddItemInteger(name, value);
}

// Replaces the member's type along with its value: an integer ID becomes the string "x", and the
// loader has to convert it.
void SetText(rpc::TRpcStruct& s, const char* name, const std::string& text) {
  auto item = std::make_unique<rpc::TRpcCustomItem>();
  item->SetAsString(text);
  s.SetItemByName(name, std::move(item));
}

// Makes `count` integers rising from `value`: a count of 5 gives 7 to 11. They are integers and
// not bytes, so a start of 256 can go past the byte range.
void SetBytes(rpc::TRpcStruct& s, const char* name, int count, int value = 7) {
  auto list = std::make_shared<rpc::TRpcArray>();
  for (int i = 0; i < count; ++i) list->AddItemInteger(value + i);
  auto item = std::make_unique<rpc::TRpcCustomItem>();
  item->SetAsArray(list);
  s.SetItemByName(name, std::move(item));
}

class AccessData : public testing::ServicesCore {
 protected:
  void SetUp() override {
    testing::ServicesCore::SetUp();
    // The loader's objects are cast to access classes throughout these tests, so the creators are
    // installed before the first load.
    access::InstallAccessCreators();
    // A two-door controller with its configuration read, at 1.0.5.
    auto* d = new model::TRSDevice();
    d->SetDeviceType(16);
    d->SetVersion(105);
    // Port 1 in the top part and device 5 above the low byte, 0x01000500. The fixture's relays and
    // readers name this address; device 9 on the same port is the one the refusal test cannot
    // find.
    d->SetAddressTree(uint64_t{1} << 24 | 5 << 8);
    d->SetID(10);
    // Gives the device a state, so that it does not count as one never heard.
    d->States().AddState(0, 0, 0, 1);
    form_->Model().Devices->push_back(d);
    auto conf = std::make_unique<devconf::TDeviceConf2>();
    conf->SetDeviceType(16);
    conf->SetDeviceVersion(105);
    conf->CreateImage(8191);
    // The order matters: the image is marked as a full read, handed over and completed, and then
    // marked done. `conf` is empty after the move, hence the access through the device.
    conf->SetOperation(devconf::kOperationReadAll);
    d->SetConfiguration(std::move(conf));
    d->ReadConfigurationComplete();
    d->Configuration()->SetOperation(devconf::kOperationDone);
    // Makes the components of the controller that a load then gives the IDs of relays and readers.
    ApplyDeviceConfiguration(services_, *d);
  }

  core::TModelArrays& M() { return form_->Model(); }
  const script::TRecordTable& Table(int n) { return form_->ConfigTables().Table(n); }
  // Calls the loader without the server between, so a refusal arrives as an EXmlRpcError with its
  // full text.
  void Load(const rpc::TRpcStruct& request) { TAccessDataLoader(*form_).Load(request); }

  // What a refused call must leave as it was.
  struct TSnapshot {
    // Copies, not references, since a load rewrites the tables in place.
    std::vector<script::TRecordTable> Tables;
    std::vector<int32_t> Keys, Levels, Windows, Outputs, Readers;
    // Compares member by member and in order, so objects that merely changed places also count as
    // a change.
    bool operator==(const TSnapshot&) const = default;
  };
  // Keeps the order of the list and passes over empty slots.
  static std::vector<int32_t> IDs(const script::TCoreItems& items) {
    std::vector<int32_t> ids;
    for (auto* item : *items)
      if (item) ids.push_back(item->ID());
    return ids;
  }
  // Takes in both sides of the data, the table rows and the IDs of the model objects, since a
  // refusal could spoil one and leave the other.
  TSnapshot Snapshot() {
    TSnapshot s;
    for (int n : {4, 19, 20, 22, 24, 25, 26, 27, 28, 30}) s.Tables.push_back(Table(n));
    s.Keys = IDs(M().Marks);
    s.Levels = IDs(M().GroupAccesses);
    s.Windows = IDs(M().TimeWindows);
    s.Outputs = IDs(M().OutKeys);
    s.Readers = IDs(M().Readers);
    return s;
  }
  // Gives null for an unknown ID, which lets tests ask for absence as well as presence.
  access::TGroupAccess* Level(int32_t id) {
    const int at = M().IndexOfGroupAccess(id);
    return at < 0 ? nullptr : dynamic_cast<access::TGroupAccess*>((*M().GroupAccesses)[at]);
  }
  // Model names are in the ANSI code page, while the literals here are UTF-8. A null or foreign
  // object gives "?", which fails the comparison without a crash.
  std::string Utf8Name(const script::TAbstractRSObj* object) {
    const auto* o = dynamic_cast<const model::TCoreKesObj*>(object);
    return o ? platform::AnsiToUtf8(o->Name) : std::string("?");
  }
};

TEST_F(AccessData, TheFixtureReplacesTheAccessModel) {
  Load(*FixtureRequest());
  core::TModelArrays& m = M();
  EXPECT_EQ(IDs(m.Marks), (std::vector<int32_t>{100, 101}));
  // The key of level 0 got a "Максимум" level of its own, which became the
  // reserved level 2, with a right for the door.
  access::TGroupAccess* maximum = Level(2);
  ASSERT_NE(maximum, nullptr);
  EXPECT_EQ(Utf8Name(maximum), "Максимум");
  EXPECT_EQ(maximum->GetAccessPointRightCount(), 1);
  // Compared by pointer: the key must refer to the very level found under ID 2.
  EXPECT_EQ(dynamic_cast<access::TMark*>((*m.Marks)[m.IndexOfMark(101)])->AccessLevel(), maximum);
  ASSERT_NE(Level(70), nullptr);
  EXPECT_EQ(Level(70)->GetAccessPointRightCount(), 1);
  // Its right is "always": the reserved window 1 was made for it.
  const int always = form_->IndexOfTimeWindow(1);
  ASSERT_GE(always, 0);
  EXPECT_EQ(Utf8Name((*m.TimeWindows)[always]), "Всегда");

  // Relays and readers carry their IDs on the controller's components.
  EXPECT_GE(m.IndexOfOutKey(5), 0);
  EXPECT_GE(m.IndexOfOutKey(6), 0);
  EXPECT_GE(m.IndexOfReader(7), 0);
  EXPECT_GE(m.IndexOfReader(8), 0);

  // Intervals sorted by window; each window's run; the key code field.
  using core::RecordOf;
  const core::TConfigTables& t = form_->ConfigTables();
  // Fatal, because the rows are read by position next.
  ASSERT_EQ(Table(24).size(), 2u);
  EXPECT_EQ(RecordOf<core::TTimeIntervalRecord>(t, 0).ID(), 3);
  EXPECT_EQ(RecordOf<core::TTimeIntervalRecord>(t, 1).ID(), 4);
  // Compared as unsigned because the high bits are in use: the rows hold 0x4000001F and
  // 0x8000007F, and the second would be negative as a signed value.
  EXPECT_EQ(static_cast<uint32_t>(RecordOf<core::TTimeIntervalRecord>(t, 0).Days()),
            31u | 1u << 30);
  EXPECT_EQ(static_cast<uint32_t>(RecordOf<core::TTimeIntervalRecord>(t, 1).Days()),
            127u | 1u << 31);
  const auto window = RecordOf<core::TTimeWindowRecord>(t, 1);
  EXPECT_EQ(window.ID(), 31);
  // The bounds are inclusive row numbers in the interval table, not interval IDs: 1 to 1 is the
  // single row 1, whose ID is 4.
  EXPECT_EQ(window.FirstInterval(), 1);
  EXPECT_EQ(window.LastInterval(), 1);
  // The cast avoids a sign: calendar days are stored as chars, and values above 127 could read as
  // negative.
  EXPECT_EQ(static_cast<uint8_t>(RecordOf<core::TTimeWindowRecord>(t, 0).Calendar()[11]), 17);
  const auto door = RecordOf<core::TAccessPointRecord>(t, 0);
  // The row holds the position of the relay, so relays 5 and 6 appear as 0 and 1.
  EXPECT_EQ(door.InKeyID(), 0);
  EXPECT_EQ(door.OutKeyID(), 1);
  EXPECT_EQ(door.IndexZone2(), m.IndexOfAccessZone(41));
  // The field is 20 bytes long: a leading 8, the code, then zeros. Here 1 + 8 + 11 make 20. The
  // lengths are given explicitly because the field contains zero bytes.
  EXPECT_EQ(RecordOf<core::TKeyRecord>(t, 0).Codep(),
            std::string("\x08\x01\xA1\xB2\xC3\xD4\xE5\xF6\x5A", 9) + std::string(11, '\0'));
}

TEST_F(AccessData, ReservedObjectsAndEdgeItems) {
  rpc::PRpcStruct request = FixtureRequest();
  // Three rights "always"; a 5-byte code; a door whose entry relay is no
  // relay of the section; a window without intervals and a calendar past
  // its 240 days.
  rpc::TRpcArray& rights = *request->GetItemByName("GroupAccesses").GetAsArray();
  // Copies of the first right, so they name the same level and door; they get the IDs 81 and 82.
  for (int i = 1; i <= 2; ++i) {
    auto right = std::make_shared<rpc::TRpcStruct>();
    right->Assign(ItemOf(*request, "GroupAccesses", 0));
    SetInt(*right, "ID", 80 + i);
    rights.AddItemStruct(right);
  }
  // TimeZone 0 in the request asks for "always"; the original right is included, which makes
  // three.
  for (int i = 0; i < 3; ++i) SetInt(ItemOf(*request, "GroupAccesses", i), "TimeZone", 0);
  SetBytes(ItemOf(*request, "Passwords", 0), "Code", 5);
  SetInt(ItemOf(*request, "AccessPoints", 0), "InKeyID", 99);
  // Gives the days 0 to 249, of which the first 240 are expected to stay.
  SetBytes(ItemOf(*request, "TimeWindows", 1), "Calendar", 250, 0);
  Load(*request);

  const core::TConfigTables& t = form_->ConfigTables();
  using core::RecordOf;
  // The client's two windows, then one "always" window per right; the
  // first of them is the reserved window 1.
  ASSERT_EQ(Table(22).size(), 5u);
  std::vector<int32_t> ids;
  for (std::size_t i = 2; i < 5; ++i) {
    ids.push_back(RecordOf<core::TTimeWindowRecord>(t, i).ID());
    EXPECT_EQ(platform::AnsiToUtf8(RecordOf<core::TTimeWindowRecord>(t, i).Name()), "Всегда");
  }
  // ID 1 is taken once; the further "always" windows keep ID 0 and are reached by row.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 0, 0}));
  // A right refers to its window by row: right 0 to row 2, right 1 to row 3, right 2 to row 4.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(RecordOf<core::TAccessRightRecord>(t, i).TimeZone(), static_cast<int32_t>(i + 2));
  EXPECT_EQ(RecordOf<core::TTimeWindowRecord>(t, 1).FirstInterval(), 1);
  // The leading byte is 8 for this 5-byte code too, so it is not the number of bytes sent. The
  // other 14 bytes are zeros.
  EXPECT_EQ(RecordOf<core::TKeyRecord>(t, 0).Codep(),
            std::string("\x08\x07\x08\x09\x0A\x0B", 6) + std::string(14, '\0'));
  // Relay 99 is not in the section, and the load accepts that as "no relay" instead of refusing.
  EXPECT_EQ(RecordOf<core::TAccessPointRecord>(t, 0).InKeyID(), -1);
  std::string days;
  for (int i = 0; i < 240; ++i) days.push_back(static_cast<char>(i));
  EXPECT_EQ(RecordOf<core::TTimeWindowRecord>(t, 1).Calendar(), days);
  ASSERT_NE(Level(2), nullptr);
  // Three rights for the same level and door end up as one.
  EXPECT_EQ(Level(70)->GetAccessPointRightCount(), 1);

  // Without intervals a window has the empty run.
  ItemOf(*request, "TimeIntervals", 0).Clear();
  // The document's first interval belongs to its second window, so removing it leaves table row 1
  // without one.
  request->GetItemByName("TimeIntervals").GetAsArray()->Delete(0);
  // The same request is loaded again over its own result, which must replace it and not add to it.
  Load(*request);
  EXPECT_EQ(RecordOf<core::TTimeWindowRecord>(t, 1).FirstInterval(), -1);
  // With inclusive bounds the length is last - first + 1, and -2 - (-1) + 1 gives 0.
  EXPECT_EQ(RecordOf<core::TTimeWindowRecord>(t, 1).LastInterval(), -2);
}

TEST_F(AccessData, ClientWindowOneAndLevelTwoMoveToFreeIDs) {
  rpc::PRpcStruct request = FixtureRequest();
  // The ID is changed together with the interval and the right that refer to it; otherwise the
  // request would not be consistent. The level below gets the same treatment.
  SetInt(ItemOf(*request, "TimeWindows", 0), "ID", 1);
  SetInt(ItemOf(*request, "TimeIntervals", 1), "TimeID", 1);
  SetInt(ItemOf(*request, "GroupAccesses", 0), "TimeZone", 1);
  SetInt(ItemOf(*request, "Groups", 0), "ID", 2);
  SetInt(ItemOf(*request, "GroupAccesses", 0), "GroupID", 2);
  SetInt(ItemOf(*request, "Passwords", 0), "GroupID", 2);
  // Key 101 had level 0 in the fixture. Giving it level 2 means no "Максимум" level is needed, so
  // ID 2 can end up unused.
  SetInt(ItemOf(*request, "Passwords", 1), "GroupID", 2);
  Load(*request);
  core::TModelArrays& m = M();
  // Window 1 became the smallest free ID, 2; level 2 the smallest free one, 1.
  const core::TConfigTables& t = form_->ConfigTables();
  // The windows come as 1 and 31; 1 is reserved, so 2 is the first free ID.
  EXPECT_EQ(core::RecordOf<core::TTimeWindowRecord>(t, 0).ID(), 2);
  EXPECT_GE(form_->IndexOfTimeWindow(2), 0);
  // Row 0, the window that moved: the reference follows it to its new ID.
  EXPECT_EQ(core::RecordOf<core::TAccessRightRecord>(t, 0).TimeZone(), 0);
  ASSERT_NE(Level(1), nullptr);
  // The client's level left the reserved ID, and nothing asked for a new level there.
  EXPECT_EQ(Level(2), nullptr);
  for (int32_t id : {100, 101})
    EXPECT_EQ(dynamic_cast<access::TMark*>((*m.Marks)[m.IndexOfMark(id)])->AccessLevel(), Level(1));
}

TEST_F(AccessData, ARefusedCallChangesNothing) {
  // Loaded first so that a refusal has something to lose; an empty model would look unchanged too
  // easily.
  Load(*FixtureRequest());
  struct Case {
    const char* what;
    // Spoils one thing in a good request, so the expected fault has a single cause.
    std::function<void(rpc::TRpcStruct&)> change;
    int32_t code;
    std::string message;
  };
  // Structural refusals have codes of their own, such as 111 for a missing section or a repeated
  // ID and 123 for an unknown device. Failed conversions, values out of range and items of the
  // wrong type share 258.
  const Case cases[] = {
      {"no relays", [](rpc::TRpcStruct& r) { r.DeleteByName("Relays"); }, 111,
       "Error in section [Relays]: Section [Relays] was not found"},
      {"a relay ID twice", [](rpc::TRpcStruct& r) { SetInt(ItemOf(r, "Relays", 1), "ID", 5); }, 111,
       "Error in section [Relays]: [ID]=5 is already in use"},
      {"a relay of no device",
       [](rpc::TRpcStruct& r) {
         // DeviceAddress is a struct with a member of the same name, hence the two steps.
         SetInt(*ItemOf(r, "Relays", 1).GetItemByName("DeviceAddress").GetAsStruct(),
                "DeviceAddress", 9);
       },
       123, "Error in section [Relays]: Device with address 1/0/9 was not found"},
      {"a port byte past the signed field",
       [](rpc::TRpcStruct& r) {
         // A signed byte ends at 127, so 200 does not fit.
         SetInt(*ItemOf(r, "Relays", 0).GetItemByName("DeviceAddress").GetAsStruct(), "ComPort",
                200);
       },
       258, "Error in section [Relays]: Range check error"},
      {"a reader ID twice", [](rpc::TRpcStruct& r) { SetInt(ItemOf(r, "Readers", 1), "ID", 7); },
       111, "Error in section [Readers]: [ID]=7 is already in use"},
      {"a level without name",
       [](rpc::TRpcStruct& r) { ItemOf(r, "Groups", 0).DeleteByName("Name"); }, 119,
       "Error in section [Groups]: Error in Tag [Name]: Tag was not found"},
      {"no time windows", [](rpc::TRpcStruct& r) { r.DeleteByName("TimeWindows"); }, 111,
       "Section [TimeWindows] was not found"},
      {"a calendar day above 255",
       [](rpc::TRpcStruct& r) { SetBytes(ItemOf(r, "TimeWindows", 0), "Calendar", 1, 256); }, 258,
       "Error in section [TimeIntervals]: Range check error"},
      {"a 20th code byte",
       [](rpc::TRpcStruct& r) { SetBytes(ItemOf(r, "Passwords", 1), "Code", 20); }, 258,
       "Error in section [Passwords]: Range check error"},
      {"a date in another form",
       [](rpc::TRpcStruct& r) { SetText(ItemOf(r, "Passwords", 1), "Start", "2020-01-01"); }, 258,
       "Error in section [Passwords]: '2020-01-01' is not a valid date and time"},
      {"an ID that is no number",
       [](rpc::TRpcStruct& r) { SetText(ItemOf(r, "Persons", 0), "ID", "x"); }, 258,
       "Error in section [Persons]: 'x' is not a valid integer value"},
      {"an item that is no struct",
       [](rpc::TRpcStruct& r) { r.GetItemByName("AccessZones").GetAsArray()->AddItemInteger(1); },
       258, "Error in section [AccessZones]: Member [AccessZones] is not a struct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rpc::PRpcStruct request = FixtureRequest();
    c.change(*request);
    // Taken anew in each round, so a case that did change the model is reported once and does not
    // fail those after it.
    const TSnapshot before = Snapshot();
    try {
      Load(*request);
      // Reports an accepted request without leaving the round, so the comparison below still runs.
      // An exception of another type is not caught and fails the test.
      ADD_FAILURE() << "loaded";
    } catch (const EXmlRpcError& e) {
      EXPECT_EQ(e.Code(), c.code);
      // One side is a std::string, so the texts are compared and not the pointers.
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_TRUE(Snapshot() == before);
  }
}

TEST_F(AccessData, OverTcpTheKeysAreListedAndARefusalKeepsThem) {
  // `bad` is a copy of the outer dictionary, so deleting Relays there leaves `req` whole. The key
  // list does not come as the reply but in a callback, and keys(n) takes the n-th one.
  TPythonPeer peer(Proxy() + "FIXTURE = '" + kFixture + "'\n" + R"PY(
cb = Callbacks()
q = {'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/', 'MethodNameForAnswer': 'Answer'}
(req,), _ = xmlrpc.client.loads(open(FIXTURE).read())
def keys(n):
    p.GetPasswordListWithStatus(q)
    (s,) = cb.calls(n)[n - 1][1]
    return s['MethodName'], sorted(k['PasswordID'] for k in s['KeyList'])
print(p.LoadAccessData(req))
print(keys(1))
bad = dict(req)
del bad['Relays']
try:
    p.LoadAccessData(bad)
except xmlrpc.client.Fault as e:
    print(e.faultCode, e.faultString)
print(keys(2))
)PY");
  EXPECT_EQ(peer.Line(), "{'Result': True}");
  EXPECT_EQ(peer.Line(), "('GetPasswordListWithStatus', [100, 101])");
  // The client sees the loader's code but a general text; the detailed message tested above does
  // not travel.
  EXPECT_EQ(peer.Line(), "111 Wrong parameters");
  EXPECT_EQ(peer.Line(), "('GetPasswordListWithStatus', [100, 101])");
  // Both list requests were answered through the callback, so none is left waiting.
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

// The refresh over real TCP, on the model the fixture loaded: Python lines
// that make `req` (the fixture) and `keys(n)` (the key IDs of the n-th
// GetPasswordListWithStatus answer; the comments of a key the refresh could
// not write into a controller come between them).
std::string RefreshPeer(const std::string& proxy) {
  // The script ends by loading the fixture, so a test reads that result line first and then the
  // lines of its own calls. keys(n) polls every 50 ms for up to 20 s and counts answers that have
  // a KeyList. That keeps key comments from being taken for a list.
  return proxy + "FIXTURE = '" + kFixture + "'\n" + R"PY(
cb = Callbacks()
q = {'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/', 'MethodNameForAnswer': 'Answer'}
(req,), _ = xmlrpc.client.loads(open(FIXTURE).read())
def keys(n, guard=20):
    p.GetPasswordListWithStatus(q)
    end = time.time() + guard
    while True:
        lists = [s for m, (s,) in cb.calls(len(cb.bodies), 0) if 'KeyList' in s]
        if len(lists) >= n or time.time() > end:
            break
        time.sleep(0.05)
    return sorted(k['PasswordID'] for k in lists[n - 1]['KeyList'])
def addr(agg):
    return {'ComPort': 1, 'DeviceAddress': 5, 'AggregateAddress': agg}
print(p.LoadAccessData(req))
)PY";
}

TEST_F(AccessData, RefreshSkipsWhatItCannotRunAndFreesARequestNothingAnswers) {
  // Good entries stand between ones that cannot be run: a bare number, a table without DataList, a
  // string among the items, an item without ID. The results below come from the entries after
  // them, which shows that they are skipped and do not end the refresh.
  TPythonPeer peer(RefreshPeer(Proxy()) + R"PY(
tables = [
    {'TableName': 'PortTree', 'Action': 0, 'DataList': [{'ID': 1}]},
    5,
    {'TableName': 'Readers', 'Action': 0},
    {'TableName': 'AccessZone', 'DataList': [{'ID': 42, 'Name': 'Yard'}, 'x', {'Name': 'no ID'}]},
    {'TableName': 'Groups', 'Action': 2, 'DataList': [{'ID': 70}]},
    {'TableName': 'PMark', 'DataList': [{'ID': 100, 'Config': 0}]},
    {'TableName': 'Passwords', 'Action': 2,
     'DataList': [{'ID': 101, 'Start': '01.01.2020', 'Finish': '01.01.2030'}]},
    {'TableName': 'Relays', 'DataList': [{'ID': 55, 'DeviceAddress': addr(1)}, {'ID': 'x'}]},
    {'TableName': 'RdrAccessPoints', 'Action': 1,
     'DataList': [{'ReaderID': 7, 'AccessPointID': 50, 'ModeAccess': 1}]},
]
print(p.RefreshTablesData(dict(q, TableList=tables)))
print(keys(1))
print(p.ExecuteMethod({'MethodName': 'refreshaccesszone', 'Action': 1,
                       'DataList': [{'ID': 43, 'Name': 'Roof'}]}))
print(p.ExecuteMethod({'MethodName': 'RefreshAccessZone'}))
)PY");
  EXPECT_EQ(peer.Line(), "{'Result': True}");
  EXPECT_EQ(peer.Line(), "()");
  // Action 2 on Passwords removed key 101, unlike the same action on Groups, which leaves the
  // level.
  EXPECT_EQ(peer.Line(), "[100]");
  // The method name was sent in lower case, so case does not matter here.
  EXPECT_EQ(peer.Line(), "True");
  // ExecuteMethod returns a failure as a pair of "False" and the text, not as a fault.
  EXPECT_EQ(peer.Line(), "('False', 'Error in Tag [DataList]: Tag was not found')");
  core::TModelArrays& m = M();
  // Zone 42 came with the table refresh, zone 43 through ExecuteMethod; both routes must reach the
  // model.
  for (auto [id, name] : {std::pair{42, "Yard"}, std::pair{43, "Roof"}}) {
    const int at = m.IndexOfAccessZone(id);
    ASSERT_GE(at, 0) << id;
    EXPECT_EQ(Utf8Name((*m.AccessZones)[at]), name);
  }
  EXPECT_NE(Level(70), nullptr);  // Action 2 keeps a level
  // The refresh sent Config 0, yet the key holds 128 afterwards.
  EXPECT_EQ(dynamic_cast<access::TMark*>((*m.Marks)[m.IndexOfMark(100)])->Config, 128);
  EXPECT_GE(m.IndexOfOutKey(55), 0);
  // The relay at that aggregate address now has ID 55, so its former ID 5 finds nothing.
  EXPECT_LT(m.IndexOfOutKey(5), 0);
  // No key command went: nothing will answer the refresh, which is gone.
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

TEST_F(AccessData, RefreshConvertsItsItemsAndAFailureKeepsTheTablesBefore) {
  // The tables depend on their order: the window gets its interval and the door is made before the
  // right that covers them, and the key comes after its level's right. The fifth table holds the
  // bad time, with one more behind it to show where the refresh stops.
  TPythonPeer peer(RefreshPeer(Proxy()) + R"PY(
tables = [
    {'TableName': 'TimeIntervals', 'DataList': [
        {'ID': 9, 'TimeID': 30, 'Start': '07:00:00', 'Finish': '19:00:00', 'Days': 3,
         'EnterActivity': 1, 'ExitActivity': 0}]},
    {'TableName': 'AccessPoints', 'Action': 0, 'DataList': [
        {'ID': 51, 'Mode': 1, 'InKeyID': 5, 'InDuration': 4, 'IndexZone1': 40, 'Name': 'Gate'}]},
    {'TableName': 'GroupAccesses', 'DataList': [
        {'GroupID': 70, 'Mode': 12, 'AccessID': 0, 'TimeZone': 30, 'PardonTime': '00:00:00'}]},
    {'TableName': 'Passwords', 'Action': 0, 'DataList': [
        {'ID': 102, 'GroupID': 70, 'Owner': 90, 'GType': 3, 'Config': 128,
         'Start': '01.01.2020 00:00:00', 'Finish': '31.12.2035 23:59:59',
         'Code': [1, 2, 3, 4, 5, 6, 7, 8]}]},
    {'TableName': 'TimeIntervals', 'DataList': [
        {'ID': 10, 'TimeID': 31, 'Start': 'bad', 'Finish': '19:00:00', 'Days': 3,
         'EnterActivity': 1, 'ExitActivity': 0}]},
    {'TableName': 'AccessZone', 'DataList': [{'ID': 44, 'Name': 'Never'}]},
]
print(p.RefreshTablesData(dict(q, TableList=tables)))
print(keys(1))
)PY");
  EXPECT_EQ(peer.Line(), "{'Result': True}");
  EXPECT_EQ(peer.Line(), "()");
  // Key 102 stays although a later table failed: what was done before the failure is not taken
  // back, unlike with LoadAccessData.
  EXPECT_EQ(peer.Line(), "[100, 101, 102]");
  core::TModelArrays& m = M();
  auto* window = dynamic_cast<access::TTimeWindow*>((*m.TimeWindows)[form_->IndexOfTimeWindow(30)]);
  // The window had an interval from the fixture. One is left, with the new ID, so a refresh
  // replaces a window's intervals.
  ASSERT_EQ(window->GetIntervalCount(), 1);
  const access::TTimeCont* interval = window->GetIntervalByIndex(0);
  EXPECT_EQ(interval->ID(), 9);
  // In the model the days stand alone, with the mode beside them; the table row packs high bits
  // into the same field.
  EXPECT_EQ(interval->Days, 3);
  EXPECT_EQ(interval->DaysMode, 1);
  // A time without a date is a fraction of a day, here 7/24.
  EXPECT_DOUBLE_EQ(interval->Start, platform::EncodeTime(7, 0, 0, 0));
  const int door = m.IndexOfAccessPoint(51);
  ASSERT_GE(door, 0);
  auto* gate = dynamic_cast<access::TAccessPoint*>((*m.AccessPoints)[door]);
  EXPECT_EQ(gate->Number, 0);
  // Relay ID 5 has been resolved to the relay object itself. The check is fatal because the next
  // line reads through it.
  ASSERT_NE(gate->GetControlKeys()->InKey(), nullptr);
  EXPECT_EQ(gate->GetControlKeys()->InKey()->ID(), 5);
  EXPECT_EQ(gate->GetControlKeys()->InDuration, 4);
  // Every door, the new one too.
  EXPECT_EQ(Level(70)->GetAccessPointRightCount(), 2);
  auto* added = dynamic_cast<access::TMark*>((*m.Marks)[m.IndexOfMark(102)]);
  EXPECT_EQ(added->AccessLevel(), Level(70));
  // The bad date ended the refresh: the zone after it was not made.
  EXPECT_LT(m.IndexOfAccessZone(44), 0);
  // The request is dropped after a failure as well, and does not stay pending.
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

// The day comes first: "01.02.2020" is the first of February. The time may be missing, may lack
// its seconds or may stand alone, and "18:00:00" alone is 0.75.
TEST(AccessDataTexts, DatesInTheFixedForm) {
  using platform::EncodeDate;
  using platform::EncodeTime;
  struct Case {
    const char* text;
    double value;
  } good[] = {
      {"01.02.2020 08:30:15", EncodeDate(2020, 2, 1) + EncodeTime(8, 30, 15, 0)},
      {"1.2.2020", EncodeDate(2020, 2, 1)},
      {" 18:00:00 ", EncodeTime(18, 0, 0, 0)},
      {"31.12.2035 23:59", EncodeDate(2035, 12, 31) + EncodeTime(23, 59, 0, 0)},
  };
  for (const Case& c : good) EXPECT_DOUBLE_EQ(ReadDateTimeText(c.text), c.value) << c.text;
  // Refused are empty text, another order of parts, impossible dates and hours, trailing
  // characters and a two-digit year. 31.02 is not carried over into March.
  for (const char* bad : {"", "2020-01-01", "31.02.2020", "01.01.2020 25:00:00", "01.01.2020x",
                          "01.01.20", "12:00:00 01.01.2020"})
    EXPECT_THROW(ReadDateTimeText(bad), platform::EConvertError) << bad;
}

}  // namespace
}  // namespace kes::services
