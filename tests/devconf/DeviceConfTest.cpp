// The device configuration: Setup's capacity and parts by type and version,
// the default bytes, transfer progress, and the Q715-2 key templates in the
// image and in their stream.
#include "devconf/DeviceConf.h"

#include <gtest/gtest.h>

#include <sstream>

#include "devconf/Sinks.h"
#include "platform/Exception.h"
#include "tests/devconf/KeyTestSupport.h"

namespace kes::devconf {
namespace {

using platform::ERangeError;
using platform::Exception;
using test::Hex;

// CreateImage takes the last address, not a size, so this gives an image of 8192 bytes.
constexpr int32_t kLength = 8191;  // last address of the test images

// An ext of 0 means the extended version follows version, so a table row sets it only when the two
// must differ. The image is created before Setup because Setup throws without one. The object is
// really a TDeviceConf2, and the key template tests depend on that when they cast the returned
// pointer down.
std::unique_ptr<TDeviceConf> Configured(uint8_t type, uint16_t version, uint32_t ext = 0,
                                        int32_t length = kLength) {
  auto conf = std::make_unique<TDeviceConf2>();
  conf->SetDeviceType(type);
  conf->SetDeviceVersion(version);
  conf->SetExtVersion(ext == 0 ? version : ext);
  conf->CreateImage(length);
  conf->Setup();
  return conf;
}

// Rows sit on both sides of the versions where a result changes: type 4 goes from 2048 at 299 to
// 4096 at 300, and type 16 from 4096 at 110 to 8192 at 111. The row {34, 200, 102} is the one
// whose extended version differs from its version.
TEST(DeviceConf, SetupByTypeAndVersion) {
  struct Case {
    uint8_t type;
    uint16_t version;
    uint32_t ext;
    uint32_t capacity;
    int32_t windowsAt;  // -1: no time windows
    bool holidays, groups, relays110, relays130;
  } cases[] = {
      {4, 106, 0, 512, -1, false, false, false, false},
      {4, 110, 0, 2048, 448, true, false, false, false},
      {4, 120, 0, 2048, 448, true, false, false, false},
      {4, 150, 0, 17, -1, false, false, false, false},
      {4, 200, 0, 2048, 1280, false, false, false, false},
      {4, 299, 0, 2048, 1280, false, false, false, false},
      {4, 300, 0, 4096, 1280, false, false, false, false},
      {4, 301, 0, 4096, 1280, false, false, false, false},
      {16, 110, 0, 4096, 256, false, true, false, false},
      {16, 111, 0, 8192, 256, false, true, false, false},
      {9, 109, 0, 512, -1, false, false, false, false},
      {9, 110, 0, 512, -1, false, false, true, false},
      {9, 130, 0, 512, -1, false, false, false, true},
      {19, 100, 0, 128, -1, false, false, false, false},
      {26, 102, 0, 64, -1, false, false, false, false},
      {34, 101, 0, 90, -1, false, false, false, false},
      {34, 103, 0, 85, -1, false, false, false, false},
      {34, 104, 0, 90, -1, false, false, false, false},
      {34, 200, 102, 85, -1, false, false, false, false},
      {77, 100, 0, 65535, -1, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The same expectations run for each row, so the trace is what tells which type and version
    // failed.
    SCOPED_TRACE("type " + std::to_string(c.type) + " v" + std::to_string(c.version));
    const auto conf = Configured(c.type, c.version, c.ext);
    EXPECT_EQ(conf->MaxKeyCount(), c.capacity);
    // Presence and address are checked apart. EXPECT_EQ does not stop the test, so the pointer is
    // tested again before it is used; a missing part then gives a failure instead of a crash.
    // Holidays and groups follow the same pattern.
    EXPECT_EQ(conf->TimeWins() != nullptr, c.windowsAt >= 0);
    if (conf->TimeWins()) {
      EXPECT_EQ(conf->TimeWins()->Base(), c.windowsAt);
    }
    EXPECT_EQ(conf->Holidays() != nullptr, c.holidays);
    if (conf->Holidays()) {
      EXPECT_EQ(conf->Holidays()->Base(), 256);
    }
    EXPECT_EQ(conf->Groups() != nullptr, c.groups);
    if (conf->Groups()) {
      EXPECT_EQ(conf->Groups()->Base(), 4352);
    }
    EXPECT_EQ(conf->Relays110() != nullptr, c.relays110);
    EXPECT_EQ(conf->Relays130() != nullptr, c.relays130);
    // Either relay part brings a table of 128 entries; without one the table is empty.
    EXPECT_EQ(conf->RelayTable().size(), (c.relays110 || c.relays130) ? 128u : 0u);
    EXPECT_EQ(conf->KeysToRead(), 0);
  }
}

// The handler counts one change, from 8192 to 100. Setup then moves the capacity to 512 and the
// last call moves it to 5, yet the count must stay at 1, so the handler has to be unbound before
// Setup assigns the new capacity.
TEST(DeviceConf, SetupUnbindsTheCapacityEventAndRebuilds) {
  auto conf = Configured(16, 111);
  int raised = 0;
  conf->OnMaxKeyCountChange = [&](TDeviceConf&) { ++raised; };
  conf->SetMaxKeyCount(100);
  EXPECT_EQ(raised, 1);
  // A value other than 0, so that the check after Setup proves a reset.
  conf->SetKeysToRead(7);
  conf->SetDeviceType(9);
  conf->SetDeviceVersion(130);
  conf->Setup();
  EXPECT_EQ(conf->MaxKeyCount(), 512u);
  EXPECT_EQ(conf->KeysToRead(), 0);
  EXPECT_EQ(conf->TimeWins(), nullptr);  // the Q715-2's parts are gone
  EXPECT_EQ(conf->Groups(), nullptr);
  conf->SetMaxKeyCount(5);
  EXPECT_EQ(raised, 1);
}

// Type 16 at 111 would otherwise get 8192 keys and time windows. The capacity of 3 and the null
// part show that the exception comes before Setup has altered anything.
TEST(DeviceConf, SetupWithoutAnImageRaisesFirst) {
  TDeviceConf conf;
  conf.SetDeviceType(16);
  conf.SetDeviceVersion(111);
  conf.SetMaxKeyCount(3);
  EXPECT_THROW(conf.Setup(), Exception);
  EXPECT_EQ(conf.MaxKeyCount(), 3u);
  EXPECT_EQ(conf.TimeWins(), nullptr);
}

// The default bytes of the Q715-ПТ 1.01.
std::vector<uint8_t> DefaultsPT() {
  // 0xAA marks the addresses that have no default: 2 to 21 and 116 to 127 keep it to the end.
  std::vector<uint8_t> image(128, 0xAA);
  // Five blocks of 12 bytes, each filled with its own number: block 0 covers 24 to 35 and block 4
  // covers 72 to 83, so the run below starts right behind them at 84.
  for (int n = 0; n <= 4; ++n)
    for (int a = 24 + 12 * n; a <= 35 + 12 * n; ++a) image[a] = static_cast<uint8_t>(n);
  const uint8_t run[] = {9, 10, 16, 11, 12, 13, 14, 15};
  for (int i = 0; i < 8; ++i) image[84 + i] = run[i];
  for (int a = 92; a <= 103; ++a) image[a] = 3;
  for (int a = 104; a <= 115; ++a) image[a] = 7;
  for (const int a : {0, 1, 22, 23}) image[a] = 0;
  return image;
}

// Setup has to compare before it writes, since the changed marks decide LastChangedAddress and
// with it the progress of a later write.
TEST(DeviceConf, DefaultBytesWrittenOnlyWhereTheyDiffer) {
  const std::vector<uint8_t> expected = DefaultsPT();
  TDeviceConf conf;
  conf.SetDeviceType(22);
  conf.SetDeviceVersion(101);
  conf.CreateImage(127);
  // No default equals 0xAA, so each default address differs from this fill and must be written.
  for (int a = 0; a < 128; ++a) conf.EEPROM()->SetByte(a, 0xAA);
  // Address 30 lies in the first block of 12, whose default is 0.
  conf.EEPROM()->SetByte(30, 0);  // already a default
  // Drops the marks left by the fill, so that the count below sees only what Setup wrote.
  conf.EEPROM()->ClearChanged();
  conf.Setup();
  int changed = 0;
  for (int a = 0; a < 128; ++a) {
    EXPECT_EQ(conf.EEPROM()->GetByte(a), expected[a]) << a;
    changed += conf.EEPROM()->IsChanged(a);
  }
  EXPECT_FALSE(conf.EEPROM()->IsChanged(30));
  // 116 is the first address after the last default range.
  EXPECT_FALSE(conf.EEPROM()->IsChanged(116));
  // The ranges add up to 60 + 8 + 12 + 12 + 4 = 96 addresses; one is taken off for address 30,
  // which already held its value.
  EXPECT_EQ(changed, 12 * 5 + 8 + 12 + 12 + 4 - 1);

  // An image that already holds them marks nothing changed.
  conf.EEPROM()->ClearChanged();
  conf.Setup();
  EXPECT_EQ(conf.LastChangedAddress(), -1);
}

// The defaults depend on the exact version: 212 fills 156 to 159, 221 fills 316 to 323, and 213
// writes nothing. The last changed address of 159 also shows that 212 touches nothing higher.
TEST(DeviceConf, DefaultBytesOfTheBI) {
  const auto v212 = Configured(10, 212);
  const int a212[] = {152, 203, 237, 250};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v212->EEPROM()->GetByte(156 + i), a212[i]);
  EXPECT_EQ(v212->LastChangedAddress(), 159);
  const auto v221 = Configured(10, 221);
  const int a221[] = {12, 13, 14, 15, 16, 17, 18, 32};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v221->EEPROM()->GetByte(316 + i), a221[i]);
  EXPECT_EQ(Configured(10, 213)->LastChangedAddress(), -1);
  // A shorter image than the device's just has no such bytes.
  EXPECT_EQ(Configured(10, 221, 0, 100)->LastChangedAddress(), -1);
}

// Turns both transfer events into text lines in one list, so a test can compare their order as
// well as their arguments. The handlers keep a pointer to this object, so it must stay in place
// while the configuration can still report.
struct ProgressLog {
  std::vector<std::string> lines;
  void Attach(TDeviceConf& conf) {
    // Three different numbers show where each one comes out: 11 and 22 are passed to both events,
    // while 33 arrives as the byte of the done event.
    conf.SetContext(11, 22, 33);
    conf.OnProgress = [this](TDeviceConf&, int32_t p, int32_t c1, int32_t c2) {
      lines.push_back("progress " + std::to_string(p) + " " + std::to_string(c1) + " " +
                      std::to_string(c2));
    };
    // The operation is read inside the handler, which shows that it still holds the finished
    // transfer's value while the event runs; it becomes kOperationDone only afterwards.
    conf.OnTransferDone = [this](TDeviceConf& c, uint8_t b, int32_t c1, int32_t c2) {
      lines.push_back("done " + std::to_string(b) + " " + std::to_string(c1) + " " +
                      std::to_string(c2) + " op " + std::to_string(c.Operation()));
    };
  }
};

// A read is measured against the last address, here 199, not the size of 200. Position 98 gives
// 9800 / 199 = 49 after truncation, 99 gives 49 again, and 199 gives exactly 100; dividing by 200
// would stop at 99 and the transfer would not finish.
TEST(DeviceConf, UpdateProgress) {
  TDeviceConf conf;
  conf.CreateImage(199);
  ProgressLog log;
  log.Attach(conf);
  // Operations 0 and 2 report nothing.
  for (const uint8_t op : {kOperationNone, kOperationDone}) {
    conf.SetOperation(op);
    conf.UpdateProgress(199);
  }
  EXPECT_TRUE(log.lines.empty());
  // Setting kOperationDone by hand does not count as a completed transfer; only reaching 100
  // percent does.
  EXPECT_FALSE(conf.TransferComplete());

  conf.SetOperation(kOperationReadAll);
  conf.UpdateProgress(98);
  conf.UpdateProgress(99);  // the same percentage again: no report
  conf.UpdateProgress(199);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"progress 49 11 22", "progress 100 11 22",
                                                 "done 33 11 22 op 1"}));
  EXPECT_TRUE(conf.TransferComplete());
  EXPECT_EQ(conf.Operation(), kOperationDone);

  // Writing: against the last changed address.
  log.lines.clear();
  // Address 50 becomes the last changed one, so position 25 is 2500 / 50 = 50 percent, although
  // the image has 200 bytes. No done line follows below 100 percent.
  conf.EEPROM()->SetByte(50, 1);
  conf.SetOperation(kOperationWriteChanged);
  conf.UpdateProgress(25);
  EXPECT_EQ(log.lines, std::vector<std::string>{"progress 50 11 22"});
}

