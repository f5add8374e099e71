// TDeviceConf::LoadDeviceDescription: the device description into the
// configuration. Everything is read into scratch objects first and moved in
// only once the whole description was read, so a broken description leaves
// the configuration as it was.
#include <limits>

#include "CoreComp/rssess.h"
#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "devconf/Sinks.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::devconf {

namespace {

// The description file starts with exactly
// <?xml version="1.0" encoding="windows-1251"?> and a line break, which the
// reader does not take.
constexpr std::size_t kDescriptionHeaderChars = 45;
// The largest block one read may fetch (bytes); 0 or absent means 1.
constexpr int32_t kMinBlockBytes = 1;

std::string VersionPath(uint8_t deviceType, uint16_t version) {
  return FormatChecked("/%s/%s/%s", {"Приборы"_w, FormatChecked("Прибор_%d"_w, {deviceType}),
                                     FormatChecked("Версия_%d"_w, {version})});
}

}  // namespace

bool TDeviceConf::LoadDeviceDescription(const std::string& fileName, uint8_t deviceType,
                                        uint16_t version, uint16_t lowestVersion, bool ask) {
  if (version == 0) throw platform::Exception(std::string("Некорректная версия прибора (0)"_w));
  if (!platform::FileExists(fileName))
    throw platform::Exception(FormatChecked("Файл не найден: %s"_w, {fileName}));

  std::unique_ptr<TElementNameList> names;
  if (deviceType == 9) names = BuildElementNameList();

  if (ParameterNameCache() == nullptr) {
    auto cache = std::make_unique<TDeviceParameterList>();
    cache->LoadParameterNames(fileName);
    SetParameterNameCache(std::move(cache));
  }

  std::string text = ReadDescriptionText(fileName);
  text.erase(0, std::min(text.size(), kDescriptionHeaderChars));
  TDescriptionXML doc;
  if (!doc.Parse(text)) throw platform::Exception(LangText("UCN_68"));

  const TSimpleXMLNode* versionNode = nullptr;
  int32_t taken = version;
  for (; taken >= lowestVersion; --taken) {
    versionNode = doc.Find(VersionPath(deviceType, static_cast<uint16_t>(taken)));
    if (versionNode != nullptr) break;
  }
  if (versionNode == nullptr)
    throw platform::Exception(FormatChecked(
        LangText("UCN_70"),
        {lines::DeviceTypeName(deviceType), version, DeviceVersion(), lowestVersion}));

  if (ask && taken < version) {
    bool lastOfSiblings = versionNode->parent != nullptr &&
                          versionNode->index + 1 == versionNode->parent->children.size();
    if (lowestVersion != 0 || (lastOfSiblings && address_ != 0))
      // No one to ask here: the lower version is taken, and said so.
      ShowMessage(LangText("UCN_71") + " " + LangText("UCN_72") + " (" + std::to_string(version) +
                  " -> " + std::to_string(taken) + ")");
  }

  auto attribute = [&](std::string_view name) { return doc.Attribute(*versionNode, name); };
  int32_t length = platform::StrToInt(attribute("ДлинаКонфигурации"_w));
  // The image holds length + 1 bytes, and its size is a 32-bit count.
  if (length < 0 || length == std::numeric_limits<int32_t>::max())
    throw platform::ERangeError("Range check error");
  TEEPROM reserved(length + 1);
  std::string reservedText = attribute("РезервированнаяПамять"_w);
  if (TDescriptionXML::HasAttribute(*versionNode, "РезервированнаяПамять"_w))
    reserved.SetReservedRanges(reservedText);

  TDescriptionCounts counts;
  counts.loops = StrToIntOrZero(attribute("КоличествоШС"_w));
  counts.relays = StrToIntOrZero(attribute("КоличествоРеле"_w));
  counts.bytesPerBlock = StrToIntOrZero(attribute("КоличествоБлочныхБайт"_w));
  if (counts.bytesPerBlock == 0) counts.bytesPerBlock = kMinBlockBytes;
  counts.blockTestAddress = StrToIntOrZero(attribute("АдресТестаБлочногоЧтения"_w));

  auto tabs = std::make_unique<TTabs>(this);
  std::vector<const TSimpleXMLNode*> tabNodes = ChildElements(*versionNode, "Вкладка"_w);
  tabs->SetCount(static_cast<int32_t>(tabNodes.size()));
  const std::string yes(std::string_view("Да"_w));
  for (int32_t n = 0; n < tabs->Count(); ++n) {
    const TSimpleXMLNode& node = *tabNodes[n];
    TTab& tab = tabs->Item(n);
    tab.text = doc.Attribute(node, "Текст"_w);
    tab.isStatic = doc.Attribute(node, "Статическая"_w) == yes;
    tab.toolbar = doc.Attribute(node, "ПанельИнструментов"_w) != "Нет"_w;
    tab.exportToWord = doc.Attribute(node, "ExportToWord") == yes;
    tab.firstSelectedComponent = doc.Attribute(node, "FirstSelectedComponent");
    int32_t children = 0;
    for (const auto& child : node.children) children += child->element ? 1 : 0;
    tab.Components().SetCount(children);
    ReadComponents(doc, node, tab.Components(), &tab.Components());
  }

  // Everything was read: now the configuration changes.
  CreateImage(length);
  for (int32_t a = 0; a <= length; ++a) image_->SetReserved(a, reserved.IsReserved(a));
  configLength_ = length;
  descriptionCounts_ = counts;
  tabs_ = std::move(tabs);
  if (names) elementNames_ = std::move(names);
  return true;
}

}  // namespace kes::devconf
