// The process-wide object registry: every TAbstractCoreObject whose type code
// is below 101 takes a slot in it at construction and clears that slot when it
// is destroyed. The script host finds the objects behind the proxies of its
// script threads here by GUID. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "script/CoreCollection.h"

namespace kes::script {

class TCollectMainObject : public TCoreCollection {
 public:
  // Slots added each time the registry is full.
  static constexpr int kGrowth = 1200000;

  TCollectMainObject();

  void SetFreeIndexHint(int position) override { hint_ = position; }
  int Hint() const { return hint_; }

  // Through the GUID index beside the array; the same answers as a scan.
  TAbstractRSObj* FindByGUID(std::string_view guid) const override;
  int IndexOfGUID(std::string_view guid) const override;

  // A slot for the object: the hint first, else the first nil slot, else a
  // new block of kGrowth slots. Answers the position.
  int TakeSlot(TAbstractRSObj* object);
  // The object in that slot changed its GUID.
  void GuidChanged(int position, const std::string& oldGuid);

 protected:
  void SlotChanged(int position, TAbstractRSObj* before, TAbstractRSObj* after) override;
  void ItemsReplaced() override;

 private:
  int ScanGUID(std::string_view guid) const;
  void IndexAdd(const std::string& guid, int position);
  void IndexRemove(const std::string& guid, int position);

  // Looked up by string_view without making a string.
  struct GuidHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  int hint_ = 0;
  std::unordered_map<std::string, int, GuidHash, std::equal_to<>> guidIndex_;
  // Set once two listed objects shared a GUID or the array came from outside:
  // from then on a lookup the index misses is confirmed by a scan.
  bool indexInexact_ = false;
};

// The registry, nil before CreateMainObjectRegistry and after FreeMainObjectRegistry.
TCollectMainObject* MainObjectRegistry();
// Made once at program start, before any object of the model.
void CreateMainObjectRegistry();
// Freed at the end, after every object of the model.
void FreeMainObjectRegistry();

}  // namespace kes::script