// The divisors here are -1, 0 and 0, so a plain division would fail or give a senseless
// percentage. A single call must report 100 and finish the transfer, or a write with nothing to
// send would stay open.
TEST(DeviceConf, ProgressWithADivisorOfZeroOrBelowIsDone) {
  struct Case {
    const char* name;
    uint8_t operation;
    int32_t length;
    int32_t changedAddress;  // -1: nothing changed
  } cases[] = {
      {"writing with nothing changed", kOperationWriteChanged, 99, -1},
      {"writing with only address 0 changed", kOperationWriteChanged, 99, 0},
      {"reading an image of one byte", kOperationReadAll, 0, -1},
  };
  for (const Case& c : cases) {
    TDeviceConf conf;
    conf.CreateImage(c.length);
    if (c.changedAddress >= 0) conf.EEPROM()->SetByte(c.changedAddress, 1);
    // Confirms the divisor that the row is meant to produce before progress is tested with it.
    EXPECT_EQ(conf.LastChangedAddress(), c.changedAddress) << c.name;
    ProgressLog log;
    log.Attach(conf);
    conf.SetOperation(c.operation);
    conf.UpdateProgress(0);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"progress 100 11 22",
                                        "done 33 11 22 op " + std::to_string(c.operation)}))
        << c.name;
    EXPECT_EQ(conf.Operation(), kOperationDone) << c.name;
  }
}

