/*
 * Copies links and reports changes of their active mark to the handler of the list that owns them,
 * if there is one.
 */
#include "model/plan/PlanLinks.h"

namespace kes::model {

void TLinkRect::Assign(const TPlanPersistent& source) {
  const auto* from = dynamic_cast<const TLinkRect*>(&source);
  if (!from) return;
  Value1 = from->Value1;
  Value2 = from->Value2;
  Value3 = from->Value3;
  Value4 = from->Value4;
  Byte = from->Byte;
}

void TLinkInfoNew::Assign(const TPlanPersistent& source) {
  const auto* from = dynamic_cast<const TLinkInfoNew*>(&source);
  if (!from) return;
  rects_.Assign(from->rects_);
  Byte = from->Byte;
  Value1 = from->Value1;
  Value2 = from->Value2;
  linkRect_.Assign(from->linkRect_);
  active_ = from->active_;
}

void TLinkInfoNew::SetActive(uint8_t value) {
  // Stored before the handler runs, so the handler already sees the new value through Active().
  active_ = value;
  if (owner_ && owner_->OnActiveChange) owner_->OnActiveChange(*this, value);
}

void TLinksInfoNew::Assigned() {
  // Goes through SetActive, so the handler is called for each link, including those already at 0.
  for (int i = 0; i < Count(); ++i) Item(i).SetActive(0);
}

}  // namespace kes::model
