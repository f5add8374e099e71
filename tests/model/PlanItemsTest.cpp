// Plan items: the two stream formats byte for byte, refused streams that
// leave the item as it was, the rectangles, detector numbers, copying and
// the lists' own rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/plan/PlanLists.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;

// Writes the low byte first, whatever the byte order of the machine. Negative values arrive as
// their two's complement: -3 becomes FD FF FF FF.
std::string Le32(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// The saved bytes serve as the comparison of two items. DisplayValue is not among them, so tests
// that care about it check it separately.
std::string Bytes(const TPlanItemAbstract& item) {
  TPlanStream s;
  item.SaveToStream(s);
  return s.Bytes();
}

// The 43 bytes are the header of 18, six numbers of 4 and one single byte for AltPicture.
TEST(PlanStreams, DeviceRoundTripsItsFortyThreeBytes) {
  TDeviceInfoNew device;
  device.ElementType = 80;
  device.X = -3;
  device.Y = 0x01020304;
  // ValueA and ValueB get different values because the stream holds them in the opposite order,
  // 100 before 7.
  device.ValueA = 7;
  device.ValueB = 100;
  device.AltPicture = 1;
  device.ValueC = -1;
  const std::string expected = std::string("DeviceRects v.1.00") + Le32(80) + Le32(-3) +
                               Le32(0x01020304) + Le32(100) + Le32(7) + std::string(1, '\1') +
                               Le32(0xFFFFFFFF);
  TPlanStream stream("stale bytes that saving drops");
  device.SaveToStream(stream);
  // Also shows that the old content is gone: bytes left behind the new ones would make the stream
  // longer or spoil its start.
  ASSERT_EQ(stream.Size(), TDeviceInfoNew::kStreamBytes);
  EXPECT_EQ(stream.Bytes(), expected);

  TDeviceInfoNew loaded;
  // A value that loading must overwrite. The stream does not carry it, so the 1 found afterwards
  // is set by the load itself.
  loaded.DisplayValue = 5;
  stream.SetPosition(20);  // loading starts at the beginning all the same
  loaded.LoadFromStream(stream);
  EXPECT_EQ(Bytes(loaded), expected);
  EXPECT_EQ(loaded.DisplayValue, 1);
}

TEST(PlanStreams, LoopRoundTripsItsDetectors) {
  TShleifInfoNew loop;
  loop.AltPicture = 1;
  loop.Detectors().SetCount(3);
  // Each row is number, X, Y, the order in which the stream holds them.
  const int32_t given[3][3] = {{150, 10, 20}, {0, -4, 5}, {100, 7, 8}};
  for (int i = 0; i < 3; ++i) {
    loop.Detectors().Item(i).SetNumber(given[i][0]);
    loop.Detectors().Item(i).X = given[i][1];
    loop.Detectors().Item(i).Y = given[i][2];
  }
  // Numbers stored as 50, 1 and 100.
  const std::string expected = std::string("ShleifRects v.1.00") + Le32(3) + Le32(1) + Le32(50) +
                               Le32(10) + Le32(20) + Le32(1) + Le32(-4) + Le32(5) + Le32(100) +
                               Le32(7) + Le32(8);
  // 26 bytes are the header of 18, the count and AltPicture. Each detector adds three numbers, so
  // three detectors make 62 bytes in all.
  ASSERT_EQ(Bytes(loop).size(), 26u + 12u * 3);
  EXPECT_EQ(Bytes(loop), expected);

  TShleifInfoNew loaded;
  // More detectors than the stream holds, so loading has to shrink the list and not only overwrite
  // its beginning.
  loaded.Detectors().SetCount(5);
  TPlanStream stream(expected);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.Detectors().Count(), 3);
  EXPECT_EQ(loaded.AltPicture, 1);
  EXPECT_EQ(Bytes(loaded), expected);

  // A stream's own numbers are normalised as they are read.
  TPlanStream raw(std::string("ShleifRects v.1.00") + Le32(2) + Le32(0) + Le32(150) + Le32(1) +
                  Le32(2) + Le32(0) + Le32(3) + Le32(4));
  loaded.LoadFromStream(raw);
  // The raw stream holds 150 and 0. They go through the same rule as SetNumber, so no number
  // outside 1 to 100 enters from a file.
  EXPECT_EQ(loaded.Detectors().Item(0).Number(), 50);
  EXPECT_EQ(loaded.Detectors().Item(1).Number(), 1);
}