// The handlers given to the constructor must reach the image that CreateImage makes later. The one
// that takes the value by reference sets the top bit, so writing 1 stores 0x81, and the other then
// records address 7.
TEST(DeviceConf, ClearAndTheImage) {
  std::vector<int32_t> after;
  TDeviceConf conf([&](TEEPROM&, int32_t a, uint8_t) { after.push_back(a); },
                   [](TEEPROM&, int32_t, uint8_t, uint8_t& v) { v |= 0x80; }, nullptr);
  conf.SetDeviceType(16);
  conf.SetDeviceVersion(111);
  conf.CreateImage(kLength);
  ASSERT_EQ(conf.EEPROM()->Size(), kLength + 1);
  conf.EEPROM()->SetByte(7, 1);
  EXPECT_EQ(conf.EEPROM()->GetByte(7), 0x81);
  EXPECT_EQ(after, std::vector<int32_t>{7});
  conf.CreateImage(99);  // resized, its bytes kept
  EXPECT_EQ(conf.EEPROM()->Size(), 100);
  EXPECT_EQ(conf.EEPROM()->GetByte(7), 0x81);
  // Grown again to the full length before Setup, so that the parts of type 16 are built on an
  // image that covers their addresses.
  conf.CreateImage(kLength);
  conf.Setup();
  // Gives Clear an entry to remove; an empty list would prove nothing.
  conf.ParamValueLists()[5].push_back({});
  conf.Clear();
  EXPECT_EQ(conf.EEPROM(), nullptr);
  EXPECT_EQ(conf.TimeWins(), nullptr);
  EXPECT_EQ(conf.Groups(), nullptr);
  EXPECT_TRUE(conf.ParamValueLists()[5].empty());
  // With the image gone this still answers -1, the same as for an image without changes, and does
  // not throw.
  EXPECT_EQ(conf.LastChangedAddress(), -1);

  const TDeviceConf described("Tunex3.dll", 1);
  EXPECT_EQ(described.DescriptionFileName(), "Tunex3.dll");
  EXPECT_EQ(described.DescriptionFlag(), 1);
  EXPECT_EQ(described.Operation(), kOperationNone);
}

