/*
 * Copies partition shapes and keeps a rectangle's polygon in step with its sides. Every side
 * setter ends in FollowCorners, whereas Assign copies sides and polygon separately.
 */
#include "model/plan/PlanShapes.h"

#include "platform/Text.h"

namespace kes::model {

// The polygon of a rectangle follows its corners only while it has four.
static constexpr int kRectCorners = 4;

void TObjectPoint::Assign(const TPlanPersistent& source) {
  const auto* from = dynamic_cast<const TObjectPoint*>(&source);
  if (!from) return;
  Number = from->Number;
  X = from->X;
  Y = from->Y;
}

void TObjectPoints::IndexError() const {
  throw platform::ERangeError("Неверный индекс точки полигона"_w);
}

TObjectRect::TObjectRect() {
  polygon_.SetCount(kRectCorners);
}

void TObjectRect::Assign(const TPlanPersistent& source) {
  const auto* from = dynamic_cast<const TObjectRect*>(&source);
  if (!from) return;
  // Sets the fields directly, not through the setters, so a four-point polygon whose points were
  // moved by hand is copied as it stands.
  left_ = from->left_;
  top_ = from->top_;
  right_ = from->right_;
  bottom_ = from->bottom_;
  polygon_.Assign(from->polygon_);
}

void TObjectRect::SetLeft(int32_t value) {
  left_ = value;
  FollowCorners();
}

void TObjectRect::SetTop(int32_t value) {
  top_ = value;
  FollowCorners();
}

void TObjectRect::SetRight(int32_t value) {
  right_ = value;
  FollowCorners();
}

void TObjectRect::SetBottom(int32_t value) {
  bottom_ = value;
  FollowCorners();
}

// Overwrites the coordinates of all four points, even when one side changed, and leaves their
// numbers alone. On a new rectangle SetLeft(10) gives (10, 0), (0, 0), (0, 0), (10, 0). A polygon
// of any other count is left untouched.
void TObjectRect::FollowCorners() {
  if (polygon_.Count() != kRectCorners) return;
  const int32_t corners[kRectCorners][2] = {
      {left_, top_}, {right_, top_}, {right_, bottom_}, {left_, bottom_}};
  for (int i = 0; i < kRectCorners; ++i) {
    polygon_.Item(i).X = corners[i][0];
    polygon_.Item(i).Y = corners[i][1];
  }
}

void TObjectInfoNew::Assign(const TPlanPersistent& source) {
  const auto* from = dynamic_cast<const TObjectInfoNew*>(&source);
  if (!from) return;
  ID = from->ID;
  Flag = from->Flag;
  Value1 = from->Value1;
  Value2 = from->Value2;
  rects_.Assign(from->rects_);
}

std::string TObjectsInfoNew::LoadErrorText(int32_t id, std::string_view reason) {
  // The reason is copied into a string because %s needs a terminating zero, which a string_view
  // does not promise.
  return platform::Format(std::string("Ошибка при загрузке раздела (ID=%d): %s"_w).c_str(), id,
                          std::string(reason).c_str());
}

}  // namespace kes::model
