// TDeviceConf: the configuration of one device of the installation: type and
// version, its configuration memory image and the views the system builds
// over that image for the type and version (key lists, time windows and
// holidays, access groups, the loop controller's relay views), the key capacity and
// the progress of a transfer of the image to or from the device.
// TDeviceConf2, made for every device but the central panel, adds the key
// templates of the Q715-2 from version 1.10.
//
// Life: construct (one of the three constructors), set type and version,
// make the image (CreateImage, later the description loader's job), fill it
// from the device or a cache file, then Setup builds the parts. Clear returns
// the configuration to the state before the image was made. The parts point
// into the image and are freed with it.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devconf/DevParams.h"
#include "devconf/EEPROM.h"
#include "devconf/ElementNames.h"
#include "devconf/KeyList.h"
#include "devconf/KeyTemplates.h"
#include "devconf/TimeWins.h"
#include "devconf/kesent.h"

namespace kes::devconf {

class TDeviceConf;
class TSimpleXMLParser;

// The progress of a cache-file read or write, for whoever shows it.
struct TProgressBar {
  int32_t min = 0;
  int32_t max = 100;
  int32_t position = 0;
};

// Percentage of a transfer with the owner's two context values.
using TProgressEvent = std::function<void(TDeviceConf& sender, int32_t percentage, int32_t context1,
                                          int32_t context2)>;
// A transfer reached 100 percent: the owner's context byte and values.
using TTransferDoneEvent = std::function<void(TDeviceConf& sender, uint8_t contextByte,
                                              int32_t context1, int32_t context2)>;
using TDeviceConfEvent = std::function<void(TDeviceConf& sender)>;
// A key-list read ended: a value for whoever waits (1: the read is over) and
// the owner's context values.
using TKeyReadCompleteEvent =
    std::function<void(TDeviceConf& sender, int32_t value, int32_t context1, int32_t context2)>;

// What the transfer in progress does (SetOperation; callers also use 4).
enum : uint8_t {
  kOperationNone = 0,
  kOperationReadAll = 1,       // reading the whole image
  kOperationDone = 2,          // the transfer reached 100 percent
  kOperationWriteChanged = 3,  // writing the changed bytes
};

// Entries of the loop controller's relay table.
inline constexpr int kRelayTableSize = 128;
// The capacity of a device without a row in the capacity table.
inline constexpr uint32_t kUnknownKeyCapacity = 65535;

class TDeviceConf {
 public:
  // The design's three virtual constructors; subclasses inherit them.
  // Create: operation 0.
  TDeviceConf();
  // CreateWithDescription: a configuration restored from a cache file, whose
  // description may be reloaded for another version.
  TDeviceConf(std::string descriptionFileName, uint8_t descriptionFlag);
  // CreateWithEvents: the image's write handlers, and a third handler that
  // is only kept.
  TDeviceConf(TEpromAfterSetEvent afterWrite, TEpromBeforeSetEvent beforeWrite,
              TDeviceConfEvent third);
  virtual ~TDeviceConf();
  TDeviceConf(const TDeviceConf&) = delete;
  TDeviceConf& operator=(const TDeviceConf&) = delete;

  // Builds the parts for the current type and version from the image:
  // capacity, key lists (counts from the image words at 33 or 46, the
  // half-capacity switches), views, and the default bytes of types 10 and 22
  // (written only where they differ). Parts of an earlier Setup are dropped
  // first. Without an image it raises before anything changes. A stored key
  // count above the capacity raises the list's UCN_19/UCN_20 error: the parts
  // built before stay, the later ones are missing.
  virtual void Setup();
  // Frees every part and the image; empties the relay table and the six
  // parameter value lists.
  virtual void Clear();

  // The image of length + 1 bytes (length is the last address), made or
  // resized, with the configuration's two write handlers.
  void CreateImage(int32_t length);
  TEEPROM* EEPROM() const { return image_.get(); }

  // Progress of a transfer at position p: operation 1 against the
  // configuration length, operation 3 against LastChangedAddress; a divisor
  // of 0 or below counts as done (100). Other operations report nothing.
  void UpdateProgress(int32_t position);
  // The highest address from the configuration length down to 0 whose
  // changed bit is set; -1 when none (or no image).
  int32_t LastChangedAddress() const;