// --- Key templates -----------------------------------------------------------

constexpr int32_t kTemplates = TDeviceConf2::kTemplatesAddress;

// A debug sink that keeps every line.
struct DebugLines : TDebugSink {
  // The sink is set for the whole process, so the destructor takes it out again before the object
  // disappears. Declare it ahead of the configuration: locals are destroyed in reverse order, and
  // the configuration may still write a line.
  std::vector<std::string> lines;
  void DebugText(std::string_view text) override { lines.emplace_back(text); }
  DebugLines() { SetDebugSink(this); }
  ~DebugLines() override { SetDebugSink(nullptr); }
};

// The block of 24 bytes holds the code at 0 to 7, the blocked mark at 8, the access group at 9,
// six date bytes at 10 to 15 and the template bytes at 16 to 23. It is filled before Setup,
// because that is when the templates are read.
TEST(KeyTemplates, ReadFromTheImageAtSetup) {
  DebugLines debug;
  TDeviceConf2 conf;
  conf.SetDeviceType(16);
  conf.SetDeviceVersion(110);
  conf.CreateImage(kLength);
  TEEPROM& image = *conf.EEPROM();
  // Template 2's block.
  const int32_t b = kTemplates + 2 * 24;
  // Writes 0x11 up to 0x88. The lowest code byte comes first in the image, while the hex text
  // shows the highest first and so begins with 88.
  for (int i = 0; i < 8; ++i) image.SetByte(b + i, static_cast<uint8_t>(0x11 * (i + 1)));
  // Blocked means exactly 0x20. Template 0 gets 0x21, which has the same bit set, and must still
  // read as not blocked.
  image.SetByte(b + 8, 0x20);
  image.SetByte(b + 9, 6);
  for (int i = 0; i < 6; ++i) image.SetByte(b + 10 + i, static_cast<uint8_t>(i + 1));
  for (int i = 0; i < 8; ++i) image.SetByte(b + 16 + i, static_cast<uint8_t>(0xA0 + i));
  image.SetByte(kTemplates + 8, 0x21);  // template 0: any other mark is not blocked
  conf.Setup();
  ASSERT_NE(conf.KeyTemplates(), nullptr);
  const TKeyTemplate_Q715_2& t = conf.KeyTemplates()->GetTemplate(2);
  EXPECT_EQ(t.GetCodeHexStr(), "8877665544332211");
  EXPECT_TRUE(t.GetBlocked());
  EXPECT_EQ(t.AccessGroup(), 6);
  EXPECT_EQ(t.StartDay(), 1);
  EXPECT_EQ(t.EndYear(), 6);
  EXPECT_EQ(t.GetTemplateByte(8), 0xA0);  // reverse order
  EXPECT_EQ(t.GetTemplateByte(1), 0xA7);
  EXPECT_FALSE(t.Changed());  // templates belong to no list
  EXPECT_FALSE(conf.KeyTemplates()->GetTemplate(0).GetBlocked());
  // An index above 4 gives the last template, while a negative one raises an error.
  EXPECT_EQ(&conf.KeyTemplates()->GetTemplate(9), &conf.KeyTemplates()->GetTemplate(4));
  EXPECT_THROW(conf.KeyTemplates()->GetTemplate(-1), ERangeError);
  // No code reaches the debug output.
  for (const std::string& line : debug.lines) EXPECT_EQ(line.find("8877"), std::string::npos);

  conf.Clear();
  EXPECT_EQ(conf.KeyTemplates(), nullptr);
  EXPECT_EQ(debug.lines.back(), "TDeviceConf2.Clear!!!!!");
  // Below 1.10 and for other types: no templates.
  EXPECT_EQ(static_cast<TDeviceConf2*>(Configured(16, 109).get())->KeyTemplates(), nullptr);
  EXPECT_EQ(static_cast<TDeviceConf2*>(Configured(4, 110).get())->KeyTemplates(), nullptr);
}

