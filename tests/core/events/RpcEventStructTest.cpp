// The gateway's address struct and event struct, compared as XML text with
// golden structs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/Mark.h"
#include "access/Razdel.h"
#include "core/events/RpcAddress.h"
#include "core/events/RpcEventStruct.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "script/TypeElement.h"
#include "xmlrpc/XmlRpcTypes.h"

using namespace kes::core;
using kes::rpc::PRpcStruct;
using kes::rpc::TRpcStruct;

namespace {

// A struct's members as "NAME=value" joined by spaces; nested structs and
// arrays in braces.
std::string Flat(const TRpcStruct& s);
// Calls Flat for nested structs, and Flat calls this for each member, so the two recurse to any
// depth; that is why Flat is declared first. Strings keep their quotes, so the text "2" and the
// integer 2 give different output and a golden string also pins the member's type.
std::string Value(const kes::rpc::TRpcCustomItem& item) {
  switch (item.GetDataType()) {
    case kes::rpc::rpcInteger:
      return std::to_string(item.GetAsInteger());
    case kes::rpc::rpcString:
      return '"' + item.GetAsString() + '"';
    case kes::rpc::rpcDouble:
      return std::to_string(item.GetAsDouble());
    // Only the word is printed, so a comparison through Flat shows that a date is there but not
    // which one; the time has to be checked separately.
    case kes::rpc::rpcDateTime:
      return "date";
    case kes::rpc::rpcStruct:
      return "{" + Flat(*item.GetAsStruct()) + "}";
    case kes::rpc::rpcArray: {
      std::string text = "[";
      const auto array = item.GetAsArray();
      for (int i = 0; i < array->GetCount(); ++i) text += (i ? " " : "") + Value(array->GetItem(i));
      return text + "]";
    }
    // A type without a case above shows up as a mismatch in the golden text instead of stopping
    // the test.
    default:
      return "?";
  }
}
std::string Flat(const TRpcStruct& s) {
  std::string text;
  for (int i = 0; i < s.GetCount(); ++i)
    text += (i ? " " : "") + s.GetName(i) + "=" + Value(s.GetItem(i));
  return text;
}

// Packs one byte per part, port highest and element lowest: Address(3, 0, 5, 0) is 0x03000500.
// Nothing is masked, so each argument must be within 0 to 255 or it spills into the parts above
// it.
std::uint64_t Address(int port, int panel, int device, int element) {
  return (std::uint64_t(port) << 24) | (std::uint64_t(panel) << 16) | (std::uint64_t(device) << 8) |
         std::uint64_t(element);
}

// The members come out from the lowest byte to the highest, element first and port last. A zero
// byte gives no member at all, so address 0 gives an empty struct.
TEST(RpcAddressTest, WritesTheNonZeroBytesInOrder) {
  const struct {
    std::uint64_t address;
    const char* golden;
  } cases[] = {
      {Address(2, 3, 4, 5), "ADDRELEMENT=5 ADDRDEVICE=4 ADDRPULT=3 ADDRPORT=2"},
      {Address(2, 0, 0, 0), "ADDRPORT=2"},
      {Address(0, 0, 7, 0), "ADDRDEVICE=7"},
      {0, ""},
      // Only the 32 bits of an RS address are written.
      {(std::uint64_t{9} << 32) | Address(1, 0, 0, 0), "ADDRPORT=1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Flat(*TRPCDiscription::AddressToStruct(static_cast<std::int64_t>(c.address))),
              c.golden)
        << c.address;
}

// 258 is 0x102, whose low byte is 2, so the port reads as 2. The rows also show that a missing
// member counts as zero, that names match whatever their case, and that the order of members does
// not matter.
TEST(RpcAddressTest, ReadsEachMemberAsItsLowByte) {
  const struct {
    std::vector<std::pair<const char*, int>> members;
    std::uint64_t address;
  } cases[] = {
      {{{"ADDRPORT", 258}}, Address(2, 0, 0, 0)},
      {{}, 0},
      {{{"addrdevice", 7}, {"ADDRPORT", 1}}, Address(1, 0, 7, 0)},
      {{{"ADDRELEMENT", 5}, {"ADDRDEVICE", 4}, {"ADDRPULT", 3}, {"ADDRPORT", 2}},
       Address(2, 3, 4, 5)},
      // A negative member stays in its own byte.
      {{{"ADDRELEMENT", -1}, {"ADDRPORT", 1}}, Address(1, 0, 0, 255)},
  };
  for (const auto& c : cases) {
    // One reader takes the shared pointer and the other a raw one; both must give the same address
    // for the same members.
    auto s = std::make_shared<TRpcStruct>();
    for (const auto& [name, value] : c.members) s->AddItemInteger(name, value);
    EXPECT_EQ(TRPCDiscription::InterfaceToAddress(s), static_cast<std::int64_t>(c.address));
    EXPECT_EQ(TRPCDiscription::StructToAddress(s.get()), static_cast<std::int64_t>(c.address));
  }
  EXPECT_EQ(TRPCDiscription::StructToAddress(nullptr), 0);
  // A struct written and read again is the same address.
  EXPECT_EQ(TRPCDiscription::InterfaceToAddress(TRPCDiscription::AddressToStruct(0x01020304)),
            0x01020304);
}

// Values are not converted: neither the text "2" nor the whole double 2.0 passes for an integer.
// Each has its own struct, so one throw cannot hide the other.
TEST(RpcAddressTest, AMemberThatIsNotAnIntegerRaisesTheTypeError) {
  TRpcStruct s;
  s.AddItemString("ADDRPORT", "2");
  EXPECT_THROW(TRPCDiscription::StructToAddress(&s), kes::rpc::EXmlRpcError);
  TRpcStruct d;
  d.AddItemDouble("ADDRDEVICE", 2.0);
  EXPECT_THROW(TRPCDiscription::StructToAddress(&d), kes::rpc::EXmlRpcError);
}

// Kinds 4, 12 and 14 map to 0, 1 and 2; the other kinds tried, a negative one included, give -1
// and UNKNOWNEVENT.
TEST(RpcEventStructTest, KindsMapToTypeAndName) {
  const struct {
    int kind, type;
    const char* name;
  } cases[] = {{4, 0, "NEWEVENT"},
               {12, 1, "OLDEVENT"},
               {14, 2, "INITIATIVE"},
               {9, -1, "UNKNOWNEVENT"},
               {-1, -1, "UNKNOWNEVENT"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TRPCRSENEMTS::GetTypeEvent(c.kind), c.type) << c.kind;
    EXPECT_EQ(TRPCRSENEMTS::GetNameTypeEvent(c.kind), c.name) << c.kind;
  }
}

class RpcEventStructFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address is set both through the setter and in the field, with the same value. Panel and
    // element are zero, so the golden ADDRESS holds just the device and the port.
    device_.SetAddress(Address(3, 0, 5, 0));
    device_.RSAddress = Address(3, 0, 5, 0);
    event_.SetID(51);
    event_.SetName("Alarm");
  }
  // The struct's members past DATETIME and FULLDATETIME.
  std::string Tail(TRPCRSENEMTS& e) {
    // The caller must have set a source and the time 46000.5 first. The two leading members are
    // checked by position here, and the time by value, because Flat may hide it.
    const PRpcStruct s = e.BuildRpcStruct();
    EXPECT_EQ(s->GetName(0), "DATETIME");
    EXPECT_EQ(s->GetName(1), "FULLDATETIME");
    EXPECT_DOUBLE_EQ(s->GetItem(0).GetAsDouble(), 46000.5);
    std::string flat = Flat(*s);
    // If ADDRESS is missing, find returns npos and substr throws std::out_of_range, which fails
    // the test.
    return flat.substr(flat.find("ADDRESS="));
  }
  kes::model::TRSDevice device_;
  kes::script::TEvent event_;
};

