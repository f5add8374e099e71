// The script-visible base of every object of the model: identity, the tag
// cell, observers, event-to-script subscriptions and event firing.
//
// Ownership: an object is made with new and freed with delete by whoever owns
// it (a TCreatedCoreCollection, a parent object); collections and observers
// hold plain references. An object that keeps a reference to another
// TAbstractRSObj registers as its observer and drops the reference in
// ObservedDestroyed. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/AsmDataItem.h"
#include "script/EvRunningScript.h"
#include "script/ObjectWithScriptSupport.h"

namespace kes::script {

class IScriptHost;

// The script host that objects made from now on remember (nil: none).
IScriptHost* GlobalScriptHost();
void SetGlobalScriptHost(IScriptHost* host);

class TAbstractRSObj : public TObjectWithScriptSupport {
 public:
  // Called before a script is started for an event.
  using TOnEvent = std::function<void(TAbstractRSObj* Sender, const TEvRunningScript& Event)>;
  // A dotted address: a length byte, then the address bytes; all zero when
  // the text is empty or malformed.
  using TDottedAddress = std::array<uint8_t, 32>;

  TAbstractRSObj();
  // Tells the observers, last to first (see the .cpp).
  ~TAbstractRSObj() override;

  // "ИД", "Тег", "ПоместитьВТег", "ТипТега".
  void ExecuteScriptCommand(TASMCodeRunner* Caller, std::string_view Name, TCoreProcArgList& Args,
                            TCoreProcRetValueList& Results, const TEvRunningScript& Event) override;

  // Called on every observer of an object that is being destroyed. The dying
  // object's own fields (type, ID, GUID, index) are still readable; its
  // virtual operations already answer as the base.
  virtual void ObservedDestroyed(TAbstractRSObj* Object) = 0;

  // Starts the script of every subscription that matches the event, with the
  // context object as word 16. True when at least one matched; then the runs
  // share the context, otherwise the caller keeps it.
  virtual bool FireEvent(const TEvRunningScript& Event, std::shared_ptr<TAbstractRSObj> Context,
                         bool CallOnEvent);

  // OnEvent (when CallOnEvent), then the host's RunScript.
  void StartScript(const RScriptInfo& Info, const TEvRunningScript& Event, bool CallOnEvent);

  int32_t ObjectType() const { return objectType_; }
  void SetObjectType(int32_t code) { objectType_ = code; }
  int32_t ID() const { return id_; }
  // A change of an observed object's ID is counted (see ObservedIDChanges).
  void SetID(int32_t id) {
    if (id != id_ && !observers_.empty()) ++observedIdChanges_;
    id_ = id;
  }
  // How many times an object with observers has changed its ID. An
  // observing list that indexes its items by ID rebuilds its index when the
  // count moved, since an item's ID may change while it is listed.
  static uint64_t ObservedIDChanges() { return observedIdChanges_; }
  const std::string& GUID() const { return guid_; }
  void NewGUID();
  int32_t Index() const { return index_; }
  void SetIndex(int32_t index) { index_ = index; }
  const TASMDataItem& Tag() const { return tag_; }
  // The tag becomes a copy of the cell. An object held in the tag is
  // followed: when it dies the tag becomes empty, so a later "Тег" never
  // answers a freed object.
  void SetTag(const TASMDataItem& value);
  IScriptHost* ScriptHost() const { return scriptHost_; }

  // Observers.
  int AddObserver(TAbstractRSObj* object);
  void RemoveObserver(TAbstractRSObj* object);
  int IndexOfObserver(const TAbstractRSObj* object) const;
  const std::vector<TAbstractRSObj*>& Observers() const { return observers_; }

  // Subscriptions: AddSubscription replaces the one with the same key (word 9).
  void AddSubscription(const TEvRunningScript& record);
  int IndexOfSubscription(int32_t key) const;
  void ClearSubscriptions();
  const std::vector<TEvRunningScript>& Subscriptions() const { return subscriptions_; }
  // The last subscription matched by the latest FireEvent, or nil.
  const TEvRunningScript* GetCurrentSubscription() const;

  TOnEvent OnEvent;
  std::vector<std::string> TextList;  // kept for descendants

  // Dotted decimal text to a length-prefixed byte string.
  static void ParseDottedAddress(std::string_view text, TDottedAddress& bytes);
  // Most parts a dotted address holds (the length byte leaves room for 31).
  static constexpr int kMaxDottedParts = 31;

 protected:
  // For lists made without the construction chain: no GUID and no host.
  struct BareTag {};
  explicit TAbstractRSObj(BareTag) {}
  // Told after NewGUID replaced the GUID.
  virtual void GuidReplaced(const std::string& oldGuid) { (void)oldGuid; }

 private:
  int32_t objectType_ = 0;
  int32_t id_ = 0;
  std::string guid_;
  TASMDataItem tag_;
  IScriptHost* scriptHost_ = nullptr;
  int32_t index_ = 0;
  int currentSubscription_ = -1;
  // Observers are listed once each (AddObserver looks first). A long list
  // (an access zone is observed by every employee inside it) keeps the
  // position of each observer beside it, so adding and removing stay
  // constant-time; the list's order is the same either way.
  void PushObserver(TAbstractRSObj* object);
  void PopObserver();

  std::vector<TAbstractRSObj*> observers_;
  std::unique_ptr<std::unordered_map<const TAbstractRSObj*, size_t>> observerIndex_;
  static inline uint64_t observedIdChanges_ = 0;
  std::vector<TEvRunningScript> subscriptions_;
  // The object this one's tag holds, and the objects whose tags hold this one.
  TAbstractRSObj* taggedObject_ = nullptr;
  std::vector<TAbstractRSObj*> tagHolders_;
};

}  // namespace kes::script
