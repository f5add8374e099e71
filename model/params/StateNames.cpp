// The state-name tables of the parameter document and the lookups over
// them, the door-state descriptions and the device type table.
#include "model/params/StateNames.h"

#include "model/base/AccessObjects.h"
#include "model/base/ModelLog.h"
#include "model/base/TypeNames.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Convert.h"
#include "platform/Text.h"
#include "script/TypeElement.h"

namespace kes::model {

using platform::literals::operator""_w;

std::vector<TXMLStatusShl> LoopStateNames;
std::vector<TXMLStatusDevice> DeviceStateNames;
std::vector<TXMLStatusShl> DoorModeNames;
std::vector<TXMLStatusDevice> PartitionStateNames;
std::vector<TXMLStatusShl> ReaderStateNames;
std::vector<TXMLStatusShl> OutputStateNames;
std::vector<TXMLStatusShl> CameraStateNames;

// After this every code lookup over the seven tables gives -1 and every name an empty text;
// pointers and references to entries taken earlier are no longer valid.
void FreeStateTables() {
  LoopStateNames = {};
  DeviceStateNames = {};
  DoorModeNames = {};
  PartitionStateNames = {};
  ReaderStateNames = {};
  OutputStateNames = {};
  CameraStateNames = {};
}

namespace {

// Where one table sits in the document: a section element holding the
// selecting element (by an attribute's value), which holds the "states" list.
struct TStateSection {
  // The tag is searched in the whole document, and several elements may carry it; the other three
  // fields pick one child of such an element.
  std::string_view section;
  std::string_view select;
  std::string_view attribute;
  std::string_view value;
};

// Every check comes before the table is touched, so a missing document, section or "states" list
// leaves the former contents in place. The size comes from the "counts" attribute, not from the
// children present: a count of 5 over 3 children gives two trailing entries with empty name and
// code 0, a count of 2 leaves the third child unread.
template <class TEntry>
void LoadStateTable(const TStateSection& where, std::vector<TEntry>& table) {
  const TXmlDocument* doc = TXMLTYPESLOADFILES::GetParamsDocument();
  if (!doc) return;
  TXmlNode* selected = nullptr;
  // Sections are tried in the order the document returns them; the first one with a matching child
  // ends the search, and later ones are not merged in.
  for (TXmlNode* section : doc->GetElementsByTagName(where.section)) {
    selected =
        TXMLReadWriteClass::FindChildNode(section, where.select, where.attribute, where.value);
    if (selected) break;
  }
  if (!selected || !selected->HasChildNodes()) return;
  TXmlNode* states = nullptr;
  std::string counts;
  TXMLReadWriteClass::FindChildAttribute(selected, "states", "counts", states, counts);
  if (!states) return;
  const int32_t count = ReadListCount(counts, std::string(where.section) + " states");
  // All slots exist before any is filled, so slot k belongs to child k whatever happens to its
  // neighbours. The partitions read their table by position and rely on this.
  table.assign(static_cast<std::size_t>(count), TEntry{});
  for (std::size_t k = 0; k < table.size(); ++k) {
    const TXmlNode* entry = states->Child(k);
    if (!entry) break;
    const std::string* name = entry->GetAttribute("name");
    // The slot is kept, not closed up, so later entries hold their positions. The "value" of a
    // nameless entry is not read either, and its code stays 0.
    if (!name) continue;
    table[k].name = platform::UpperCase(*name);
    // Text that is no integer raises out of here; the table then keeps its full size, with the
    // entries before this one filled and those after it still blank.
    if (const std::string* value = entry->GetAttribute("value"))
      table[k].code = platform::StrToInt(*value);
  }
}

// A linear scan that stops at the first match: with codes 1, 4, 4 a search for 4 gives position 1.
template <class TEntry>
int IndexOfCode(const std::vector<TEntry>& table, int32_t code) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].code == code) return static_cast<int>(i);
  return -1;
}

// An empty result has two meanings, an unknown code or an entry without a name; callers who must
// tell them apart need the index.
template <class TEntry>
std::string NameOfCode(const std::vector<TEntry>& table, int32_t code) {
  const int i = IndexOfCode(table, code);
  return i < 0 ? std::string() : table[static_cast<std::size_t>(i)].name;
}

