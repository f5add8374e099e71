/*
 * Test-loads the data files in the program folder and drops the parsed result. The plain parameter
 * document is parsed as it is; enciphered files are deciphered first. Faults leave through Refuse,
 * which puts the file's path before the fault.
 */
#include "model/params/DataFiles.h"

#include "model/params/EncryptedFile.h"
#include "model/params/ParamsDocument.h"
#include "platform/Paths.h"
#include "platform/XmlDom.h"

namespace kes::model {

namespace {

[[noreturn]] void Refuse(const std::string& file, const std::string& fault) {
  throw EDataFileError(file + ": " + fault);
}

std::string ParseFault(const platform::TXmlDocument& document) {
  std::string fault = "not well-formed XML";
  if (document.ErrorLine() != 0) fault += " at line " + std::to_string(document.ErrorLine());
  if (!document.ParseError().empty()) fault += " (" + document.ParseError() + ")";
  return fault;
}

// An enciphered file whose text does not parse was truncated, damaged or
// enciphered under another pass phrase: from the outside these look alike.
void CheckEncipheredXml(const std::string& file) {
  std::string plain;
  try {
    plain = ReadEncryptedFile(file);
  } catch (const platform::Exception& e) {
    // Raised again as EDataFileError so that the message names the file.
    Refuse(file, e.Message());
  }
  platform::TXmlDocument document;
  if (!document.LoadXML(plain))
    Refuse(file, ParseFault(document) +
                     ", after deciphering: truncated, damaged or enciphered under another pass "
                     "phrase");
}

}  // namespace

void CheckProgramDataFiles() {
  const std::string plain = platform::ProgramFile(kPlainParamsFile);
  const std::string enciphered = platform::ProgramFile(kEncryptedParamsFile);
  if (platform::FileExists(plain)) {
    platform::TXmlDocument document;
    if (!document.Load(plain)) Refuse(plain, ParseFault(document));
  } else if (platform::FileExists(enciphered)) {
    // Tried only when the plain document is absent, so a damaged file beside a plain one does not
    // stop the start.
    CheckEncipheredXml(enciphered);
  }
  const std::string description = platform::ProgramFile(kDescriptionFile);
  if (platform::FileExists(description)) CheckEncipheredXml(description);
}

}  // namespace kes::model
