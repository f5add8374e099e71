// The shapes of partitions on a floor plan: points, polygons, rectangles
// (each with its polygon of four corners) and the shapes of one partition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/plan/PlanList.h"

namespace kes::model {

class TObjectPoint : public TPlanPersistent {
 public:
  void Assign(const TPlanPersistent& source) override;

  int32_t Number = 0;
  int32_t X = -1, Y = -1;
};

// Points numbered 1..count by SetCount.
class TObjectPoints : public TPlanList<TObjectPoint> {
 protected:
  void Prepare(TObjectPoint& point, int index) override { point.Number = index + 1; }
  [[noreturn]] void IndexError() const override;
};

class TObjectRect : public TPlanPersistent {
 public:
  // The polygon starts with four points, each at (-1, -1) until a
  // coordinate is set.
  TObjectRect();
  void Assign(const TPlanPersistent& source) override;

  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Right() const { return right_; }
  int32_t Bottom() const { return bottom_; }
  // Each setter, while the polygon has exactly four points, moves them to
  // the corners (left, top), (right, top), (right, bottom), (left, bottom).
  void SetLeft(int32_t value);
  void SetTop(int32_t value);
  void SetRight(int32_t value);
  void SetBottom(int32_t value);
  TObjectPoints& Polygon() { return polygon_; }
  const TObjectPoints& Polygon() const { return polygon_; }

 private:
  void FollowCorners();

  int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  TObjectPoints polygon_;
};

class TObjectsInfoNew;

// One partition's shapes.
class TObjectInfoNew : public TPlanPersistent {
 public:
  // Copies the partition's fields and shapes; its place in its own list
  // (index and owner) stays, so a copied item never points into the
  // source's list.
  void Assign(const TPlanPersistent& source) override;

  TPlanList<TObjectRect>& Rects() { return rects_; }
  const TPlanList<TObjectRect>& Rects() const { return rects_; }
  int32_t Index() const { return index_; }
  TObjectsInfoNew* Owner() const { return owner_; }

  int32_t ID = 0;
  uint8_t Flag = 0;
  int32_t Value1 = 0, Value2 = 0;

 private:
  friend class TObjectsInfoNew;
  TPlanList<TObjectRect> rects_;
  int32_t index_ = -1;
  TObjectsInfoNew* owner_ = nullptr;
};

// New items learn their index and this list as their owner.
class TObjectsInfoNew : public TPlanList<TObjectInfoNew> {
 public:
  // "Ошибка при загрузке раздела (ID=<id>): <reason>".
  static std::string LoadErrorText(int32_t id, std::string_view reason);

 protected:
  void Prepare(TObjectInfoNew& item, int index) override {
    item.index_ = index;
    item.owner_ = this;
  }
};

}  // namespace kes::model
