// The full-state list: every state an object is in, each with its
// description from the state table of the owner's kind, and the main state
// (the one of greatest priority) derived from them. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/params/DescTables.h"
#include "platform/DateTime.h"
#include "script/AbstractCoreObject.h"

namespace kes::model {

using platform::TDateTime;

struct TLongStatusObj {
  // When the state came. The RS-addressed setters and the partitions pass
  // the source's RS address here as its value (exact: addresses are below
  // 2^32), and the readers convert it back.
  TDateTime time = 0;
  int32_t kind = 0;  // object type code of the source
  int32_t id = 0;    // ID of the source
  TStatusRzd status;
};

class TLongStatusObject : public script::TAbstractCoreObject {
 public:
  // Records beyond this many are not exported.
  static constexpr int kExportItems = 32;
  // Byte 0 the flag, then 24 bytes an item: time, kind, state, ID, 4 unused.
  static constexpr std::size_t kExportItemBytes = 24;
  using TExportBlock = std::array<uint8_t, 1 + kExportItems * kExportItemBytes>;
  // A partition holding state 37 that receives it again takes this state.
  static constexpr int32_t kRepeatedPartitionState = 37;
  static constexpr int32_t kRepeatedPartitionMark = 255;

  // `owner` is not owned; `kind` picks the state table.
  TLongStatusObject(script::TAbstractRSObj* owner, int32_t kind);

  int32_t Count() const { return static_cast<int32_t>(records_.size()); }
  int32_t Kind() const { return kind_; }
  script::TAbstractRSObj* Owner() const { return owner_; }
  const std::vector<TLongStatusObj>& Records() const { return records_; }

  void Clear() { records_.clear(); }
  // True when the list holds the state afterwards by this call or already
  // did; false for a state the kind does not know (and for a repeated 37 of
  // a partition, which adds 255 from the partition itself with time 0).
  bool AddState(int32_t kind, int32_t id, TDateTime time, int32_t state);
  int32_t IndexOfState(int32_t state) const;
  int32_t IndexOfClass(int32_t cls) const;
  int32_t IndexOfUnclassed() const { return IndexOfClass(-1); }
  void RemoveUnclassed();
  // The last record moves into the position; outside the list: nothing.
  void Delete(int32_t position);
  // Zero-filled outside the list.
  TLongStatusObj GetRecord(int32_t position) const;
  // The state of greatest priority (the first of equal ones); -1 when no
  // record has a priority of 0 or more.
  int32_t GetMainState() const;
  // Selection sort by class ascending; classes -1 and kNoSortClass or more
  // are never chosen to move forward.
  static constexpr int32_t kNoSortClass = 1000000;
  void SortByClass();
  // Same non-zero count and the same states in the same order.
  bool SameStates(const TLongStatusObject* other) const;
  // Clears and adds every record of `other` through AddState; the result of
  // the last, false for nil or an empty list.
  bool Assign(const TLongStatusObject* other);
  void ExportStates(TExportBlock& block) const;
  // Whether the table of that kind describes the state: kinds 2, 3, 4, 5,
  // 8 and 9 only.
  static bool IsKnownState(int32_t state, int32_t kind);
  // The state table of a kind, nil for a kind without one or before the
  // tables are made.
  static const TXML_CLASS_OBJ* TableOf(int32_t kind);

  // "КОЛИЧЕСТВО", "ЭЛЕМЕНТ" (the state's name for the record's source kind),
  // "ЗНАЧЕНИЕСОСТОЯНИЯ", "ПОЛУЧИТЬПОСОСТОЯНИЮ", "ТипЭлемента";
  // the base members are not offered.
  void ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                            script::TCoreProcArgList& Args, script::TCoreProcRetValueList& Results,
                            const script::TEvRunningScript& Event) override;
  void ObservedDestroyed(script::TAbstractRSObj*) override {}

 private:
  // One state per class for loops, devices, cameras, readers, outputs, doors.
  bool OnePerClass() const;

  script::TAbstractRSObj* owner_;
  int32_t kind_;
  std::vector<TLongStatusObj> records_;
};

}  // namespace kes::model
