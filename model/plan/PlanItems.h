// Loops and devices placed on a floor plan: a loop as its detectors, a
// device as one picture of the picture sheet, each with its rectangle and
// its stream form ("ShleifRects v.1.00", "DeviceRects v.1.00").
#pragma once

#include <cstdint>
#include <string_view>

#include "model/plan/PlanList.h"
#include "model/plan/PlanStream.h"

namespace kes::model {

struct TPlanRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TPlanRect&) const = default;
};

// One detector of a loop.
class TIzvInfo : public TPlanPersistent {
 public:
  // Detectors are numbered 1..100 on a loop.
  static constexpr int32_t kMaxDetectorNumber = 100;
  // A number above 100 is taken less 100 (as often as it takes), one below
  // 1 becomes 1.
  static int32_t NormalNumber(int32_t number);

  void Assign(const TPlanPersistent& source) override;
  int32_t Number() const { return number_; }
  void SetNumber(int32_t number) { number_ = NormalNumber(number); }

  int32_t X = -1, Y = -1;
  void* Reference = nullptr;  // not owned; the plan's own business

 private:
  int32_t number_ = -1;
};

class TPlanItemAbstract : public TPlanPersistent {
 public:
  virtual TPlanRect GetRect() const = 0;
  // Both raise EPlanStreamError; a failed load leaves the item unchanged.
  virtual void LoadFromStream(TPlanStream& stream) = 0;
  virtual void SaveToStream(TPlanStream& stream) const = 0;

  int32_t ID = 0;
  uint8_t Kind = 0;
  int32_t ElementType = 0;
  int32_t DisplayValue = 0;
  uint8_t Flag = 0;
  uint8_t AltPicture = 0;  // the picture's second form

 protected:
  void AssignItem(const TPlanItemAbstract& from);
};

class TShleifInfoNew : public TPlanItemAbstract {
 public:
  static constexpr std::string_view kStreamHeader = "ShleifRects v.1.00";
  // The detectors' box grows by this much to the right and down.
  static constexpr int32_t kDetectorSize = 10;

  TShleifInfoNew() { DisplayValue = 8; }
  void Assign(const TPlanPersistent& source) override;
  // From the smallest detector x and y to the largest plus 10; without
  // detectors (-1, -1, 9, 9).
  TPlanRect GetRect() const override;
  // From position 0: the header, the detector count (checked against the
  // bytes left before anything changes), the picture flag, the detectors.
  void LoadFromStream(TPlanStream& stream) override;
  void SaveToStream(TPlanStream& stream) const override;

  TPlanList<TIzvInfo>& Detectors() { return detectors_; }
  const TPlanList<TIzvInfo>& Detectors() const { return detectors_; }

 private:
  TPlanList<TIzvInfo> detectors_;
};

class TShleifsInfoNew : public TPlanList<TShleifInfoNew> {
 protected:
  void Prepare(TShleifInfoNew& item, int) override { item.Flag = 1; }
};

class TDeviceInfoNew : public TPlanItemAbstract {
 public:
  static constexpr std::string_view kStreamHeader = "DeviceRects v.1.00";
  static constexpr std::size_t kStreamBytes = 43;

  TDeviceInfoNew();
  void Assign(const TPlanPersistent& source) override;
  // (x, y) to (x, y) plus the size of the device's picture.
  TPlanRect GetRect() const override;
  // From position 0; an empty stream only sets the display value 1.
  void LoadFromStream(TPlanStream& stream) override;
  void SaveToStream(TPlanStream& stream) const override;

  int32_t Number = 0;
  int32_t X = -1, Y = -1;
  int32_t ValueA = 0, ValueB = 100;
  uint8_t Byte = 0;
  int32_t ValueC = 0;
  void* Reference = nullptr;  // not owned
};

class TDevicesInfoNew : public TPlanList<TDeviceInfoNew> {};

// One row of the device picture table: where a picture stands on the
// picture sheet and its size.
struct TDevicePicture {
  int32_t Code;
  int32_t X, Y, Width, Height;
};

// The rows are counted from 1; the second form of a picture stands 50 rows
// further on.
inline constexpr int kDevicePictureRows = 110;
inline constexpr int kSecondPictureOffset = 50;
const TDevicePicture& DevicePictureRow(int row);
// The first row of that code; 0 when there is none.
int FindDevicePictureRow(int32_t code);
// Width and height of a device's picture, 0 x 0 when the table has none.
void DevicePictureSize(int32_t code, bool secondForm, int32_t& width, int32_t& height);

}  // namespace kes::model
