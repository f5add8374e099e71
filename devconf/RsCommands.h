// The RS command catalogue: commands the core does not know in code, each a
// number, a kind and an ordered list of data items, each item one choice
// among its variants (a one-byte constant, or a data field of fixed, matched
// or variable length). The hardware-server gateway hands the catalogue to its
// clients as a description struct, turns a client's request struct into
// command bytes, and turns a device's answer back into a value struct or an
// error struct.
//
// Ownership: every collection owns its items (Clear and the destructor free
// them) and every item owns its collections; the items keep no references
// to other objects, so ObservedDestroyed has nothing to do.
//
// Per-request state (selections, value bytes taken from a request or an
// answer) lives in the command objects until their next Reset. Main thread
// only; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/CoreCollection.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::devconf {

using rpc::PRpcArray;
using rpc::PRpcStruct;
using TRsBytes = std::vector<uint8_t>;

// Command bytes handed to a device: one length byte in its frame.
inline constexpr std::size_t kMaxRsCommandBytes = 255;

// Error codes of the gateway's list that an answer can give.
inline constexpr int32_t kRsErrorStatusBase = 129;  // + a status other than 0
inline constexpr int32_t kRsErrorUnknownCommand = 131;
inline constexpr int32_t kRsErrorShortAnswer = 132;
inline constexpr int32_t kRsErrorNoAnswer = 135;
// An answer's command number, then its data bytes, follow two header bytes.
inline constexpr std::size_t kRsAnswerCommandPlace = 2;

// Kinds that the catalogue encodes and decodes; any other kind of a data item
// is described but never selected.
inline constexpr std::string_view kRsKindConstant = "CONSTANT";
inline constexpr std::string_view kRsKindData = "DATA";
inline constexpr std::string_view kRsKindInitiative = "INITIATIVE";

// Length modes of a variant of a "DATA" item.
enum TRsLengthMode : uint8_t {
  rsLengthVariable = 0,  // takes every value / every remaining byte
  rsLengthMatched = 1,   // an answer's next bytes must equal its value bytes
  rsLengthFixed = 2,     // exactly LENGTHVALUE values / bytes
};

// "constant" and "data" in any case become "CONSTANT" and "DATA"; any other
// text is kept as written.
std::string NormaliseRsKind(std::string_view kind);

// The gateway's error list, as the command decoding needs it. The gateway
// (a higher folder) implements it and links it through
// TClassSetParameters::SetErrorList.
class IRsErrorList {
 public:
  virtual ~IRsErrorList() = default;
  // The gateway's error answer for the code; nullptr when its list lacks it.
  virtual PRpcStruct ErrorStruct(int32_t code) = 0;
};

class TClassSetParameters {
 public:
  // Not owned; nullptr releases the link (the gateway does so when it ends).
  static void SetErrorList(IRsErrorList* provider);
  static IRsErrorList* ErrorList();
};

// --- Items ---------------------------------------------------------------------

class TAbsractRsCommand : public script::TAbstractRSObj {
 public:
  // Writes the item's description members into its own struct.
  virtual void WriteStruct() = 0;
  // Clears what a request or an answer filled in.
  virtual void Reset() = 0;
  // A new struct with the current selection and values.
  virtual PRpcStruct GetStruct() = 0;
};

// An item with NUMBER (its object ID, by which collections find it), NAME and
// a description struct computed once.
class TAbstractRsCmd : public TAbsractRsCommand {
 public:
  TAbstractRsCmd();
  void ObservedDestroyed(script::TAbstractRSObj* Object) override;

  int32_t Number() const { return ID(); }
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = std::string(name); }

  // A copy of the description struct, which the first call fills: later
  // changes of the description are not shown.
  PRpcStruct BuildStruct();

 protected:
  // The description struct under construction (WriteStruct fills it).
  rpc::TRpcStruct& OwnStruct() { return *own_; }

 private:
  std::string name_;
  PRpcStruct own_;
  bool built_ = false;
};

class TVariantClass : public TAbstractRsCmd {
 public:
  void WriteStruct() override;
  void Reset() override;
  PRpcStruct GetStruct() override;