// The reverse of reading at Setup. Template bytes set as 1 to 8 must come out as 8 to 1 at the end
// of the block, while the code stays in ascending order.
TEST(KeyTemplates, BlockedTemplateWritesItsMark) {
  auto conf = Configured(16, 111);
  TKeyTemplates_Q715_2& set = *static_cast<TDeviceConf2&>(*conf).KeyTemplates();
  TKeyTemplate_Q715_2& t = set.GetTemplate(3);
  t.SetCodeHexStr("0807060504030201");
  t.SetBlocked(true);
  t.SetAccessGroup(9);
  t.SetDates(1, 2, 3, 4, 5, 6);
  for (int k = 1; k <= 8; ++k) t.SetTemplateByte(k, static_cast<uint8_t>(k));
  set.WriteToImage();
  std::string block;
  for (int i = 0; i < 24; ++i)
    block.push_back(static_cast<char>(conf->EEPROM()->GetByte(kTemplates + 3 * 24 + i)));
  EXPECT_EQ(Hex(block), Hex(test::Bytes({1, 2, 3, 4, 5, 6, 7, 8, 0x20, 9, 1, 2,
                                         3, 4, 5, 6, 8, 7, 6, 5, 4,    3, 2, 1})));
  // Unblocking must overwrite the old 0x20 with 0, or the template would read as blocked again at
  // the next Setup.
  t.SetBlocked(false);
  set.WriteToImage();
  EXPECT_EQ(conf->EEPROM()->GetByte(kTemplates + 3 * 24 + 8), 0x00);
}

