// The event descriptions that core objects bind to: named descriptions and
// the element-type descriptions, in the collections that own them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/CoreCollection.h"

namespace kes::script {

// A named description (event, event group, element type).
class TOwnerEvent : public TAbstractRSObj {
 public:
  // "НАЗВАНИЕ": the name.
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view text) { name_ = text; }
  const std::string& Text() const { return text_; }
  void SetText(std::string_view text) { text_ = text; }

 private:
  std::string name_;
  std::string text_;
};

// Ties an object type code to the events that kind of element raises.
class TTypeElement : public TOwnerEvent {
 public:
  void ObservedDestroyed(TAbstractRSObj* Object) override { (void)Object; }

  // The object type code the description is for (3 loop, 4 device...).
  int32_t ElementType() const { return elementType_; }
  void SetElementType(int32_t code) { elementType_ = code; }

 private:
  int32_t elementType_ = 0;
};

// Collections of descriptions own their items.
class TEventsCollection : public TCoreCollection {
 public:
  ~TEventsCollection() override { FreeItems(); }
};

class TTypeElementCollection : public TEventsCollection {
 public:
  void Clear() override {
    FreeItems();
    TEventsCollection::Clear();
  }
};

}  // namespace kes::script
