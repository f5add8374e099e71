/*
 * Keeps loops and devices as copyable plan items, works out their rectangles and turns them into
 * bytes and back. Saving empties the stream and writes the header first; loading rewinds, checks
 * that header and the size, and changes the item only afterwards. A loop's rectangle comes from
 * its detectors, while a device's comes from a fixed picture table looked up by element type. That
 * table is built once on first use and shared read-only by the lookups below.
 */
#include "model/plan/PlanItems.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/Text.h"

namespace kes::model {

// The shift by one keeps 100 as 100: 99 % 100 + 1. Likewise 101 gives 1 and 250 gives 50. Numbers
// below 1 return early, so the remainder is never taken of a negative value.
int32_t TIzvInfo::NormalNumber(int32_t number) {
  if (number < 1) return 1;
  // Every number ends up a detector of the loop, as the plan draws 1..100.
  return (number - 1) % kMaxDetectorNumber + 1;
}

// Copies number_ directly, so an unset -1 stays -1 instead of becoming 1 as it would through
// SetNumber. Reference is copied as a bare pointer, and both detectors then point at the same
// object.
void TIzvInfo::Assign(const TPlanPersistent& source) {
  const auto* from = dynamic_cast<const TIzvInfo*>(&source);
  if (!from) return;
  X = from->X;
  Y = from->Y;
  number_ = from->number_;
  Reference = from->Reference;
}

// The part of Assign common to loops and devices; each calls it after its own type check, then
// copies what it adds.
void TPlanItemAbstract::AssignItem(const TPlanItemAbstract& from) {
  ID = from.ID;
  Kind = from.Kind;
  ElementType = from.ElementType;
  DisplayValue = from.DisplayValue;
  Flag = from.Flag;
  AltPicture = from.AltPicture;
}

namespace {

// The header must be the format's own text; what was read instead is named
// in quotes.
void CheckHeader(TPlanStream& stream, std::string_view header, std::string_view message) {
  // Reads no more than is left, so a stream shorter than the header fails here with the text it
  // did hold, not with the general read error.
  const std::string read = stream.ReadText(std::min(header.size(), stream.Left()));
  if (read != header) throw EPlanStreamError(std::string(message) + "\"" + read + "\"");
}

}  // namespace

void TShleifInfoNew::Assign(const TPlanPersistent& source) {
  const auto* from = dynamic_cast<const TShleifInfoNew*>(&source);
  if (!from) return;
  AssignItem(*from);
  detectors_.Assign(from->detectors_);
}

TPlanRect TShleifInfoNew::GetRect() const {
  // The same box a single detector at (-1, -1) would give.
  if (detectors_.Count() == 0) return {-1, -1, kDetectorSize - 1, kDetectorSize - 1};
  // Starts inside out, so the first detector sets all four sides. One detector at (5, 7) ends as
  // (5, 7, 15, 17) once the size is added.
  TPlanRect r{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
  for (int i = 0; i < detectors_.Count(); ++i) {
    const TIzvInfo& d = detectors_.Item(i);
    r.Left = std::min(r.Left, d.X);
    r.Top = std::min(r.Top, d.Y);
    r.Right = std::max(r.Right, d.X);
    r.Bottom = std::max(r.Bottom, d.Y);
  }
  r.Right += kDetectorSize;
  r.Bottom += kDetectorSize;
  return r;
}

namespace {
// Per detector: number, x, y.
constexpr std::size_t kDetectorBytes = 12;
// The picture flag travels as a 32-bit value of which the low 7 bits count.
constexpr int32_t kFlagBits = 0x7F;
}  // namespace

void TShleifInfoNew::LoadFromStream(TPlanStream& stream) {
  stream.SetPosition(0);
  CheckHeader(stream, kStreamHeader, "Неверный идентификатор массива извещателей "_w);
  const int32_t count = stream.ReadInt32();
  const int32_t flag = stream.ReadInt32();
  // The count is believed only as far as the stream holds its detectors.
  if (count < 0 || static_cast<std::size_t>(count) > (stream.Left() / kDetectorBytes))
    throw EPlanStreamError("Stream read error");
  // Detectors are read into a separate list and copied over only when all are in, so an exception
  // on the way leaves the loop as it was. The division in the check above avoids multiplying a
  // count taken from the stream: 30 bytes left allow 2 detectors.
  TPlanList<TIzvInfo> read;
  read.SetCount(count);
  for (int i = 0; i < count; ++i) {
    TIzvInfo& d = read.Item(i);
    d.SetNumber(stream.ReadInt32());
    d.X = stream.ReadInt32();
    d.Y = stream.ReadInt32();
  }
  // The list is resized to the new count and existing detectors are overwritten in place. Their
  // Reference becomes null, since the stream carries none.
  detectors_.Assign(read);
  AltPicture = static_cast<uint8_t>(flag & kFlagBits);
}

void TShleifInfoNew::SaveToStream(TPlanStream& stream) const {
  // Needed because writing overwrites from the current position; an older, longer content would
  // otherwise leave its tail behind.
  stream.Clear();
  stream.WriteText(kStreamHeader);
  stream.WriteInt32(detectors_.Count());
  stream.WriteInt32(AltPicture & kFlagBits);
  for (int i = 0; i < detectors_.Count(); ++i) {
    const TIzvInfo& d = detectors_.Item(i);
    // A detector whose number was never set holds -1 and is saved as 1.
    stream.WriteInt32(TIzvInfo::NormalNumber(d.Number()));
    stream.WriteInt32(d.X);
    stream.WriteInt32(d.Y);
  }
}

// Replaces the base defaults of 0. No table row has the code -1, so a new device has an empty
// rectangle until its element type is set.
TDeviceInfoNew::TDeviceInfoNew() {
  ID = -1;
  ElementType = -1;
  DisplayValue = 1;
}

void TDeviceInfoNew::Assign(const TPlanPersistent& source) {
  const auto* from = dynamic_cast<const TDeviceInfoNew*>(&source);
  if (!from) return;
  AssignItem(*from);
  Number = from->Number;
  X = from->X;
  Y = from->Y;
  ValueA = from->ValueA;
  ValueB = from->ValueB;
  Byte = from->Byte;
  ValueC = from->ValueC;
  Reference = from->Reference;
}

// A picture with no row or no known size gives a rectangle of no area at (X, Y).
TPlanRect TDeviceInfoNew::GetRect() const {
  int32_t width = 0, height = 0;
  DevicePictureSize(ElementType, AltPicture != 0, width, height);
  return {X, Y, X + width, Y + height};
}

void TDeviceInfoNew::LoadFromStream(TPlanStream& stream) {
  stream.SetPosition(0);
  if (stream.Size() == 0) {
    DisplayValue = 1;
    return;
  }
  CheckHeader(stream, kStreamHeader, "Неверный идентификатор массива изображений приборов "_w);
  // Asks for all 25 bytes after the 18-byte header at once, before the first field is set, so a
  // short stream cannot leave the device half loaded. Bytes beyond these are ignored.
  stream.Need(kStreamBytes - kStreamHeader.size());
  DisplayValue = 1;
  ElementType = stream.ReadInt32();
  X = stream.ReadInt32();
  Y = stream.ReadInt32();
  // ValueB comes before ValueA in the stream; SaveToStream keeps the same order, and the two must
  // change together.
  ValueB = stream.ReadInt32();
  ValueA = stream.ReadInt32();
  AltPicture = stream.ReadByte();
  ValueC = stream.ReadInt32();
}

void TDeviceInfoNew::SaveToStream(TPlanStream& stream) const {
  stream.Clear();
  stream.WriteText(kStreamHeader);
  stream.WriteInt32(ElementType);
  stream.WriteInt32(X);
  stream.WriteInt32(Y);
  stream.WriteInt32(ValueB);
  stream.WriteInt32(ValueA);
  stream.WriteByte(AltPicture);
  stream.WriteInt32(ValueC);
}

namespace {

// A row that holds no picture; no element type has this code.
constexpr int32_t kNoPicture = std::numeric_limits<int32_t>::min();
// Second forms drawn at the first form's height.
constexpr int32_t kOwnHeightCodes[] = {4204, 4205};

// The codes of rows 1..47, in row order.
constexpr int32_t kFirstFormCodes[] = {10,  21,  22,  23,  41,  42,  43,  44,  45,  46,  47,  48,
                                       49,  50,  60,  61,  51,  52,  80,  81,  82,  83,  84,  85,
                                       86,  87,  88,  89,  100, 11,  101, 12,  90,  102, 103, 104,
                                       105, 106, 121, 200, 201, 202, 203, 204, 205, 206, 207};
// The second forms that exist: of rows 1..45 (4010 ... 4205) and of row
// 49 (5000).
constexpr int kSecondFormRows = 45;
constexpr int kSecondFormOffset = 4000;

struct TPlace {
  int32_t Code, X, Y, Width, Height;
};
// Where the picture sheet places a picture; the pictures not listed keep a
// 0 x 0 placeholder until the sheet's layout is known.
constexpr TPlace kKnownPlaces[] = {
    {10, 14, 202, 20, 10},
    {80, 194, 174, 18, 18},
    {4204, 519, 135, 34, 53},
};

// The steps depend on each other: second forms are derived from the first-form codes, and places
// are matched by code, so 4204 is found only after the second forms are in. Rows left out, such as
// row 48, keep kNoPicture and a 0 x 0 size.
std::array<TDevicePicture, kDevicePictureRows> BuildPictureTable() {
  std::array<TDevicePicture, kDevicePictureRows> rows{};
  for (auto& r : rows) r = {kNoPicture, 0, 0, 0, 0};
  int row = 0;
  for (int32_t code : kFirstFormCodes) rows[static_cast<std::size_t>(row++)].Code = code;
  rows[48].Code = 1000;  // row 49
  rows[49].Code = 1200;  // row 50
  // Row 1 (10) gives row 51 (4010), and row 45 (205) gives row 95 (4205). Rows 46 and 47 get no
  // second form.
  for (int i = 0; i < kSecondFormRows; ++i)
    rows[static_cast<std::size_t>(i + kSecondPictureOffset)].Code =
        rows[static_cast<std::size_t>(i)].Code + kSecondFormOffset;
  rows[48 + kSecondPictureOffset].Code = 1000 + kSecondFormOffset;  // row 99: 5000
  for (const TPlace& p : kKnownPlaces) {
    for (auto& r : rows) {
      if (r.Code != p.Code) continue;
      r = {p.Code, p.X, p.Y, p.Width, p.Height};
      break;
    }
  }
  return rows;
}

const std::array<TDevicePicture, kDevicePictureRows>& PictureTable() {
  // Built on the first call; C++ guarantees that a local static is initialised once even if
  // threads meet here.
  static const auto table = BuildPictureTable();
  return table;
}

}  // namespace

const TDevicePicture& DevicePictureRow(int row) {
  if (row < 1 || row > kDevicePictureRows) throw platform::ERangeError("Range check error");
  return PictureTable()[static_cast<std::size_t>(row - 1)];
}

int FindDevicePictureRow(int32_t code) {
  // Without this the marker itself would match the first empty row.
  if (code == kNoPicture) return 0;
  const auto& table = PictureTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].Code == code) return static_cast<int>(i) + 1;
  return 0;
}

void DevicePictureSize(int32_t code, bool secondForm, int32_t& width, int32_t& height) {
  width = height = 0;
  const int row = FindDevicePictureRow(code);
  // A code the table lacks has no picture in either form.
  if (row == 0) return;
  const TDevicePicture& own = DevicePictureRow(row);
  if (!secondForm) {
    width = own.Width;
    height = own.Height;
    return;
  }
  // Given a second-form code, the sum can leave the table: 4204 is in row 94, and 144 is past 110,
  // so the size stays 0 x 0. Code 204 is in row 44, so its second form is row 94: the width is
  // that row's 34, but the height is taken from row 44.
  const int second = row + kSecondPictureOffset;
  if (second > kDevicePictureRows) return;
  const TDevicePicture& alt = DevicePictureRow(second);
  width = alt.Width;
  height = std::find(std::begin(kOwnHeightCodes), std::end(kOwnHeightCodes), alt.Code) !=
                   std::end(kOwnHeightCodes)
               ? own.Height
               : alt.Height;
}

}  // namespace kes::model