// A load has to read and check the whole stream before it changes the item. Otherwise a stream
// that breaks off halfway would leave a mix of old and new fields.
TEST(PlanStreams, RefusedStreamsLeaveTheItemAsItWas) {
  struct Case {
    const char* Name;
    bool Loop;
    std::string Bytes;
    std::string Message;  // empty: any message
  };
  const std::string loopHead = "ShleifRects v.1.00";
  const std::string deviceHead = "DeviceRects v.1.00";
  // The detector case announces two, holds the first whole and only 4 of the second's 12 bytes.
  // The device case with another header has the right length of 18 + 25 = 43 bytes, so only the
  // header can be the reason. The count 0xFFFFFFFF reads as -1.
  const Case cases[] = {
      {"loop, another header", true, deviceHead + Le32(0) + Le32(0),
       std::string("Неверный идентификатор массива извещателей "_w) + "\"DeviceRects v.1.00\""},
      {"loop, header cut short", true, "Shleif",
       std::string("Неверный идентификатор массива извещателей "_w) + "\"Shleif\""},
      {"loop, no count", true, loopHead + "\1\0", ""},
      // A count the stream cannot hold is refused before anything is made.
      {"loop, huge count", true, loopHead + Le32(0x7FFFFFFF) + Le32(0) + Le32(1), ""},
      {"loop, negative count", true, loopHead + Le32(0xFFFFFFFF) + Le32(0), ""},
      {"loop, one detector short", true,
       loopHead + Le32(2) + Le32(0) + Le32(1) + Le32(1) + Le32(1) + Le32(2), ""},
      {"device, another header", false, loopHead + std::string(25, '\0'),
       std::string("Неверный идентификатор массива изображений приборов "_w) +
           "\"ShleifRects v.1.00\""},
      {"device, fields cut short", false, deviceHead + Le32(80) + Le32(1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TShleifInfoNew loop;
    // The item starts with content of its own, so a load that cleared it before failing would show
    // in the bytes.
    loop.Detectors().SetCount(1);
    loop.Detectors().Item(0).SetNumber(9);
    TDeviceInfoNew device;
    device.ElementType = 10;
    device.DisplayValue = 4;
    // One branch is cast to the base class because the two classes are not convertible to each
    // other. The result then refers to the item itself and not to a copy.
    TPlanItemAbstract& item = c.Loop ? static_cast<TPlanItemAbstract&>(loop) : device;
    const std::string before = Bytes(item);
    // Kept apart from the bytes, since a failed load must not set the display value either.
    const int32_t display = item.DisplayValue;
    TPlanStream stream(c.Bytes);
    try {
      item.LoadFromStream(stream);
      ADD_FAILURE() << "loaded";
    } catch (const EPlanStreamError& e) {
      // Only this error type is caught, so a stream refused with any other exception fails the
      // test.
      if (!c.Message.empty()) {
        EXPECT_EQ(e.Message(), c.Message);
      }
    }
    EXPECT_EQ(Bytes(item), before);
    EXPECT_EQ(item.DisplayValue, display);
  }
}

// No bytes at all is not an error for a device, unlike a stream that breaks off: the fields stay,
// and only the display value is set as after a load.
TEST(PlanStreams, AnEmptyDeviceStreamOnlySetsTheDisplayValue) {
  TDeviceInfoNew device;
  device.ElementType = 10;
  device.DisplayValue = 4;
  TPlanStream empty;
  device.LoadFromStream(empty);
  EXPECT_EQ(device.DisplayValue, 1);
  EXPECT_EQ(device.ElementType, 10);
}

TEST(PlanItems, Rectangles) {
  struct Case {
    const char* Name;
    TPlanRect Rect, Expected;
  };
  TShleifInfoNew bare;
  // The outermost values come from different detectors: left 3 and the lowest Y from the first,
  // top 4 and the largest X from the second. With 10 added to the far sides this gives 12 + 10 =
  // 22 and 8 + 10 = 18.
  TShleifInfoNew placed;
  placed.Detectors().SetCount(2);
  placed.Detectors().Item(0).X = 3;
  placed.Detectors().Item(0).Y = 8;
  placed.Detectors().Item(1).X = 12;
  placed.Detectors().Item(1).Y = 4;
  // Makes a device at the given place and answers its rectangle. The last argument chooses the
  // second form through AltPicture.
  auto device = [](int32_t code, int32_t x, int32_t y, bool second) {
    TDeviceInfoNew d;
    d.ElementType = code;
    d.X = x;
    d.Y = y;
    d.AltPicture = second ? 1 : 0;
    return d.GetRect();
  };
  // A loop without detectors is treated as one point at -1, -1, hence 9, 9 on the far side. A
  // device takes the size of its picture: 4204 is 34 by 53, so at 1, 1 it ends at 35, 54. Without
  // a picture the rectangle has no extent.
  const Case cases[] = {
      {"loop without detectors", bare.GetRect(), {-1, -1, 9, 9}},
      {"loop of two detectors", placed.GetRect(), {3, 4, 22, 18}},
      {"device 80", device(80, 5, 7, false), {5, 7, 23, 25}},
      {"device 10", device(10, 0, 0, false), {0, 0, 20, 10}},
      {"device 4204", device(4204, 1, 1, false), {1, 1, 35, 54}},
      // The second form of 204 is 4204, drawn 34 wide at 204's own height.
      {"device 204, second form",
       device(204, 0, 0, true),
       {0, 0, 34, DevicePictureRow(FindDevicePictureRow(204)).Height}},
      {"device of no picture", device(77, 5, 7, false), {5, 7, 5, 7}},
      {"device of no picture, second form", device(77, 5, 7, true), {5, 7, 5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Rect, c.Expected);
  }
}

TEST(PlanItems, PictureTableRows) {
  struct Case {
    int32_t Code;
    int Row;
  };
  // Rows counted from 1; the second forms 50 rows further on.
  const Case cases[] = {{10, 1},    {23, 4},         {50, 14},   {80, 19},   {207, 47},
                        {1000, 49}, {1200, 50},      {4010, 51}, {4204, 94}, {4205, 95},
                        {5000, 99}, {206 + 4000, 0}, {0, 0},     {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    // Row 0 means that there is no picture, which is why rows count from 1. Code 10 is in row 1
    // and 4010 in row 51, but 206 has no second form, so 4206 gives 0.
    EXPECT_EQ(FindDevicePictureRow(c.Code), c.Row);
  }
  const TDevicePicture& p = DevicePictureRow(FindDevicePictureRow(4204));
  EXPECT_EQ((std::vector<int32_t>{p.X, p.Y, p.Width, p.Height}),
            (std::vector<int32_t>{519, 135, 34, 53}));
  // The last valid row is kDevicePictureRows itself, so the first one refused is one above it.
  EXPECT_THROW(DevicePictureRow(kDevicePictureRows + 1), platform::ERangeError);
}

TEST(PlanItems, DetectorNumbers) {
  // Anything below 1 becomes 1, and larger numbers fall back by hundreds into 1 to 100: 250 gives
  // 50 and 101 gives 1, while 200 gives 100 and not 0.
  const std::pair<int32_t, int32_t> cases[] = {{150, 50},  {0, 1},   {-7, 1},   {1, 1},
                                               {100, 100}, {101, 1}, {250, 50}, {200, 100}};
  for (const auto& [given, stored] : cases) {
    TIzvInfo d;
    d.SetNumber(given);
    EXPECT_EQ(d.Number(), stored) << given;
  }
  TIzvInfo fresh;
  // A new detector has the number -1, which SetNumber can't produce, so it differs from one that
  // was given a number.
  EXPECT_EQ((std::vector<int32_t>{fresh.X, fresh.Number(), fresh.Y}),
            (std::vector<int32_t>{-1, -1, -1}));
}

TEST(PlanItems, RectanglePolygonFollowsItsCorners) {
  TObjectRect r;
  r.SetLeft(1);
  r.SetTop(2);
  r.SetRight(30);
  r.SetBottom(40);
  auto corners = [](const TObjectRect& rect) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int i = 0; i < rect.Polygon().Count(); ++i)
      out.emplace_back(rect.Polygon().Item(i).X, rect.Polygon().Item(i).Y);
    return out;
  };
  using Corners = std::vector<std::pair<int32_t, int32_t>>;
  // The corners run left top, right top, right bottom, left bottom. Setting a side moves the two
  // corners on it.
  EXPECT_EQ(corners(r), (Corners{{1, 2}, {30, 2}, {30, 40}, {1, 40}}));
  // A polygon of other than four points is the shape's own.
  r.Polygon().SetCount(5);
  // With five points the polygon no longer follows the sides, so the corners keep X = 1 although
  // the left side is now 0.
  r.SetLeft(0);
  EXPECT_EQ(corners(r), (Corners{{1, 2}, {30, 2}, {30, 40}, {1, 40}, {-1, -1}}));
  // Points are numbered from 1 while their index counts from 0. The added point has no place yet
  // and stands at -1, -1.
  EXPECT_EQ(r.Polygon().Item(4).Number, 5);
  try {
    r.Polygon().Item(5);
    ADD_FAILURE() << "no error";
  } catch (const platform::ERangeError& e) {
    EXPECT_EQ(e.Message(), "Неверный индекс точки полигона"_w);
  }
  EXPECT_THROW(r.Polygon().Item(-1), platform::ERangeError);
  TDevicesInfoNew devices;
  EXPECT_THROW(devices.Item(0), platform::ERangeError);
}

// Copying goes through all levels, from the list over its items and their rectangles to the
// polygon points.
TEST(PlanItems, CopiesTakeEveryFieldAndKeepTheirPlace) {
  TObjectsInfoNew source, copy;
  source.SetCount(2);
  source.Item(1).ID = 42;
  source.Item(1).Rects().SetCount(1);
  source.Item(1).Rects().Item(0).SetRight(9);
  // One item more than the source, so the copy must also drop what the source does not have.
  copy.SetCount(3);
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Item(1).ID, 42);
  EXPECT_EQ(copy.Item(1).Rects().Item(0).Right(), 9);
  // Point 1 is the right top corner, so its X has to equal the copied right side of 9.
  EXPECT_EQ(copy.Item(1).Rects().Item(0).Polygon().Item(1).X, 9);
  // The copy's items belong to the copy.
  EXPECT_EQ(copy.Item(1).Owner(), &copy);
  EXPECT_EQ(copy.Item(1).Index(), 1);

  // Another class copies nothing.
  TDeviceInfoNew device;
  device.X = 3;
  TShleifInfoNew loop;
  loop.Detectors().SetCount(2);
  // Assigning between different classes is silently ignored in both directions. The same holds for
  // the lists below, where the one device stays.
  device.Assign(loop);
  loop.Assign(device);
  EXPECT_EQ(device.X, 3);
  EXPECT_EQ(loop.Detectors().Count(), 2);
  TDevicesInfoNew devices;
  devices.SetCount(1);
  devices.Assign(source);
  EXPECT_EQ(devices.Count(), 1);

  TShleifsInfoNew loops;
  loops.SetCount(1);
  // Items made by the list start with these values, and no stream has been loaded here.
  EXPECT_EQ(loops.Item(0).Flag, 1);
  EXPECT_EQ(loops.Item(0).DisplayValue, 8);
  EXPECT_EQ(TObjectsInfoNew::LoadErrorText(5, "x"), "Ошибка при загрузке раздела (ID=5): x"_w);
}

// A copied link is never active, whatever its source was, but its other fields are taken over.
TEST(PlanItems, LinksCopiedInactiveAndTellTheirList) {
  TLinksInfoNew source, copy;
  std::vector<std::pair<TLinkInfoNew*, int>> heard;
  // Only the copy has a handler, so activating the links of the source is not heard.
  copy.OnActiveChange = [&](TLinkInfoNew& link, uint8_t value) {
    heard.emplace_back(&link, value);
  };
  source.SetCount(2);
  source.Item(0).SetActive(1);
  source.Item(1).SetActive(1);
  source.Item(1).LinkRect().Value3 = 6;
  source.Item(1).Rects().SetCount(2);
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Item(0).Active(), 0);
  EXPECT_EQ(copy.Item(1).Active(), 0);
  EXPECT_EQ(copy.Item(1).LinkRect().Value3, 6);
  EXPECT_EQ(copy.Item(1).Rects().Count(), 2);
  // The handler is called once for each copied link, in list order and with 0, so its listener
  // learns that the new links are inactive.
  EXPECT_EQ(heard,
            (std::vector<std::pair<TLinkInfoNew*, int>>{{&copy.Item(0), 0}, {&copy.Item(1), 0}}));
  // Copying switches off the copy only. The source keeps its active links.
  EXPECT_EQ(source.Item(1).Active(), 1);
}

TEST(PlanItems, TheCoreListsLiveFromCreationToFreeing) {
  // The lists belong to the whole program and may be left from elsewhere, so the test first brings
  // them to a known state.
  FreePlanLists();
  EXPECT_EQ(PlanObjects(), nullptr);
  CreatePlanLists();
  ASSERT_NE(PlanLoops(), nullptr);
  // The count marks this very list: a second creation that replaced it would answer 0 below.
  PlanLoops()->SetCount(2);
  CreatePlanLists();  // a second call keeps what is there
  EXPECT_EQ(PlanLoops()->Count(), 2);
  EXPECT_EQ(PlanDevices()->Count(), 0);
  EXPECT_EQ(PlanLinks()->Count(), 0);
  EXPECT_EQ(PlanObjects()->Count(), 0);
  FreePlanLists();
  EXPECT_EQ(PlanLinks(), nullptr);
}

}  // namespace
}  // namespace kes::model