// Event, kind and key code are all set, yet without a source not even DATETIME is written, so Tail
// cannot be used here.
TEST_F(RpcEventStructFixture, WithoutSourceTheStructIsEmpty) {
  TRPCRSENEMTS e;
  e.SetEvent(&event_);
  e.SetKind(4);
  e.SetKeyCode("12345678");
  EXPECT_EQ(e.BuildRpcStruct()->GetCount(), 0);
}

TEST_F(RpcEventStructFixture, GoldenStructs) {
  // The type name is asked of the device, so these goldens do not depend on its wording.
  const std::string head =
      "ADDRESS={ADDRDEVICE=5 ADDRPORT=3} TYPE=4 NAMETYPE=\"" + device_.GetObjectTypeName() + "\"";
  const std::string described = head + " EVENT=51 NAMEEVENT=\"Alarm\"";
  {
    TRPCRSENEMTS e;
    e.SetTime(46000.5);
    e.SetSource(&device_);
    e.SetEvent(&event_);
    e.SetKind(14);
    EXPECT_EQ(Tail(e), described + " TYPEEVENT=2 NAMETYPEEVENT=\"INITIATIVE\"");
  }
  {
    // No description: neither the event's members nor its kind's.
    TRPCRSENEMTS e;
    e.SetTime(46000.5);
    e.SetSource(&device_);
    e.SetKind(9);
    // Any object with an ID serves as the person here, since the golden text shows nothing but
    // that ID.
    kes::model::TRSDevice person;
    person.SetID(77);
    e.SetPerson(&person);
    EXPECT_EQ(Tail(e), head + " IDPERSON=77");
  }
  {
    // An 8-byte key code: a temporary touch key reports it.
    TRPCRSENEMTS e;
    e.SetTime(46000.5);
    e.SetSource(&device_);
    e.SetEvent(&event_);
    e.SetKind(4);
    // STRINGPASSWORD is the hex of these bytes from last to first, while PASSWORD keeps their
    // order. The last byte, 0xAB, must come out as 171; read as a signed char it would be -85.
    e.SetKeyCode(std::string("\x01\x02\x03\x04\x05\x06\x07\xAB", 8));
    EXPECT_EQ(Tail(e), described +
                           " TYPEEVENT=0 NAMETYPEEVENT=\"NEWEVENT\" EXTENDEDDATA={STRINGPASSWORD="
                           "\"AB07060504030201\" TYPEPASSWORD=1 NAMETYPEPASSWORD=\"TOUCH\" "
                           "PASSWORD=[1 2 3 4 5 6 7 171]}");
    // The temporary key is gone from the extended data after the build.
    EXPECT_EQ(e.ExtendedData().Key(), nullptr);
    EXPECT_FALSE(e.ExtendedData().HasData());
  }
  {
    // A partition index alone gives no extended data.
    TRPCRSENEMTS e;
    e.SetTime(46000.5);
    e.SetSource(&device_);
    e.SetKind(12);
    e.SetPartitionIndex(6);
    EXPECT_EQ(Tail(e), head);
  }
  {
    // With a key as well, the partition's number goes with it.
    TRPCRSENEMTS e;
    e.SetTime(46000.5);
    e.SetSource(&device_);
    e.SetKind(12);
    e.SetPartitionIndex(6);
    // The single byte 0x11 appears as hex "11" in STRINGPASSWORD and as decimal 17 in PASSWORD.
    e.SetKeyCode("\x11");
    EXPECT_EQ(Tail(e), head +
                           " EXTENDEDDATA={STRINGPASSWORD=\"11\" TYPEPASSWORD=1 "
                           "NAMETYPEPASSWORD=\"TOUCH\" PASSWORD=[17] LOGOBJECT={INDEXOBJECT=6}}");
  }
}

