// Links between plan items: each a list of rectangles, its own link
// rectangle and an "active" mark that its list hears of.
#pragma once

#include <cstdint>
#include <functional>

#include "model/plan/PlanList.h"
#include "model/plan/PlanShapes.h"

namespace kes::model {

class TLinkRect : public TPlanPersistent {
 public:
  void Assign(const TPlanPersistent& source) override;

  int32_t Value1 = 0, Value2 = 0, Value3 = 0, Value4 = 0;
  uint8_t Byte = 0;
};

class TLinksInfoNew;

class TLinkInfoNew : public TPlanPersistent {
 public:
  // The fields, the rectangles and the link rectangle; "active" is copied
  // without telling the list, and the place in the list stays.
  void Assign(const TPlanPersistent& source) override;

  TPlanList<TObjectRect>& Rects() { return rects_; }
  const TPlanList<TObjectRect>& Rects() const { return rects_; }
  TLinkRect& LinkRect() { return linkRect_; }
  const TLinkRect& LinkRect() const { return linkRect_; }
  uint8_t Active() const { return active_; }
  // Tells the owning list's change handler, with the link and the value.
  void SetActive(uint8_t value);
  TLinksInfoNew* Owner() const { return owner_; }

  uint8_t Byte = 0;
  int32_t Value1 = 0, Value2 = 0;

 private:
  friend class TLinksInfoNew;
  TPlanList<TObjectRect> rects_;
  TLinkRect linkRect_;
  uint8_t active_ = 0;
  TLinksInfoNew* owner_ = nullptr;
};

class TLinksInfoNew : public TPlanList<TLinkInfoNew> {
 public:
  std::function<void(TLinkInfoNew& link, uint8_t active)> OnActiveChange;

 protected:
  void Prepare(TLinkInfoNew& link, int) override { link.owner_ = this; }
  // A copied list starts with no link active.
  void Assigned() override;
};

}  // namespace kes::model
