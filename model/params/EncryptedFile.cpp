// The reader and writer of enciphered description files, and XMLToText.
#include "model/params/EncryptedFile.h"

#include <cerrno>

#include "model/params/RC5.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/XmlDom.h"
#include "xmlrpc/RpcLog.h"

namespace kes::model {

using platform::EOSError;
using platform::Exception;
using platform::TRegistry;
using platform::TXmlDocument;

// Turns enciphered description files into plain text and back, and pulls the lines out of a
// formatted text's XML. Reading loads the whole file, compares its start with the fixed header and
// deciphers the rest under the phrase in force, which is looked up anew for each file. Writing
// takes its phrase from the caller and leaves the header plain, so the file kind is settled before
// a phrase is needed.
std::string DescriptionPassphrase() {
  try {
    TRegistry registry;
    if (registry.OpenKeyReadOnly(rpc::kCoreRegistryKey) &&
        registry.ValueExists(kPassphraseValueName)) {
      std::string value = registry.ReadString(kPassphraseValueName);
      // An empty value must fall through: the RC5 routines treat an empty phrase as "leave the
      // bytes as they are".
      if (!value.empty()) return value;
    }
  } catch (const std::exception&) {
    // A value of the wrong kind is no pass phrase: the built-in one holds.
  }
  return std::string(kDescriptionPassphrase);
}

std::string ReadEncryptedFile(const std::string& fileName) {
  std::string bytes;
  const int error = platform::ReadPlainFile(fileName, bytes, kMaxEncryptedFileBytes);
  if (error != 0) throw EOSError("Cannot open file \"" + fileName + "\"", error);
  const std::string_view content(bytes);
  // substr clamps, so a file shorter than the header, even an empty one, fails the comparison
  // instead of reading past the end.
  const std::string_view header = content.substr(0, kEncryptedFileHeader.size());
  if (header != kEncryptedFileHeader)
    throw Exception(std::string("Неизвестный тип файла: "_w) + std::string(header));
  const std::string_view body = content.substr(header.size());
  std::string plain;
  RC5DecryptStreamTo(plain, body, DescriptionPassphrase(), body.size());
  return plain;
}

std::string MakeEncryptedFileText(std::string_view plain, std::string_view passphrase) {
  std::string out(kEncryptedFileHeader);
  out += plain;
  // Blocks are counted from the end of the header, as the reader does once it has cut the header
  // off.
  std::size_t position = kEncryptedFileHeader.size();
  RC5EncryptStream(out, position, passphrase, plain.size());
  return out;
}

std::string TConvertTextAndXML::XMLToText(std::string_view xml) {
  TXmlDocument document;
  if (!document.LoadXML(xml)) return {};
  std::string text;
  for (const auto* element : document.GetElementsByTagName("FullText")) {
    for (const auto& child : element->ChildNodes()) {
      const std::string* line = child->GetAttribute("Text");
      // Only a missing attribute is skipped; an empty one still gives a blank line.
      if (!line) continue;
      text += *line;
      text += "\r\n";
    }
  }
  return text;
}

}  // namespace kes::model
