/*
 * Turns the start of a time-window interval into an external-control event and manages the list
 * that owns the schedules. Check pairs the window's minute-wide match with LastFired, so repeated
 * polling yields one event. The window is only borrowed, and its pointer is dropped when it dies.
 */
#include "access/Shedule.h"

#include <cmath>

#include "access/Observed.h"
#include "access/TimeWindow.h"

namespace kes::access {

namespace {
// A schedule fires at most once in this span after it fired.
constexpr int64_t kRefireMs = 60 * 1000;
}  // namespace

TShedule::~TShedule() {
  SetTimeWindow(nullptr);
}

void TShedule::SetTimeWindow(TTimeWindow* window) {
  ObserveReference(*this, timeWindow_, window);
}

void TShedule::ObservedDestroyed(script::TAbstractRSObj* Object) {
  if (Object == timeWindow_) timeWindow_ = nullptr;
  model::TOwnerRsObj::ObservedDestroyed(Object);
}

bool TShedule::Check() {
  const TDateTime now = platform::Now();
  // Zero means ready to fire. After firing at 08:00:05, calls return false until 08:01:05, when
  // the 08:00 start no longer matches.
  if (LastFired != 0) {
    // Whole milliseconds, so that exactly one minute counts as passed.
    if (std::llround((now - LastFired) * 86400000.0) < kRefireMs) return false;
    LastFired = 0;
  }
  if (!timeWindow_ || !timeWindow_->StartsAt(now)) return false;
  LastFired = now;
  RaiseExternalControl(Text);
  return true;
}

TShedulesCollection::~TShedulesCollection() {
  Clear();
}

TShedule* TShedulesCollection::FindOrCreate(int32_t id, int32_t growth) {
  TShedule* found = dynamic_cast<TShedule*>(FindByID(id));
  if (!found && growth >= 1) {
    const int first = Grow(growth);
    // With growth 3, the two spare schedules stay without the requested ID.
    for (int i = 0; i < growth; ++i) SetItem(first + i, new TShedule(0));
    found = static_cast<TShedule*>(GetItem(first));
    found->SetID(id);
  }
  Recount();
  return found;
}

TShedule* TShedulesCollection::Replace(int32_t id) {
  const int position = IndexOfID(id);
  if (position < 0) return nullptr;
  script::TAbstractRSObj* old = GetItem(position);
  // Emptied first, so the list never holds a pointer to a freed schedule.
  SetItem(position, nullptr);
  delete old;
  auto* fresh = new TShedule(0);
  SetItem(position, fresh);
  return fresh;
}

void TShedulesCollection::Clear() {
  FreeItems();
  script::TCoreCollection::Clear();
}

}  // namespace kes::access
