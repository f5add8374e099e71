// The parameter document: the XML document in the program folder that
// names the states, events, element types and commands of the model,
// loaded once and shared by every reader, and the two walkers they use.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/XmlDom.h"

namespace kes::model {

using platform::TXmlDocument;
using platform::TXmlNode;

// "maraPrC.xml" (plain) is preferred; "CrParam.xml" is enciphered.
inline constexpr std::string_view kPlainParamsFile = "maraPrC.xml";
inline constexpr std::string_view kEncryptedParamsFile = "CrParam.xml";

// A list of the document sizes itself from its "counts": no list holds
// more entries.
inline constexpr int32_t kMaxListEntries = 65535;

// "counts" as a number of entries: not a number raises EConvertError, a
// negative one ERangeError; one above kMaxListEntries is capped with a
// ModelLog line naming `what`.
int32_t ReadListCount(const std::string& counts, std::string_view what);

class TXMLTYPESLOADFILES {
 public:
  // The cached document, loaded from the program folder by the first call
  // and never reloaded. Neither file there: nil, and every later call
  // answers the empty document kept since. A file that does not parse gives
  // the empty document (ModelLog names the file, the line and the reason);
  // the enciphered file's header error reaches the caller, the empty
  // document stays cached.
  static TXmlDocument* GetParamsDocument();
  // Drops the cached document (program end, tests).
  static void ReleaseParamsDocument();
};

class TXMLReadWriteClass {
 public:
  // The first direct child whose name equals `tag` and whose attribute
  // `attribute` (exact name) has the text `value`, both compared without
  // regard to case; nil when none.
  static TXmlNode* FindChildNode(const TXmlNode* node, std::string_view tag,
                                 std::string_view attribute, std::string_view value);
  // The first direct child whose name equals `tag` (without regard to case)
  // that has the attribute (exact name): the child and the attribute's text;
  // nil and empty when none.
  static void FindChildAttribute(const TXmlNode* node, std::string_view tag,
                                 std::string_view attribute, TXmlNode*& child, std::string& text);
  // The state-name tables (StateNames.h), each from the first section that
  // holds its selecting element; LoadStateTables runs the seven in this
  // order. A table whose section, selecting element or "states" list is
  // missing stays as it was. A "counts" or "value" that is not a number
  // raises EConvertError out of LoadStateTables: the tables before stay,
  // the one being read keeps what it read, the later ones are not read.
  // A negative "counts" raises ERangeError; one above kMaxListEntries is
  // capped with a ModelLog line.
  static void LoadLoopStates();
  static void LoadDeviceStates();
  static void LoadDoorModes();
  static void LoadPartitionStates();
  static void LoadReaderStates();
  static void LoadOutputStates();
  static void LoadCameraStates();
  static void LoadStateTables();
  // No registration to check or repair here: the document reader is built in.
  static bool CheckMSXML() { return true; }
  static bool RepairMSXMLRegistration() { return true; }
};

}  // namespace kes::model