  // A key-list read from the device: BeginKeyRead, then ExpectKey for every
  // key asked of the device, then KeyAnswered for every key answer or key
  // whose answer never came. The percentage of answered keys goes to
  // OnKeysProgress when it changes; the last one ends the read
  // (CompleteKeyRead with 1). Answers outside a read count for nothing.
  void BeginKeyRead();
  void ExpectKey() { ++keysExpected_; }
  void KeyAnswered();
  bool KeyReadInProgress() const { return keysAnswered_ < keysExpected_; }
  // Operation 2, then OnKeyReadComplete with the value.
  void CompleteKeyRead(int32_t value);

  void SetMaxKeyCount(uint32_t count);
  uint32_t MaxKeyCount() const { return maxKeyCount_; }
  void SetKeysToRead(int32_t count) { keysToRead_ = count; }
  int32_t KeysToRead() const { return keysToRead_; }
  void SetDeviceID(uint32_t id) { deviceId_ = id; }
  uint32_t DeviceID() const { return deviceId_; }
  void SetOperation(uint8_t code) { operation_ = code; }
  uint8_t Operation() const { return operation_; }

  uint8_t DeviceType() const { return deviceType_; }
  void SetDeviceType(uint8_t value) { deviceType_ = value; }
  uint16_t DeviceVersion() const { return deviceVersion_; }
  void SetDeviceVersion(uint16_t value) { deviceVersion_ = value; }
  // The device's extended version answer; the device version when it gives none.
  uint32_t ExtVersion() const { return extVersion_; }
  void SetExtVersion(uint32_t value) { extVersion_ = value; }
  uint32_t ExtVersion2() const { return extVersion2_; }
  void SetExtVersion2(uint32_t value) { extVersion2_ = value; }
  uint8_t Address() const { return address_; }
  void SetAddress(uint8_t value) { address_ = value; }
  // The last address of the image.
  int32_t ConfigLength() const { return configLength_; }

  // The owner's values, passed back by the two transfer events.
  void SetContext(int32_t value1, int32_t value2, uint8_t byteValue) {
    context1_ = value1;
    context2_ = value2;
    contextByte_ = byteValue;
  }
  uint8_t ContextByte() const { return contextByte_; }

  // Set by the description loader; a block size above 1 makes the device
  // read proceed in blocks.
  struct TDescriptionCounts {
    int32_t loops = 0;
    int32_t relays = 0;
    int32_t bytesPerBlock = 0;
    int32_t blockTestAddress = 0;
  };
  TDescriptionCounts& DescriptionCounts() { return descriptionCounts_; }

  int32_t Progress() const { return progress_; }
  bool TransferComplete() const { return transferComplete_; }
  void SetTransferComplete(bool value) { transferComplete_ = value; }
  const std::string& DescriptionFileName() const { return descriptionFileName_; }
  uint8_t DescriptionFlag() const { return descriptionFlag_; }

  // The parts; null where the type and version have none.
  TKeysTouchMemory* KeyList() const { return keyList_.get(); }
  TKeysTouchMemory_Q715_2* SecondKeyList() const { return secondKeyList_.get(); }
  TTimeWins* TimeWins() const { return timeWins_.get(); }
  THolidays* Holidays() const { return holidays_.get(); }
  TGroups* Groups() const { return groups_.get(); }
  TShls_RelaysKDL110* Relays110() const { return relays110_.get(); }
  TShls_RelaysKDL130* Relays130() const { return relays130_.get(); }
  std::vector<uint8_t>& RelayTable() { return relayTable_; }

  std::array<TDevParams, 6>& ParamValueLists() { return paramValueLists_; }

  // --- Description (DescriptionLoader.cpp) ---
  // Loads the description of the type and version (the nearest lower one
  // down to lowestVersion) from the description file: image of length + 1
  // bytes with its reserved addresses, counts, tabs and, for type 9, the
  // element names. Everything is read first; a failure raises and leaves
  // image, counts and tabs as they were. Headless: with `ask` a lower
  // version is taken and named on the message sink.
  bool LoadDeviceDescription(const std::string& fileName, uint8_t deviceType, uint16_t version,
                             uint16_t lowestVersion, bool ask);
  // Empty until a description is loaded.
  TTabs& Tabs() { return *tabs_; }
  // Type 9 only; nullptr otherwise.
  const TElementNameList* ElementNames() const { return elementNames_.get(); }

