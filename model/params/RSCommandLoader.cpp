// The RS command catalogue read from the parameter document.
#include "model/params/RSCommandLoader.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "devconf/RsCommands.h"
#include "model/base/ModelLog.h"
#include "model/params/ParamsDocument.h"
#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::model {

using devconf::TCollectExData;
using devconf::TExData;
using devconf::TRSCmd;
using devconf::TVariantClass;
using platform::SameText;
using platform::StrToInt;

namespace {

// What the catalogue calls a variant collection, as its clients read it.
constexpr std::string_view kVariantsKind = "ВАРИАНТЫ ДАННЫХ ИЛИ КОНСТАНТЫ"_w;

bool IsElement(const TXmlNode& node, std::string_view name) {
  return node.Kind() == TXmlNode::ntElement && SameText(node.NodeName(), name);
}

// Grows a collection by the child count of the element whose children it
// takes, so its items stand in document order from the first new slot.
void GrowFor(script::TCoreCollection& collection, const TXmlNode& element) {
  collection.Grow(static_cast<int>(element.ChildCount()));
}

// A variant's one value byte: the low 8 bits of the number, as the
// catalogue's items carry single bytes.
devconf::TRsBytes LowByte(const std::string& value) {
  return {static_cast<uint8_t>(StrToInt(value) & 0xFF)};
}

enum class TVariantRules { Query, Command };

void ReadConstant(TVariantClass& variant, const TXmlNode& node) {
  if (const std::string* value = node.GetAttribute("value")) {
    variant.SetLengthValue(1);
    variant.SetValues(LowByte(*value));
  }
}

void ReadVariant(TVariantClass& variant, const TXmlNode& node, TVariantRules rules) {
  if (rules == TVariantRules::Query) {
    // An empty "length" is no number here: the conversion error says so.
    if (const std::string* length = node.GetAttribute("length"))
      variant.SetLengthValue(StrToInt(*length));
    return;
  }
  // In this order, so a "value" decides the length mode over "float".
  if (const std::string* floating = node.GetAttribute("float");
      floating && SameText(*floating, "yes"))
    variant.SetLengthMode(devconf::rsLengthVariable);
  if (const std::string* length = node.GetAttribute("length"); length && !length->empty())
    variant.SetLengthValue(StrToInt(*length));
  if (const std::string* list = node.GetAttribute("constant")) variant.SetLengthList(*list);
  if (const std::string* value = node.GetAttribute("value")) variant.SetValues(LowByte(*value));
}

// `where` names the command (and query) for the log.
void ReadDataBlock(TCollectExData& data, const TXmlNode& node, int32_t number, TVariantRules rules,
                   const std::string& where) {
  const std::string* type = node.GetAttribute("type");
  if (!type) {
    // Without a type the block's values cannot be told apart (variant or
    // constant), so the block is left out rather than guessed.
    ModelLog(where + ": \"data\" " + std::to_string(number) + " without \"type\" skipped");
    return;
  }
  TExData& block = *data.AddExData(number);
  if (const std::string* name = node.GetAttribute("name")) block.SetName(*name);
  if (const std::string* main = node.GetAttribute("main")) block.SetMain(SameText(*main, "yes"));
  block.SetTypeData(*type);
  const std::string_view valueElement = SameText(*type, "data") ? "variant" : "constant";
  if (!node.HasChildNodes()) return;
  devconf::TCollectVariantsData& variants = block.Variants();
  GrowFor(variants, node);
  variants.SetTypesCollect(kVariantsKind);
  for (std::size_t m = 0; m < node.ChildCount(); ++m) {
    const TXmlNode& child = *node.Child(m);
    if (!IsElement(child, valueElement)) continue;
    TVariantClass& variant = *variants.AddVariant(static_cast<int32_t>(m + 1), block.TypeData());
    if (const std::string* name = child.GetAttribute("name")) variant.SetName(*name);
    if (valueElement == "constant")
      ReadConstant(variant, child);
    else
      ReadVariant(variant, child, rules);
  }
}

void ReadQueries(TRSCmd& command, const TXmlNode& node, const std::string& where) {
  devconf::TCollectCmdInitiative& queries = *command.Queries();
  for (const auto& q : node.ChildNodes()) {
    if (!IsElement(*q, "query")) continue;
    const std::string* value = q->GetAttribute("value");
    if (!value) continue;
    devconf::TCmdInitiative& query = *queries.AddInitiative(StrToInt(*value));
    queries.SetTypesCollect("query");
    const std::string* name = q->GetAttribute("name");
    if (!name) continue;
    query.SetName(*name);
    if (!q->HasChildNodes()) continue;
    GrowFor(query.Data(), *q);
    query.Data().SetTypesCollect("data");
    const std::string queryWhere = where + " query " + std::to_string(query.Number());
    for (std::size_t k = 0; k < q->ChildCount(); ++k) {
      const TXmlNode& d = *q->Child(k);
      if (IsElement(d, "data"))
        ReadDataBlock(query.Data(), d, static_cast<int32_t>(k + 1), TVariantRules::Query,
                      queryWhere);
    }
  }
}

void ReadCommand(devconf::TCollectRSCmd& catalogue, const TXmlNode& node) {
  const std::string* number = node.GetAttribute("number");
  if (!number) return;
  TRSCmd& command = *catalogue.AddCommand(StrToInt(*number));
  if (const std::string* name = node.GetAttribute("name"))
    command.SetName(platform::UpperCase(*name));
  const std::string* type = node.GetAttribute("type");
  if (!type) return;
  command.SetTypeCommand(platform::UpperCase(*type));
  if (!node.HasChildNodes()) return;
  GrowFor(*command.DataCollect(), node);
  const std::string where = "RS command " + std::to_string(command.Number());
  const std::string& kind = command.TypeCommand();
  if (kind == devconf::kRsKindInitiative) {
    ReadQueries(command, node, where);
    return;
  }
  if (kind != "COMMAND" && kind != "ANSWER") return;
  TCollectExData& data = *command.ExData();
  for (std::size_t k = 0; k < node.ChildCount(); ++k) {
    const TXmlNode& d = *node.Child(k);
    if (!IsElement(d, "data")) continue;
    data.SetTypesCollect(devconf::kRsKindData);
    ReadDataBlock(data, d, static_cast<int32_t>(k + 1), TVariantRules::Command, where);
  }
}

}  // namespace

void TXMLCLASSLOADRSCOMMAND::LoadRSCommands() {
  const TXmlDocument* document = TXMLTYPESLOADFILES::GetParamsDocument();
  if (!document) return;
  const auto sections = document->GetElementsByTagName("command_rs");
  if (sections.empty() || !sections.front()->HasChildNodes()) return;
  const TXmlNode& section = *sections.front();
  devconf::TCollectRSCmd& catalogue = devconf::CreateRSCommandCatalogue();
  GrowFor(catalogue, section);
  catalogue.SetTypesCollect("commands");
  for (const auto& child : section.ChildNodes())
    if (IsElement(*child, "command")) ReadCommand(catalogue, *child);
}

}  // namespace kes::model