// Five templates with every field set differently.
void FillTemplates(TKeyTemplates_Q715_2& set) {
  // The values depend on both the template and the field, so a swapped record or field shows up.
  // Template 1, for example, has code bytes 0x11 to 0x18, status 0x41 and group 21; the highest
  // template byte is 0xC0 + 32 + 8 = 0xE8, which still fits a byte.
  for (int n = 0; n < 5; ++n) {
    TKeyTemplate_Q715_2& t = set.GetTemplate(n);
    for (int k = 1; k <= 8; ++k) t.SetCodeByte(k, static_cast<uint8_t>(n * 16 + k));
    t.SetComments("template " + std::to_string(n));
    t.SetStatus(static_cast<uint8_t>(0x40 + n));
    t.SetAccessGroup(static_cast<uint8_t>(20 + n));
    t.SetDates(n + 1, n + 2, n + 3, n + 4, n + 5, n + 6);
    for (int k = 1; k <= 8; ++k) t.SetTemplateByte(k, static_cast<uint8_t>(0xC0 + n * 8 + k));
  }
}

std::string Saved(const TKeyTemplates_Q715_2& set) {
  std::ostringstream out;
  set.SaveToStream(out);
  return out.str();
}

// The size is a header of 25 bytes, five records of 217 and five groups of 8 template bytes: 25 +
// 1085 + 40 = 1150. The template bytes therefore begin at 1110, after all the records.
TEST(KeyTemplates, StreamRoundTrip) {
  auto from = Configured(16, 111);
  TKeyTemplates_Q715_2& a = *static_cast<TDeviceConf2&>(*from).KeyTemplates();
  FillTemplates(a);
  const std::string bytes = Saved(a);
  ASSERT_EQ(bytes.size(), 1150u);
  // 0x12 is the length of the 18 characters that follow. Two zero bytes fill the header up to
  // offset 21, where the count is stored in four bytes, lowest first. The explicit length of 25
  // keeps the zeros in the string.
  EXPECT_EQ(Hex(bytes.substr(0, 25)), Hex(std::string("\x12Keys Q715-2 v.1.00\0\0\x05\0\0\0", 25)));
  // Template 1's record: comment field, code, status, group, dates.
  const std::string record = bytes.substr(25 + 217, 217);
  EXPECT_EQ(record.substr(0, 11), std::string("\x0atemplate 1"));
  // The comment field takes 201 bytes, a length byte and room for 200 characters, whatever the
  // text's own length. The remaining 16 bytes are fixed fields.
  EXPECT_EQ(Hex(record.substr(201)), Hex(test::Bytes({0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                      0x18, 0x41, 21, 2, 3, 4, 5, 6, 7})));
  // In the stream the template bytes run from 1 to 8, not reversed as in the image.
  EXPECT_EQ(Hex(bytes.substr(1110, 8)),
            Hex(test::Bytes({0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8})));

  auto to = Configured(16, 111);
  TKeyTemplates_Q715_2& b = *static_cast<TDeviceConf2&>(*to).KeyTemplates();
  std::istringstream in(bytes);
  b.LoadFromStream(in);
  EXPECT_EQ(Hex(Saved(b)), Hex(bytes));
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(b.GetTemplate(n).Comments(), "template " + std::to_string(n));
    EXPECT_EQ(b.GetTemplate(n).Status(), 0x40 + n);
  }
  // The image took the blocks: the same as the source's once it writes its own.
  a.WriteToImage();
  for (int32_t i = 0; i < 5 * 24; ++i)
    EXPECT_EQ(to->EEPROM()->GetByte(kTemplates + i), from->EEPROM()->GetByte(kTemplates + i)) << i;
}