  // --- Cache file ".cnu" (ConfigFile.cpp) ---
  // The file's XML form when its text (without the first line) parses,
  // else its INI form. The whole file is checked before the image changes.
  void LoadConfigurationFile(const std::string& fileName, TProgressBar* progress, bool check,
                             bool description, bool quiet);
  void ReadConfigurationXml(const std::string& fileName, TProgressBar* progress, bool quiet,
                            TSimpleXMLParser& document);
  // The path of the version element for the version or the nearest lower
  // one; empty when none.
  std::string FindVersionNode(uint8_t deviceType, uint16_t version,
                              const TSimpleXMLParser& document) const;
  void ReadConfigurationIni(const std::string& fileName, TProgressBar* progress, bool check,
                            bool description, bool quiet);
  // Written atomically with mode 0600; false (file unchanged) when it
  // exists read-only or cannot be written.
  bool SaveConfigurationIni(const std::string& fileName, TProgressBar* progress);
  bool SaveToFile(const std::string& fileName) { return SaveConfigurationIni(fileName, nullptr); }

  TProgressEvent OnProgress;
  TTransferDoneEvent OnTransferDone;
  // The key-list read's percentage, and its end.
  TProgressEvent OnKeysProgress;
  TKeyReadCompleteEvent OnKeyReadComplete;
  // Raised by SetMaxKeyCount; Setup unbinds it.
  TDeviceConfEvent OnMaxKeyCountChange;

 private:
  void ReleaseParts();
  void BuildKeyLists();
  // The Q715-ИТ keeps every key's code in the image as well, code byte 8 first.
  void MirrorKeyCode(const TKeyCodeTM& key, uint8_t n, uint8_t value);
  void WriteDefaultBytes();
  // Stores the byte through the image only when it differs from the stored one.
  void WriteDefault(int32_t address, uint8_t value);

  TEpromAfterSetEvent afterWrite_;
  TEpromBeforeSetEvent beforeWrite_;
  TDeviceConfEvent third_;
  std::vector<uint8_t> relayTable_;
  uint32_t deviceId_ = 0;
  int32_t progress_ = 0;
  uint8_t operation_ = kOperationNone;
  uint8_t descriptionFlag_ = 0;
  uint32_t maxKeyCount_ = 0;
  int32_t keysToRead_ = 0;
  int32_t keysExpected_ = 0;
  int32_t keysAnswered_ = 0;
  int32_t keysProgress_ = 0;
  int32_t context1_ = 0;
  int32_t context2_ = 0;
  uint8_t contextByte_ = 0;
  uint8_t address_ = 0;
  uint8_t deviceType_ = 0;
  uint16_t deviceVersion_ = 0;
  uint32_t extVersion_ = 0;
  uint32_t extVersion2_ = 0;
  int32_t configLength_ = 0;
  TDescriptionCounts descriptionCounts_;
  std::unique_ptr<TEEPROM> image_;
  std::unique_ptr<THolidays> holidays_;
  std::unique_ptr<TShls_RelaysKDL110> relays110_;
  std::unique_ptr<TShls_RelaysKDL130> relays130_;
  std::unique_ptr<TTimeWins> timeWins_;
  std::unique_ptr<TGroups> groups_;
  std::array<TDevParams, 6> paramValueLists_;
  std::unique_ptr<TTabs> tabs_ = std::make_unique<TTabs>(this);
  std::unique_ptr<TElementNameList> elementNames_;
  bool transferComplete_ = false;
  // The first list refers to the second: declared after it, freed before it.
  std::unique_ptr<TKeysTouchMemory_Q715_2> secondKeyList_;
  std::unique_ptr<TKeysTouchMemory> keyList_;
  std::string descriptionFileName_;
};

// Made for every device but the central panel: adds, for the Q715-2 from
// version 1.10, the five key templates at image address 136.
class TDeviceConf2 : public TDeviceConf {
 public:
  using TDeviceConf::TDeviceConf;
  ~TDeviceConf2() override = default;

  static constexpr int32_t kTemplatesAddress = 136;

  void Setup() override;
  void Clear() override;

  TKeyTemplates_Q715_2_Ex* KeyTemplates() const { return templates_.get(); }

 private:
  std::unique_ptr<TKeyTemplates_Q715_2_Ex> templates_;
};

}  // namespace kes::devconf