  // The description setters set what Reset returns to.
  int32_t LengthValue() const { return lengthValue_; }
  void SetLengthValue(int32_t length);
  const TRsBytes& Values() const { return values_; }
  // The variant matches these bytes in an answer (length mode matched).
  void SetValues(const TRsBytes& bytes);
  const std::string& TypeValue() const { return typeValue_; }
  void SetTypeValue(std::string_view kind) { typeValue_ = NormaliseRsKind(kind); }
  // Decimal constants separated by ".": the carried constants that let the
  // variant take an answer's bytes.
  const std::string& LengthList() const { return lengthList_; }
  void SetLengthList(std::string_view list) { lengthList_ = std::string(list); }
  // Variable length when true, fixed when false.
  void SetFloat(bool variable);
  TRsLengthMode LengthMode() const { return lengthMode_; }
  void SetLengthMode(TRsLengthMode mode) { lengthMode_ = mode; }

  // A request's values or an answer's bytes, until the next Reset.
  void TakeValues(TRsBytes bytes) { values_ = std::move(bytes); }
  void TakeAllValues(TRsBytes bytes);
  // True when the constant occurs as an entry of the constant list.
  bool ListsConstant(int32_t constant) const;

 private:
  int32_t lengthValue_ = 0;
  TRsBytes values_;
  int32_t describedLength_ = 0;
  TRsBytes describedValues_;
  std::string typeValue_;
  std::string lengthList_;
  TRsLengthMode lengthMode_ = rsLengthFixed;
};

class TCollectVariantsData;
class TCollectExData;
class TCollectCmdInitiative;

// One data item: a choice among its variants.
class TExData : public TAbstractRsCmd {
 public:
  TExData();
  ~TExData() override;
  void WriteStruct() override;
  void Reset() override;
  // nullptr while no variant is selected.
  PRpcStruct GetStruct() override;

  bool Main() const { return main_; }
  void SetMain(bool main) { main_ = main; }
  const std::string& TypeData() const { return typeData_; }
  // Also the kind of every variant.
  void SetTypeData(std::string_view kind);
  TCollectVariantsData& Variants() const { return *variants_; }
  int32_t Selected() const { return selected_; }
  void Select(int32_t position) { selected_ = position; }
  // nullptr when none is selected or the slot is empty.
  TVariantClass* SelectedVariant() const;

 private:
  bool main_ = false;
  std::unique_ptr<TCollectVariantsData> variants_;
  std::string typeData_ = std::string(kRsKindData);
  int32_t selected_ = -1;
};

// The items that own a data collection: the shared reading, building and
// parsing of their data items.
class TAbstractRSCmdFromExData : public TAbstractRsCmd {
 protected:
  // Reads the data structs of a request into the items; false when a value
  // cannot be read (not an integer).
  static bool ReadDataArray(TCollectExData& data, const rpc::TRpcArray& array);
  // Appends the selected variants' bytes; false when a selected variant's
  // bytes do not fit its length (the whole command is void).
  static bool AppendDataBytes(const TCollectExData& data, TRsBytes& bytes);
  // Walks the items over the answer bytes, removing what they take.
  static void ParseDataBytes(TCollectExData& data, std::span<const uint8_t>& bytes,
                             int32_t& carried);
  // The value structs of the items that have a selection.
  static PRpcArray SelectedData(const TCollectExData& data);
};

// One query of an initiative command; its NUMBER is the query code.
class TCmdInitiative : public TAbstractRSCmdFromExData {
 public:
  TCmdInitiative();
  ~TCmdInitiative() override;
  void WriteStruct() override;
  void Reset() override;
  PRpcStruct GetStruct() override;

  TCollectExData& Data() const { return *data_; }
  bool ReadRequest(const rpc::TRpcArray& array) { return ReadDataArray(*data_, array); }

 private:
  std::unique_ptr<TCollectExData> data_;
};

class TAbstractCollect;

// One command.
class TRSCmd : public TAbstractRSCmdFromExData {
 public:
  TRSCmd();
  ~TRSCmd() override;
  void WriteStruct() override;
  void Reset() override;
  PRpcStruct GetStruct() override;

