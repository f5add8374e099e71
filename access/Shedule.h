// Schedules: a schedule raises external control (event 306) with its text
// when an interval of its time window begins, at most once a minute. They
// live in a TShedulesCollection, which owns them. The main timer calls
// Check once a second. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "model/base/OwnerRsObj.h"
#include "script/CoreCollection.h"

namespace kes::access {

using platform::TDateTime;

class TTimeWindow;

class TShedule : public model::TOwnerRsObj {
 public:
  explicit TShedule(int32_t type = 0) : model::TOwnerRsObj(type) {}
  ~TShedule() override;

  void SetText(std::string text) { Text = std::move(text); }
  // The previous window is no longer observed; the new one (nil allowed) is.
  void SetTimeWindow(TTimeWindow* window);
  TTimeWindow* TimeWindow() const { return timeWindow_; }

  // Fires when an interval of the window starts at the current minute on
  // the current day type; within a minute of the last firing it does not
  // ask. Answers whether it fired.
  bool Check();

  // Word 1 of the external-control record: the schedule's ID.
  int32_t ExternalControlValue() const override { return ID(); }
  // A dying window is forgotten.
  void ObservedDestroyed(script::TAbstractRSObj* Object) override;

  std::string Text;
  TDateTime LastFired = 0;
  // The scenario the configuration names for the schedule; kept for it.
  int32_t ScriptID = 0;

 private:
  TTimeWindow* timeWindow_ = nullptr;
};

// Owns its schedules.
class TShedulesCollection : public script::TCoreCollection {
 public:
  TShedulesCollection() = default;
  ~TShedulesCollection() override;

  // The schedule with that ID; else, for a growth of 1 or more, that many
  // new empty schedules are appended and the first takes the ID; a growth
  // below 1 gives nil.
  TShedule* FindOrCreate(int32_t id, int32_t growth);
  // The schedule with that ID is freed and a new empty one (no ID) takes
  // its slot; nil when no schedule has the ID.
  TShedule* Replace(int32_t id);
  // Frees every schedule, then empties the list.
  void Clear() override;
};

}  // namespace kes::access