// The published element types, followed so that a collection freed by a
// configuration reload is never read afterwards.
class TPublishedTypes : public script::TAbstractRSObj {
 public:
  // Unsubscribes from a collection that outlives the slot, which would otherwise notify an
  // observer that is gone.
  ~TPublishedTypes() override { Set(nullptr); }
  void Set(script::TTypeElementCollection* types) {
    // Publishing the same collection again must not register the slot as its observer twice.
    if (types == types_) return;
    // Unsubscribing has to precede the assignment, because types_ is the only link to the old
    // collection.
    if (types_) types_->RemoveObserver(this);
    types_ = types;
    if (types_) types_->AddObserver(this);
  }
  script::TTypeElementCollection* Get() const { return types_; }
  // The object is already being destroyed, so its address is only compared and no RemoveObserver
  // is called on it.
  void ObservedDestroyed(script::TAbstractRSObj* object) override {
    if (object == types_) types_ = nullptr;
  }

 private:
  script::TTypeElementCollection* types_ = nullptr;
};

// One slot for the whole program, constructed at the first publish or query, so it does not depend
// on the start-up order of other globals.
TPublishedTypes& Published() {
  static TPublishedTypes slot;
  return slot;
}

}  // namespace

void PublishElementTypes(script::TTypeElementCollection* types) {
  Published().Set(types);
}

script::TTypeElementCollection* PublishedElementTypes() {
  return Published().Get();
}

// The path walked is a "shleifs" section, its "shleif" child whose "status_shleifs" equals
// "state", then the "states" list inside that. The other loaders differ only in these four words.
void TXMLReadWriteClass::LoadLoopStates() {
  LoadStateTable({"shleifs", "shleif", "status_shleifs", "state"}, LoopStateNames);
}
void TXMLReadWriteClass::LoadDeviceStates() {
  LoadStateTable({"devices", "device", "status_device", "state"}, DeviceStateNames);
}
// Selected by "modes" where the other six tables use "state"; the entries still come from a child
// named "states".
void TXMLReadWriteClass::LoadDoorModes() {
  LoadStateTable({"doors", "door", "mode_work", "modes"}, DoorModeNames);
}
// When the parser check fails, the partition table keeps what it had and only a log line tells of
// it; LoadStateTables goes on with the readers.
void TXMLReadWriteClass::LoadPartitionStates() {
  if (!CheckMSXML()) {
    ModelLog("Установите MS XML Parser 3!"_w);
    return;
  }
  LoadStateTable({"razdels", "razdel", "status_razdel", "state"}, PartitionStateNames);
}
void TXMLReadWriteClass::LoadReaderStates() {
  LoadStateTable({"readers", "reader", "status_reader", "state"}, ReaderStateNames);
}
void TXMLReadWriteClass::LoadOutputStates() {
  LoadStateTable({"outkeys", "outkey", "status_outkey", "state"}, OutputStateNames);
}
void TXMLReadWriteClass::LoadCameraStates() {
  LoadStateTable({"camers", "camera", "status_camera", "state"}, CameraStateNames);
}

// Each loader fills its own table, so the order matters only when a conversion error escapes from
// one: the tables after it are then not loaded.
void TXMLReadWriteClass::LoadStateTables() {
  LoadLoopStates();
  LoadDeviceStates();
  LoadDoorModes();
  LoadPartitionStates();
  LoadReaderStates();
  LoadOutputStates();
  LoadCameraStates();
}

int TConvertToSTRClass::IndexOfLoopState(int32_t code) {
  return IndexOfCode(LoopStateNames, code);
}
int TConvertToSTRClass::IndexOfDeviceState(int32_t code) {
  return IndexOfCode(DeviceStateNames, code);
}
int TConvertToSTRClass::IndexOfDoorMode(int32_t code) {
  return IndexOfCode(DoorModeNames, code);
}
int TConvertToSTRClass::IndexOfPartitionState(int32_t code) {
  return IndexOfCode(PartitionStateNames, code);
}
int TConvertToSTRClass::IndexOfReaderState(int32_t code) {
  return IndexOfCode(ReaderStateNames, code);
}
int TConvertToSTRClass::IndexOfOutputState(int32_t code) {
  return IndexOfCode(OutputStateNames, code);
}
int TConvertToSTRClass::IndexOfCameraState(int32_t code) {
  return IndexOfCode(CameraStateNames, code);
}