  const std::string& TypeCommand() const { return typeCommand_; }
  // Stored upper case; a new data collection replaces one of another kind
  // (a query collection for "INITIATIVE", else a data collection).
  void SetTypeCommand(std::string_view kind);
  // nullptr until SetTypeCommand.
  TAbstractCollect* DataCollect() const { return data_.get(); }
  // Exactly one of these is set once the command has a kind.
  TCollectExData* ExData() const;
  TCollectCmdInitiative* Queries() const;
  int32_t SelectedQuery() const { return selectedQuery_; }
  TCmdInitiative* SelectedInitiative() const;

  // Fills selections and values from a client's request; false when its
  // data cannot be read.
  bool ReadRequest(const rpc::TRpcStruct& request);
  // At most kMaxRsCommandBytes; empty when a selected variant's bytes do
  // not fit its length.
  TRsBytes BuildCommandBytes() const;
  // Reset, then the answer's data bytes; the value struct of the command.
  PRpcStruct ParseAnswer(std::span<const uint8_t> data);

 private:
  std::unique_ptr<TAbstractCollect> data_;
  std::string typeCommand_;
  int32_t selectedQuery_ = -1;
};

// --- Collections -----------------------------------------------------------------

class TAbstarctCmdCollect : public script::TCoreCollection {
 public:
  // Writes the collection's description members into its own struct.
  virtual void WriteCollectStruct() = 0;
};

class TAbstractCollect : public TAbstarctCmdCollect {
 public:
  TAbstractCollect();
  // Frees every item.
  ~TAbstractCollect() override;
  // Frees every item, then empties the array.
  void Clear() override;

  const std::string& TypesCollect() const { return typesCollect_; }
  void SetTypesCollect(std::string_view kind) { typesCollect_ = NormaliseRsKind(kind); }
  // A copy of the description struct, filled by the first call.
  PRpcStruct BuildStruct();

  // The item at that position, nullptr for an empty slot or another class.
  template <class T>
  T* ItemAt(int position) const {
    return dynamic_cast<T*>(GetItem(position));
  }

 protected:
  rpc::TRpcStruct& OwnStruct() { return *own_; }
  // The item with that NUMBER, made in the first empty slot (or a new last
  // one) when there is none.
  template <class T>
  T* FindOrAdd(int32_t number);
  // The description structs of the items, in slot order.
  PRpcArray ItemStructs();

 private:
  std::string typesCollect_;
  PRpcStruct own_;
  bool built_ = false;
};

class TCollectVariantsData : public TAbstractCollect {
 public:
  void WriteCollectStruct() override;
  // Also sets the variant's kind.
  TVariantClass* AddVariant(int32_t number, std::string_view kind);
};

class TCollectExData : public TAbstractCollect {
 public:
  void WriteCollectStruct() override;
  TExData* AddExData(int32_t number);
};

class TCollectCmdInitiative : public TAbstractCollect {
 public:
  void WriteCollectStruct() override;
  TCmdInitiative* AddInitiative(int32_t code);
};

class TCollectRSCmd : public TAbstractCollect {
 public:
  void WriteCollectStruct() override;
  TRSCmd* AddCommand(int32_t number);
  TRSCmd* FindCommand(int32_t number) const;

  // Command bytes for a client's request; never raises. Empty without a
  // request, an integer NUMBER or a command of that number; the command byte
  // (and the query code of an initiative) when the data cannot be read.
  TRsBytes PrepareCommand(const PRpcStruct& request);
  // The answered command's value struct, or the error struct: 129 + status
  // for a status other than 0, 135 for an empty answer, 132 for one shorter
  // than 3 bytes, 131 for an unknown command number; nullptr when the error
  // list lacks the code or none is linked.
  PRpcStruct TakeAnswer(std::span<const uint8_t> answer, uint8_t status);
  static PRpcStruct ErrorStruct(int32_t code);
};

// The process-wide catalogue, read by the gateway: nullptr until the
// description loader first finds commands.
TCollectRSCmd* RSCommandCatalogue();
// The catalogue, made empty (kind "commands") when missing.
TCollectRSCmd& CreateRSCommandCatalogue();
// At the end of the system.
void FreeRSCommandCatalogue();

}  // namespace kes::devconf