// One target takes all the bad streams in turn and is compared only at the end, so a load that
// stored fields before finding an error would show. A load must therefore read and check
// everything before it applies anything.
TEST(KeyTemplates, BadStreamsChangeNothing) {
  auto from = Configured(16, 111);
  TKeyTemplates_Q715_2& a = *static_cast<TDeviceConf2&>(*from).KeyTemplates();
  FillTemplates(a);
  const std::string good = Saved(a);

  auto to = Configured(16, 111);
  TKeyTemplates_Q715_2& b = *static_cast<TDeviceConf2&>(*to).KeyTemplates();
  const std::string before = Saved(b);
  const auto load = [&](const std::string& bytes) {
    std::istringstream in(bytes);
    b.LoadFromStream(in);
  };
  // Another header, or too short to hold one: quietly nothing.
  std::string foreign = good;
  foreign[5] = 'X';
  load(foreign);
  // 20 bytes are one short of the 21 byte header, so this is ignored; from 21 on the header is
  // recognised and a missing rest is an error.
  load(good.substr(0, 20));
  load(std::string("\x12Keys Q715-4 v.2.00", 19) + good.substr(19));
  // Every truncation after the header is refused.
  for (std::size_t length = 21; length < good.size(); ++length) {
    EXPECT_THROW(load(good.substr(0, length)), Exception) << length;
  }
  // Counts outside 0..5.
  for (const char count : {'\x06', '\xFF'}) {
    std::string bad = good;
    // Offset 21 is the low byte of the count. 0x06 gives 6, one too many; 0xFF with the three
    // bytes after it also set gives -1.
    bad[21] = count;
    if (count == '\xFF') bad.replace(22, 3, "\xFF\xFF\xFF");
    EXPECT_THROW(load(bad), ERangeError);
  }
  EXPECT_EQ(Hex(Saved(b)), Hex(before));
  EXPECT_EQ(to->LastChangedAddress(), -1);
}

TEST(KeyTemplates, ASmallerCountTakesItsTemplatesFromTheFixedOffset) {
  auto from = Configured(16, 111);
  TKeyTemplates_Q715_2& a = *static_cast<TDeviceConf2&>(*from).KeyTemplates();
  FillTemplates(a);
  std::string bytes = Saved(a);
  // Only the count is lowered; the records of all five templates stay in the stream. Two records
  // would end at 25 + 2 * 217 = 459, but the template bytes must still be taken from 1110.
  bytes[21] = 2;
  auto to = Configured(16, 111);
  TKeyTemplates_Q715_2& b = *static_cast<TDeviceConf2&>(*to).KeyTemplates();
  // Cut right after the 16 template bytes that two templates need, so asking for more would fail.
  std::istringstream in(bytes.substr(0, 1110 + 16));
  b.LoadFromStream(in);
  EXPECT_EQ(b.GetTemplate(1).GetTemplateByte(8), 0xC0 + 8 + 8);
  EXPECT_EQ(b.GetTemplate(1).Comments(), "template 1");
  // Template 2's record is present in the stream but lies beyond the count, so it must not be
  // loaded.
  EXPECT_EQ(b.GetTemplate(2).Comments(), "");
}

}  // namespace
}  // namespace kes::devconf
