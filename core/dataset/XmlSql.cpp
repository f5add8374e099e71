/*
 * Turns the scanner's callbacks for one XML document into fields and records of a table. The last
 * tag, its attributes and the current section are kept between callbacks, and the text or CDATA
 * that follows is interpreted by them: in the schema it defines a field, in a record it sets a
 * value. A record's start tag appends a row and its end tag posts it.
 */
#include "core/dataset/XmlSql.h"

#include "platform/Base64.h"
#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::core {

using namespace kes::platform;

TXmlSql::TXmlSql()
    : scanner_(kMaxXmlDepth,
               TXmlScanOptions{.OtherEncodingsAsWindows1251 = true, .PassOverDoctype = true}) {}

TXmlSql::~TXmlSql() = default;

void TXmlSql::LoadFromString(std::string_view text, TKMemTable* dataSet) {
  if (!dataSet) return;
  table_ = dataSet;
  // Only a call with a table gets this far, so an empty document without a table passes silently.
  if (text.empty()) throw ERangeError("Range check error");
  lastTag_.clear();
  lastAttributes_.clear();
  scanner_.Scan(text, *this);
}

// A missing attribute and an empty one both give an empty string, so callers cannot tell them
// apart.
std::string TXmlSql::Attribute(std::string_view name) const {
  for (const auto& [n, v] : lastAttributes_)
    if (n == name) return v;
  return {};
}

void TXmlSql::OnAttributes(std::string_view tag, const TXmlAttributes& attributes) {
  lastTag_ = std::string(tag);
  lastAttributes_ = attributes;
}

void TXmlSql::OnStartTag(std::string_view name) {
  if (name != "schema" && name != "record") return;
  section_ = std::string(name);
  if (name == "record") {
    // The first record lays the table out from the fields defined so far.
    table_->Open();
    table_->Append();
  }
}

void TXmlSql::OnEndTag(std::string_view name) {
  // An end tag has no attributes: the white space after "</field>" sets
  // nothing.
  lastTag_ = std::string(name);
  lastAttributes_.clear();
  if (name == "record") table_->Post();
}

// Nothing to do here: a schema field is completed by the text after its tag, using the attributes
// OnAttributes kept.
void TXmlSql::OnEmptyTag(std::string_view /*name*/) {}

void TXmlSql::DefineField() {
  std::string name = Attribute("name");
  int32_t type = StrToInt(Attribute("type"));
  int32_t size = StrToInt(Attribute("size"));
  // Codes the type byte cannot hold are refused as the table refuses any
  // code without storage.
  if (type < 0 || type > 255)
    throw EDatabaseError("TKMemTable.CalcFieldOffset.GetTypeSize(" + table_->Name() +
                         "): " + std::string("Неподдерживаемый тип поля "_w) + IntToStr(type));
  table_->FieldDefs().Add(name, static_cast<TFieldType>(type), size);
  table_->CreateField(name, static_cast<TFieldType>(type), size);
}

void TXmlSql::OnContent(std::string_view text) {
  if (lastTag_ != "field") return;
  if (section_ == "schema") return DefineField();
  if (section_ != "record" || lastAttributes_.empty()) return;
  TField& f = table_->FieldByName(Attribute("name"));
  if (text == "Null")
    f.Clear();
  else
    f.SetAsString(text);
}

void TXmlSql::OnCData(std::string_view text) {
  if (lastTag_ != "field" || section_ != "record" || lastAttributes_.empty()) return;
  std::string name = Attribute("name");
  bool base64 = StrToBool(Attribute("base64"));
  TField* f = table_->FindField(name);
  // CDATA for a field the table lacks is dropped without an error.
  if (!f) return;
  if (!base64) return f->SetAsString(text);
  std::string bytes = DecodeBase64(text);
  // Decoded bytes go into a blob through a stream, and into other fields as a string. Only the
  // blob path refuses an empty result.
  if (!f->IsBlob()) return f->SetAsString(bytes);
  if (bytes.empty()) throw ERangeError("Range check error");
  auto stream = table_->CreateBlobStream(*f, bmWrite);
  stream->WriteAll(bytes);
}

}  // namespace kes::core