int TConvertToSTRClass::IndexOfDoorState(int32_t code) {
  return XMLStatusAPoints ? XMLStatusAPoints->IndexOfStatus(code) : -1;
}

std::string TConvertToSTRClass::GetDoorModeName(int32_t mode) {
  return NameOfCode(DoorModeNames, mode);
}

std::string TConvertToSTRClass::GetStateNameByType(int32_t kind, int32_t code) {
  switch (kind) {
    case otPartition:
    case otPartitionGroup:
      return NameOfCode(PartitionStateNames, code);
    case otLoop:
      return NameOfCode(LoopStateNames, code);
    case otDevice:
      return NameOfCode(DeviceStateNames, code);
    case otCamera:
      return NameOfCode(CameraStateNames, code);
    case otReader:
      return NameOfCode(ReaderStateNames, code);
    case otOutput:
      return NameOfCode(OutputStateNames, code);
    // A non-negative index already proves that XMLStatusAPoints exists, as IndexOfDoorState gives
    // -1 without it.
    case otAccessPoint: {
      const int i = IndexOfDoorState(code);
      return i < 0 ? std::string() : XMLStatusAPoints->GetStatusByIndex(i).name;
    }
    default:
      return {};
  }
}

std::string TConvertToSTRClass::GetStateName(const script::TAbstractRSObj* object, int32_t code) {
  return object ? GetStateNameByType(object->ObjectType(), code) : std::string();
}

std::string TConvertToSTRClass::GetElementTypeName(const script::TAbstractRSObj* object,
                                                   int32_t code) {
  const script::TTypeElementCollection* types = PublishedElementTypes();
  if (!types || !object) return {};
  const script::TTypeElement* element = types->FindByType(object->ObjectType(), code);
  return element ? element->Name() : std::string();
}

// With rows of versions 0, 100 and 200, a request for 150 takes row 0, replaces it by 100, skips
// 200 and returns the row of 100. Since bestVersion starts at 0, a negative version is found only
// by an exact match.
int TConvertToSTRClass::FindDeviceTypeRecord(int32_t type, int32_t version) {
  const auto& table = DeviceTypeTable();
  int best = -1;
  int32_t bestVersion = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TDevType& row = table[i];
    if (row.DevType != type) continue;
    if (row.Version == version) return static_cast<int>(i);
    if (row.Version >= bestVersion && row.Version < version) {
      best = static_cast<int>(i);
      bestVersion = row.Version;
    }
  }
  return best;
}

int TConvertToSTRClass::IndexOfDeviceType(int32_t type, int32_t version) {
  const auto& table = DeviceTypeTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].DevType == type && table[i].Version == version) return static_cast<int>(i);
  return -1;
}

// The row is overwritten in either case, so nothing the caller put there survives.
void TConvertToSTRClass::GetDeviceTypeRecord(int32_t type, int32_t version, TDevType& row) {
  const int i = IndexOfDeviceType(type, version);
  row = i < 0 ? TDevType{} : DeviceTypeTable()[static_cast<std::size_t>(i)];
}

std::string TConvertToSTRClass::GetDeviceTypeName(int32_t type) {
  for (const TDevType& row : DeviceTypeTable())
    if (row.DevType == type && !row.Name.empty() && row.Name != UnknownDeviceTypeName())
      return row.Name;
  return std::string(UnknownDeviceTypeName());
}

std::string TConvertToSTRClass::GetObjectStateName(const script::TAbstractRSObj* object) {
  if (!object) return {};
  switch (object->ObjectType()) {
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
    case 12:
      // The kind number alone does not prove the class, so an object whose cast fails gets an
      // empty name instead of a State read through a wrong type.
      if (auto* rs = dynamic_cast<const TRSCoreKesObj*>(object))
        return GetStateName(object, rs->State);
      return {};
    case 2:
    case 17:
      // Partitions are read through TPartitionView; GetStateName then looks at the kind again and
      // takes the partition table for both 2 and 17.
      if (auto* partition = dynamic_cast<const TPartitionView*>(object))
        return GetStateName(object, partition->State);
      return {};
    default:
      return {};
  }
}

}  // namespace kes::model
