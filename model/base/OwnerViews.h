// Live views of an owner's children (the loops of a device, the devices of
// a port, the cameras of a video system, ...) for scripts. A view keeps no
// list: it holds its owner and an element type and reads the owner's child
// array afresh on every call, so it always shows the current children and
// never frees them. The owner makes its views and frees them with itself.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/AbstractCoreObject.h"
#include "script/AsmDataItem.h"

namespace kes::model {

class TCoreKesObj;

class TRSOwnerObjectCollection : public script::TAbstractCoreObject {
 public:
  // Children indexed by a byte (loops, readers, outputs, sub-devices, the
  // devices of a port): an index outside 0..255 is a range error.
  static constexpr int32_t kLastByteIndex = 255;

  // Owner nil: a view without children.
  TRSOwnerObjectCollection(script::TAbstractRSObj* owner, int32_t elementType);

  script::TAbstractRSObj* Owner() const { return owner_; }
  int32_t ElementType() const { return elementType_; }
  int32_t Cursor() const { return cursor_; }

  // The length of the owner's child array, empty slots included; -1 when
  // the (owner kind, element type) pair has none. A device of kind 4 asked
  // for phones (23) that is no subscriber device raises EInvalidCast.
  int32_t GetCount() const;
  int32_t Count() const { return GetCount(); }
  // Nil without an array; ERangeError for a byte-indexed child outside
  // 0..255 and for a phone outside the array.
  script::TAbstractRSObj* GetItem(int32_t index) const;

  // Child 0, the cursor moving there only when it exists.
  script::TAbstractRSObj* First();
  script::TAbstractRSObj* Last();
  // Past the last child the cursor stays one past it, so a following
  // Prior answers the last child.
  script::TAbstractRSObj* Next();
  script::TAbstractRSObj* Prior();
  script::TAbstractRSObj* Current() const;

  // Only the view's own members (ScriptFunction): a view answers no "ИД"
  // or "Тег".
  void ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                            script::TCoreProcArgList& Args, script::TCoreProcRetValueList& Results,
                            const script::TEvRunningScript& Event) override;
  // "ПЕРВЫЙ", "ПОСЛЕДНИЙ", "СЛЕДУЮЩИЙ", "ПРЕДЫДУЩИЙ" (each answers the
  // cursor), "ТЕКУЩИЙ", "КОЛИЧЕСТВО", "ЭЛЕМЕНТ" i, "КОЛИЧЕСТВОЭЛЕМЕНТОВ".
  // True when the name is a member, answered or not (a missing or
  // wrong-kind argument answers nothing; a number beyond 32 bits raises
  // ERangeError).
  virtual bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                              script::TCoreProcRetValueList& Results);
  // The owner frees its views; nothing the view observes.
  void ObservedDestroyed(script::TAbstractRSObj* Object) override;

 protected:
  // Walks the children from the first on, the cursor moving with the walk:
  // on the child that matched, else one past the last. Empty slots are
  // passed over.
  template <class Match>
  script::TAbstractRSObj* Walk(Match match);
  static bool NumberArgument(const script::TCoreProcArgList& Args, int32_t& value);
  static bool TextArgument(const script::TCoreProcArgList& Args, std::string& value);
  static void Answer(script::TCoreProcRetValueList& Results, script::TAbstractRSObj* object);

 private:
  script::TAbstractRSObj* owner_;
  int32_t elementType_;
  int32_t cursor_ = -1;
};

// Children with an RS address: devices, loops, readers, outputs, cameras.
class TRSDevOwnerObjectCollection : public TRSOwnerObjectCollection {
 public:
  using TRSOwnerObjectCollection::TRSOwnerObjectCollection;

  // Both 32-bit halves of the child's RS address.
  TCoreKesObj* FindByAddress(uint32_t low, uint32_t high);
  TCoreKesObj* FindByID(int32_t id);
  // The child's configuration index.
  TCoreKesObj* FindByIndex(int32_t index);

  // Then "ПОЛУЧИТЬПОАДРЕСУ" and "ПОЛУЧИТЬПОИД" (a number: by ID; a text of
  // at least four dotted numbers port.panel.device.element: by address),
  // "ПОЛУЧИТЬПОИНДЕКСУ" (a number: by index).
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      script::TCoreProcRetValueList& Results) override;
};

// Partitions, groups and the loops of a partition.
class TRSRzdOwnerObjectCollection : public TRSOwnerObjectCollection {
 public:
  using TRSOwnerObjectCollection::TRSOwnerObjectCollection;

  TCoreKesObj* FindByID(int32_t id);
  // Then "ПОЛУЧИТЬПОАДРЕСУ" (a number: by ID).
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      script::TCoreProcRetValueList& Results) override;
};

class TPhoneNumber;

// The phones of a subscriber device.
class TRSOwnerPhonesObjectCollection : public TRSOwnerObjectCollection {
 public:
  explicit TRSOwnerPhonesObjectCollection(script::TAbstractRSObj* owner, int32_t elementType = 23);

  // The number text compared exactly; nil, or -1, when none.
  TPhoneNumber* FindByNumber(std::string_view number);
  int32_t IndexOfNumber(std::string_view number);
  // Then "ПОЛУЧИТЬПОНОМЕРУТЕЛЕФОНА" (a text).
  bool ScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                      script::TCoreProcRetValueList& Results) override;
};

// The views an owner keeps for its lifetime.
class TOwnerViews {
 public:
  TOwnerViews();
  ~TOwnerViews();
  TOwnerViews(const TOwnerViews&) = delete;
  TOwnerViews& operator=(const TOwnerViews&) = delete;

  template <class TView>
  TView& Add(script::TAbstractRSObj* owner, int32_t elementType) {
    auto view = std::make_unique<TView>(owner, elementType);
    TView& made = *view;
    views_.push_back(std::move(view));
    return made;
  }
  // The first view of that element type; nil when none.
  TRSOwnerObjectCollection* Find(int32_t elementType) const;
  // Appends the view of that element type to the results (empty when none).
  void AnswerView(int32_t elementType, script::TCoreProcRetValueList& Results) const;

 private:
  std::vector<std::unique_ptr<TRSOwnerObjectCollection>> views_;
};

}  // namespace kes::model
