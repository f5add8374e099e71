// The cached parameter document and the DOM walkers.
#include "model/params/ParamsDocument.h"

#include <memory>

#include "model/base/ModelLog.h"
#include "model/params/EncryptedFile.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::model {

using platform::Format;
using platform::ProgramFile;
using platform::SameText;

namespace {
// Loads the parameter document once, keeps it for every later caller, and searches the direct
// children of a node for the table readers. The cache is filled before a file is looked for, so a
// failed load is not tried again until ReleaseParamsDocument empties it. Callers get plain
// pointers into the cached document, which end with that release.
std::unique_ptr<TXmlDocument>& Cached() {
  static std::unique_ptr<TXmlDocument> document;
  return document;
}

void ReportFailure(const std::string& file, const TXmlDocument& document) {
  ModelLog(Format("%s %s: %s %lu: %s", std::string("Документ параметров"_w).c_str(), file.c_str(),
                  std::string("не загружен, строка"_w).c_str(), document.ErrorLine(),
                  document.ParseError().c_str()));
}
}  // namespace

int32_t ReadListCount(const std::string& counts, std::string_view what) {
  const int32_t count = platform::StrToInt(counts);
  // Must come before the cap test, where -1 <= 65535 would let a negative count through.
  if (count < 0) throw platform::ERangeError("Range check error");
  if (count <= kMaxListEntries) return count;
  ModelLog("\"counts\" " + counts + " of " + std::string(what) + " capped at " +
           std::to_string(kMaxListEntries));
  return kMaxListEntries;
}

TXmlDocument* TXMLTYPESLOADFILES::GetParamsDocument() {
  auto& cached = Cached();
  if (cached) return cached.get();
  cached = std::make_unique<TXmlDocument>();
  const std::string plain = ProgramFile(kPlainParamsFile);
  const std::string enciphered = ProgramFile(kEncryptedParamsFile);
  // Existence alone decides: a plain file that does not parse is reported and does not fall back
  // to the enciphered one.
  if (platform::FileExists(plain)) {
    if (!cached->Load(plain)) ReportFailure(plain, *cached);
    return cached.get();
  }
  if (platform::FileExists(enciphered)) {
    if (!cached->LoadXML(ReadEncryptedFile(enciphered))) ReportFailure(enciphered, *cached);
    return cached.get();
  }
  // Only the call that filled the cache gets nil; callers must cope with both nil and a document
  // without elements.
  return nullptr;
}

void TXMLTYPESLOADFILES::ReleaseParamsDocument() {
  Cached().reset();
}

TXmlNode* TXMLReadWriteClass::FindChildNode(const TXmlNode* node, std::string_view tag,
                                            std::string_view attribute, std::string_view value) {
  if (!node) return nullptr;
  for (const auto& child : node->ChildNodes()) {
    if (child->Kind() != TXmlNode::ntElement || !SameText(child->NodeName(), tag)) continue;
    const std::string* text = child->GetAttribute(attribute);
    // A child of the right name with another value, or without the attribute, does not end the
    // search.
    if (text && SameText(*text, value)) return child.get();
  }
  return nullptr;
}

void TXMLReadWriteClass::FindChildAttribute(const TXmlNode* node, std::string_view tag,
                                            std::string_view attribute, TXmlNode*& child,
                                            std::string& text) {
  // Both results are cleared before the node is tested, so a caller reusing its variables cannot
  // keep an earlier hit.
  child = nullptr;
  text.clear();
  if (!node) return;
  for (const auto& candidate : node->ChildNodes()) {
    if (candidate->Kind() != TXmlNode::ntElement || !SameText(candidate->NodeName(), tag)) continue;
    const std::string* value = candidate->GetAttribute(attribute);
    // A same-named child without the attribute is passed over. One with an empty attribute is a
    // hit, so success is told by the child and not by the text.
    if (!value) continue;
    child = candidate.get();
    text = *value;
    return;
  }
}

}  // namespace kes::model