// HasData is true only with a key, although BuildStruct writes the access byte and the object
// without one. This agrees with the event struct leaving out EXTENDEDDATA when it has just a
// partition index.
TEST(ExDataFromEventTest, MembersEachOnlyWithTheirSource) {
  kes::access::TMark pin;
  pin.SetKeyType(2);
  pin.SetCode({'1', '2', '3', '4'});
  kes::access::TRSrazdel partition;
  partition.SetGIndex(9);
  // A device is not a partition, so LOGOBJECT is still written but has no INDEXOBJECT inside.
  kes::model::TRSDevice notLogical;

  const struct {
    kes::model::TMark* key;
    std::int32_t accessByte;
    kes::script::TAbstractRSObj* logObject;
    const char* golden;
    bool hasData;
  } cases[] = {
      {nullptr, 0, nullptr, "", false},
      // Access byte 0: no ACCESSBYTE.
      {nullptr, 0, &partition, "LOGOBJECT={INDEXOBJECT=9}", false},
      {nullptr, 5, nullptr, "ACCESSBYTE={ACCESSBYTE=5}", false},
      {nullptr, 0, &notLogical, "LOGOBJECT={}", false},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so nothing set by one case reaches the next.
    TExDataFromEvent data;
    data.SetKey(c.key);
    data.SetAccessByte(c.accessByte);
    data.SetLogObject(c.logObject);
    EXPECT_EQ(Flat(*data.BuildStruct()), c.golden);
    EXPECT_EQ(data.HasData(), c.hasData);
  }
  TExDataFromEvent data;
  data.SetKey(&pin);
  EXPECT_TRUE(data.HasData());
  const std::string flat = Flat(*data.BuildStruct());
  // Key type 2 is written as TYPEPASSWORD 0, not as 2. Only these two members are looked for; the
  // rest of the text is printed if they are not found.
  EXPECT_NE(flat.find("TYPEPASSWORD=0 NAMETYPEPASSWORD=\"PIN\""), std::string::npos) << flat;
}

}  // namespace
