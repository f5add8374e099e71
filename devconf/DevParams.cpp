/*
 * Turns the XML elements of a device description into trees of tabs, components, parameter groups
 * and parameters, and holds the shared table of display names. Text comes in through the installed
 * reader, is parsed into nodes, and the Read... functions copy attributes into objects that the
 * owning lists have created beforehand. The order matters: a list is sized before it is filled,
 * the name cache is loaded before parameters look up their names, and a value list can be borrowed
 * only from a parameter that has already been read. The reader hook and the name cache are
 * process-wide state, reached through two accessor functions.
 */
#include "devconf/DevParams.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "devconf/kesent.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::devconf {

namespace {

// The description file holds every device type and its display names; a
// text beyond this is no description (bytes).
constexpr std::size_t kMaxDescriptionBytes = 64u << 20;

// The Item methods dereference right after this check, so it relies on RangeCheckError leaving by
// exception. The sign is tested before the cast, which would turn -1 into a huge unsigned number.
void CheckIndex(int32_t n, std::size_t count) {
  if (n < 0 || static_cast<std::size_t>(n) >= count) RangeCheckError();
}

// The owning lists' SetCount: new items from `make` at the end, or the last
// ones freed.
template <typename T, typename Make>
void ResizeOwned(std::vector<std::unique_ptr<T>>& items, int32_t n, Make make) {
  // A negative count must stop here, because the casts below would make it an enormous size. Items
  // that remain keep their address through a resize, since the vector moves only the owning
  // pointers; pointers to the freed tail items become invalid.
  if (n < 0) RangeCheckError();
  while (items.size() > static_cast<std::size_t>(n)) items.pop_back();
  while (items.size() < static_cast<std::size_t>(n)) items.push_back(make());
}

// A function-local static is built on first use, so the hook can be installed from other static
// initialisers whatever their order. An empty function means that the plain reader is in use.
TDescriptionTextReader& Reader() {
  static TDescriptionTextReader reader;
  return reader;
}

std::unique_ptr<TDeviceParameterList>& NameCache() {
  static std::unique_ptr<TDeviceParameterList> cache;
  return cache;
}

// The cast to unsigned char is required: toupper has undefined behaviour for negative char values,
// which bytes of non-ASCII text can have. The comparison goes byte by byte, so it suits ASCII
// words such as TRUE.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Real numbers of a description always use a comma, whatever the settings.
double DescriptionReal(std::string_view text) {
  return platform::StrToFloat(text, ',');
}

}  // namespace

void SetDescriptionTextReader(TDescriptionTextReader reader) {
  Reader() = std::move(reader);
}

std::string ReadDescriptionText(const std::string& fileName) {
  // An installed reader takes over completely: the size limit and the error texts below apply to
  // the plain reading only.
  if (Reader()) return Reader()(fileName);
  std::string bytes;
  int rc = platform::ReadPlainFile(fileName, bytes, kMaxDescriptionBytes);
  // A missing file gets the same message as in LoadParameterNames; other failures keep their
  // system error code in the exception.
  if (rc == ENOENT) throw platform::Exception(FormatChecked("Файл не найден: %s"_w, {fileName}));
  if (rc != 0) throw platform::EOSError("Cannot read " + fileName, rc);
  return bytes;
}

// --- Parameters ----------------------------------------------------------------

void TDeviceParameter::Assign(const TPersistent* source) {
  // A null or unrelated source makes the cast yield null and falls through to the base class.
  // Derived sources match too, but only the five fields of this class are copied, so an address or
  // a value list in the target stays as it was.
  if (const auto* other = dynamic_cast<const TDeviceParameter*>(source)) {
    number = other->number;
    name = other->name;
    englishName = other->englishName;
    hint = other->hint;
    englishHint = other->englishHint;
    return;
  }
  TPersistent::Assign(source);
}

TDeviceParameter& TDeviceParameterList::Item(int32_t n) const {
  CheckIndex(n, items_.size());
  return *items_[n];
}

// A linear search in which the first item wins if a number occurs twice. The result belongs to the
// list and is lost when the list is reloaded or shrunk.
TDeviceParameter* TDeviceParameterList::FindByNumber(int32_t number) const {
  for (const auto& item : items_)
    if (item->number == number) return item.get();
  return nullptr;
}

void TDeviceParameterList::SetCount(int32_t n) {
  ResizeOwned(items_, n, [&] { return std::make_unique<TDeviceParameter>(); });
}

void TDeviceParameterList::LoadParameterNames(const std::string& fileName) {
  // Checked before the reader is called, so a missing file gives this message whichever reader is
  // installed.
  if (!platform::FileExists(fileName))
    throw platform::Exception(FormatChecked("Файл не найден: %s"_w, {fileName}));
  std::string text = ReadDescriptionText(fileName);
  // The first line is the XML declaration, which the reader does not take.
  std::size_t eol = text.find('\n');
  // Erases up to and including the first line break. Text without a line break is erased entirely,
  // so the root element must not share a line with the declaration.
  text.erase(0, eol == std::string::npos ? text.size() : eol + 1);
  TDescriptionXML doc;
  if (!doc.Parse(text)) throw platform::Exception(LangText("UCN_62"));
  const std::string listName = std::string("Параметры"_w);
  const TSimpleXMLNode* list = doc.Find("/" + listName);
  if (list == nullptr) throw platform::Exception(FormatChecked(LangText("UCN_63"), {listName}));
  // Items are collected apart and moved into the list at the end; an exception on the way leaves
  // the old names in place.
  std::vector<std::unique_ptr<TDeviceParameter>> read;
  for (const TSimpleXMLNode* node : ChildElements(*list, "Параметр"_w)) {
    auto item = std::make_unique<TDeviceParameter>();
    item->number = StrToIntOrZero(doc.Attribute(*node, "Номер"_w));
    // A later element of the same name overwrites an earlier one, so the last name counts, whereas
    // hint lines from repeated elements add up.
    for (const TSimpleXMLNode* child : ChildElements(*node, "Название"_w))
      item->name = doc.Attribute(*child, "Текст"_w);
    for (const TSimpleXMLNode* child : ChildElements(*node, "АнглийскоеНазвание"_w))
      item->englishName = doc.Attribute(*child, "Текст"_w);
    // Hints lie one level deeper than names: each element inside the hint element is one line,
    // whatever its own tag, and its text is in an attribute. Non-element nodes between them are
    // skipped.
    auto hints = [&](std::string_view tag, std::vector<std::string>& lines) {
      for (const TSimpleXMLNode* child : ChildElements(*node, tag))
        for (const auto& line : child->children)
          if (line->element) lines.push_back(doc.Attribute(*line, "Текст"_w));
    };
    hints("Подсказка"_w, item->hint);
    hints("АнглийскаяПодсказка"_w, item->englishHint);
    read.push_back(std::move(item));
  }
  // Frees the previous items, so pointers obtained from FindByNumber or Item before this call must
  // not be used afterwards.
  items_ = std::move(read);
}

TDeviceParameterList* ParameterNameCache() {
  return NameCache().get();
}
// The cache takes ownership and the former list is destroyed, which invalidates pointers to it.
// Parameters are unaffected, because they hold copies of their names.
void SetParameterNameCache(std::unique_ptr<TDeviceParameterList> cache) {
  NameCache() = std::move(cache);
}
void ReleaseParameterNameCache() {
  NameCache().reset();
}

TDeviceParameterWithAddress& TDeviceParameterListWithAddress::Item(int32_t n) const {
  CheckIndex(n, items_.size());
  return *items_[n];
}

void TDeviceParameterListWithAddress::SetCount(int32_t n) {
  ResizeOwned(items_, n, [&] { return std::make_unique<TDeviceParameterWithAddress>(this); });
}

TDeviceParameterWithAddress* TDeviceParameterListWithAddress::FindByID(int32_t id) const {
  for (const auto& item : items_)
    if (item->id == id) return item.get();
  return nullptr;
}

// Walks from the list to its component, then to the configuration, and stops with nullptr where a
// link is absent. The image is looked up on each call, not stored.
TEEPROM* TDeviceParameterListWithAddress::Image() const {
  return owner_ && owner_->Conf() ? owner_->Conf()->EEPROM() : nullptr;
}

// --- Groups ----------------------------------------------------------------------

void TParameterGroup::SetParameterCount(int32_t n) {
  // The fields copies and startAddress must be set before this call, as they shape the new rows.
  // All earlier parameters are freed, even if n is unchanged: 3 rows with copies at 2 give 6 fresh
  // parameters.
  if (n < 0 || copies < 0) RangeCheckError();
  rows_.clear();
  rows_.resize(static_cast<std::size_t>(n));
  for (auto& row : rows_)
    for (int32_t c = 0; c < copies; ++c) {
      auto parameter = std::make_unique<TDeviceParameterWithAddress>(ownerList_, this);
      parameter->address = startAddress;
      row.push_back(std::move(parameter));
    }
}

// Unlike the Item methods, an index out of range is an ordinary answer here and gives nullptr
// instead of an error.
TDeviceParameterWithAddress* TParameterGroup::GetParameter(int32_t row, int32_t copy) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
  const auto& copiesOfRow = rows_[row];
  if (copy < 0 || static_cast<std::size_t>(copy) >= copiesOfRow.size()) return nullptr;
  return copiesOfRow[copy].get();
}

// Copies of a row are read from the same element and share its ID, so testing the first is enough.
// A group with zero copies has empty rows, hence the check before row[0].
TDeviceParameterWithAddress* TParameterGroup::FindByID(int32_t wanted) const {
  for (const auto& row : rows_)
    if (!row.empty() && row[0]->id == wanted) return row[0].get();
  return nullptr;
}

TParameterGroup& TParameterGroupList::Item(int32_t n) const {
  CheckIndex(n, items_.size());
  return *items_[n];
}

void TParameterGroupList::SetCount(int32_t n) {
  ResizeOwned(items_, n, [&] { return std::make_unique<TParameterGroup>(parameters_); });
}

// --- Components and tabs -----------------------------------------------------------

TParamComponent::TParamComponent(TParamComponentList* owner, TDeviceConf* conf)
    : ownerList_(owner),
      conf_(conf),
      parameters_(this),
      groups_(&parameters_),
      children_(conf, this) {}

// Copies the visible outline only. Parameters, groups, child components and the links to owner and
// configuration stay those of the target.
void TParamComponent::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TParamComponent*>(source)) {
    name = other->name;
    text = other->text;
    left = other->left;
    top = other->top;
    width = other->width;
    height = other->height;
    className = other->className;
    colCount = other->colCount;
    rowCount = other->rowCount;
    return;
  }
  TPersistent::Assign(source);
}

TParamComponent& TParamComponentList::Item(int32_t n) const {
  CheckIndex(n, items_.size());
  return *items_[n];
}

void TParamComponentList::SetCount(int32_t n) {
  // Each component's inner lists point back into the component itself, so it must stay at one
  // address; holding it by unique_ptr lets the vector grow without moving it.
  ResizeOwned(items_, n, [&] { return std::make_unique<TParamComponent>(this, conf_); });
}

namespace {

// Levels below the list itself that FindByName searches.
constexpr int kComponentSearchDepth = 4;

// The depth counts the given list as the first level: with 4 it checks the items, their children,
// grandchildren and great-grandchildren, and at depth 1 it no longer descends. A match deep inside
// the first item is found before the second item is looked at.
TParamComponent* FindInList(const TParamComponentList& list, std::string_view name, int depth) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    TParamComponent& item = list.Item(i);
    if (item.name == name) return &item;
    if (depth > 1)
      if (TParamComponent* found = FindInList(item.Components(), name, depth - 1)) return found;
  }
  return nullptr;
}

}  // namespace

TParamComponent* TParamComponentList::FindByName(std::string_view name) const {
  return FindInList(*this, name, kComponentSearchDepth);
}

TEEPROM* TParamComponentList::Image() const {
  return conf_ ? conf_->EEPROM() : nullptr;
}

TTab& TTabs::Item(int32_t n) const {
  CheckIndex(n, items_.size());
  return *items_[n];
}

void TTabs::SetCount(int32_t n) {
  // Each tab receives the configuration that owns the tabs and hands it to its component list,
  // from where SetCount passes it on to the components.
  ResizeOwned(items_, n, [&] { return std::make_unique<TTab>(this, owner_); });
}

// --- Reading the description's elements ----------------------------------------------

bool TDescriptionXML::HasAttribute(const TSimpleXMLNode& node, std::string_view name) {
  for (const auto& attribute : node.attributes)
    if (attribute.first == name) return true;
  return false;
}

// GetAttribute reads from the parser's current node, so that node is switched for the call and
// then put back, leaving path navigation where it was. The const_cast is needed only because
// current_ is a non-const pointer.
std::string TDescriptionXML::Attribute(const TSimpleXMLNode& node, std::string_view name) {
  TSimpleXMLNode* saved = current_;
  current_ = const_cast<TSimpleXMLNode*>(&node);
  std::string value = GetAttribute(name);
  current_ = saved;
  return value;
}

// The returned pointers refer to nodes owned by the parsed document and are valid only while that
// tree exists.
std::vector<const TSimpleXMLNode*> ChildElements(const TSimpleXMLNode& node,
                                                 std::string_view name) {
  std::vector<const TSimpleXMLNode*> found;
  for (const auto& child : node.children)
    if (child->element && child->name == name) found.push_back(child.get());
  return found;
}

namespace {

const TSimpleXMLNode* FirstChildElement(const TSimpleXMLNode& node) {
  for (const auto& child : node.children)
    if (child->element) return child.get();
  return nullptr;
}

// Fills the value list in one of three ways, tested in this order: copied from the first parameter
// of a named component, copied from a parameter with a given ID, or read from the child elements.
// The first two make copies, so the source must already have been read; a reference that finds
// nothing adds no values.
void ReadValueList(TDescriptionXML& doc, const TSimpleXMLNode& listNode,
                   TDeviceParameterWithAddress& parameter,
                   const TParamComponentList* tabComponents) {
  if (TDescriptionXML::HasAttribute(listNode, "КомпонентСоЗначениями"_w)) {
    if (parameter.group != nullptr || tabComponents == nullptr) return;
    TParamComponent* source =
        tabComponents->FindByName(doc.Attribute(listNode, "КомпонентСоЗначениями"_w));
    if (source != nullptr && source->Parameters().Count() > 0)
      parameter.valueList = source->Parameters().Item(0).valueList;
    return;
  }
  if (TDescriptionXML::HasAttribute(listNode, "СписокПараметра"_w)) {
    int32_t id = StrToIntOrZero(doc.Attribute(listNode, "СписокПараметра"_w));
    TDeviceParameterWithAddress* source =
        parameter.ownerList ? parameter.ownerList->FindByID(id) : nullptr;
    // The component's own parameters are searched before the group's, so on equal IDs the former
    // win. A group finds rows already read, as later rows do not have their ID yet.
    if (source == nullptr && parameter.group != nullptr) source = parameter.group->FindByID(id);
    // The parameter's own ID is set before its list is read, so a reference can lead back to
    // itself; such a reference is ignored.
    if (source != nullptr && source != &parameter) parameter.valueList = source->valueList;
    return;
  }
  for (const auto& child : listNode.children) {
    if (!child->element) continue;
    // The first element of another name ends the list, even if further values follow it; text
    // between elements does not.
    if (child->name != "Значение"_w) break;
    parameter.valueList.emplace_back(doc.Attribute(*child, "Текст"_w),
                                     StrToIntOrZero(doc.Attribute(*child, "Число"_w)));
  }
}

}  // namespace

void ReadParameterDefinition(TDescriptionXML& doc, const TSimpleXMLNode& node,
                             TDeviceParameterWithAddress& p,
                             const TParamComponentList* tabComponents) {
  auto has = [&](std::string_view name) { return TDescriptionXML::HasAttribute(node, name); };
  auto text = [&](std::string_view name) { return doc.Attribute(node, name); };
  // The default applies only if the attribute is absent. One that is present, even empty, goes to
  // StrToInt, unlike the fields read with StrToIntOrZero.
  auto integer = [&](std::string_view name, int32_t def) {
    return has(name) ? platform::StrToInt(text(name)) : def;
  };
  auto real = [&](std::string_view name, platform::TVariant def) {
    return has(name) ? platform::TVariant(DescriptionReal(text(name))) : def;
  };

  // In a group, SetParameterCount has put the start address here. It is cleared so that this
  // function yields the address written in the element; ReadGroup then computes the final address
  // of the copy.
  p.address = 0;
  p.address2 = 0;
  std::string number = text("Номер"_w);
  if (!number.empty()) {
    p.number = platform::StrToInt(number);
    // Without a cache, or without an entry for the number, the name and hint fields keep their
    // present values and reading goes on.
    if (TDeviceParameterList* names = ParameterNameCache())
      if (const TDeviceParameter* named = names->FindByNumber(p.number)) {
        int32_t keep = p.number;
        p.TDeviceParameter::Assign(named);
        p.number = keep;
      }
  }
  if (has("Адрес"_w)) {
    std::string address = text("Адрес"_w);
    std::string_view digits = address;
    // Drops a leading plus sign before conversion, so "+12" is read as 12.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    p.address += platform::StrToInt(digits);
  }
  p.id = StrToIntOrZero(text("ID"));
  p.address2 = StrToIntOrZero(text("Адрес2"_w));
  p.addForDisplay = StrToIntOrZero(text("ДобавитьДляОтображения"_w));
  p.startBit = integer("СтартовыйБит"_w, 0);
  p.endBit = integer("КонечныйБит"_w, 0);
  p.type = text("Тип"_w);
  p.multiplyForDisplay =
      has("УмножитьДляОтображения"_w) ? DescriptionReal(text("УмножитьДляОтображения"_w)) : 0;
  p.divideForDisplay = integer("ДелитьДляОтображения"_w, 0);
  p.digitsAfterDot = integer("CountDigitsAfterDot", 3);
  p.minValue = real("Min", platform::TVariant());
  p.maxValue = real("Max", platform::TVariant());
  p.increment = real("Increment", platform::TVariant(int32_t{1}));
  p.length = integer("Длина"_w, 1);
  p.inversion = text("Инверсия"_w) == "Да"_w;
  p.trueValue = integer("TrueInteger", -1);
  p.falseValue = integer("FalseInteger", -1);
  p.beforeGetValueListNameProc = text("BeforeGetValueListNameProc");
  p.onChange = text("OnChange");
  p.onBeforeGetValue = text("OnBeforeGetValue");
  p.fillComponent = text("FillComponent");
  p.text = text("Текст"_w);
  p.postfix = text("Postfix");

  // Cleared first, so reading a definition again does not append to the old values, and an
  // unresolved reference leaves the list empty.
  p.valueList.clear();
  // The value list is recognised only as the first child element; after any other element it is
  // not looked for.
  const TSimpleXMLNode* first = FirstChildElement(node);
  if (first != nullptr && first->name == "СписокЗначений"_w)
    ReadValueList(doc, *first, p, tabComponents);
}

namespace {

int32_t BevelOf(std::string_view text) {
  if (text == "bvLowered") return 1;
  if (text == "bvRaised") return 2;
  if (text == "bvSpace") return 3;
  return 0;
}

// The name may stand anywhere in the text, so "[fsBold]" gives 1. The table is tried in order and
// the first style found is returned.
int32_t FontStyleOf(std::string_view text) {
  static constexpr std::pair<std::string_view, int32_t> kStyles[] = {
      {"fsBold", 1}, {"fsItalic", 2}, {"fsUnderline", 4}, {"fsStrikeOut", 8}};
  for (const auto& [name, value] : kStyles)
    if (text.find(name) != std::string_view::npos) return value;
  return 0;
}

// Here the whole text must match; an empty or unknown value gives 0, no alignment.
int32_t AlignOf(std::string_view text) {
  static constexpr std::pair<std::string_view, int32_t> kAligns[] = {
      {"alClient", 5}, {"alTop", 1}, {"alBottom", 2}, {"alLeft", 3}, {"alRight", 4}};
  for (const auto& [name, value] : kAligns)
    if (text == name) return value;
  return 0;
}

// Copies of one group: each copy lies at its own address of a device memory,
// and no device memory has more than 64 Ki addresses. The bound keeps a
// corrupt count from making billions of parameters.
constexpr int32_t kMaxGroupCopies = 65536;

void ReadGroup(TDescriptionXML& doc, const TSimpleXMLNode& node, TParameterGroup& group) {
  group.id = StrToIntOrZero(doc.Attribute(node, "ID"));
  group.step = StrToIntOrZero(doc.Attribute(node, "Смещение"_w));
  group.copies = StrToIntOrZero(doc.Attribute(node, "Количество"_w));
  // Must come before SetParameterCount, which creates a parameter for each row and copy.
  if (group.copies < 0 || group.copies > kMaxGroupCopies) RangeCheckError();
  group.text = doc.Attribute(node, "Текст"_w);
  group.startAddress = StrToIntOrZero(doc.Attribute(node, "АдресНачала"_w));
  std::vector<const TSimpleXMLNode*> rows = ChildElements(node, "Параметр"_w);
  // The ID, copies and start address are already set at this point: the new parameters take their
  // number of copies and initial address from the group.
  group.SetParameterCount(static_cast<int32_t>(rows.size()));
  for (int32_t r = 0; r < group.RowCount(); ++r)
    for (int32_t c = 0; c < group.copies; ++c) {
      TDeviceParameterWithAddress& copy = *group.GetParameter(r, c);
      // The element is read afresh for each copy, so each has its own value list. The null
      // component list fits the rule that parameters in a group do not borrow values from
      // components.
      ReadParameterDefinition(doc, *rows[r], copy, nullptr);
      if (group.step != 1) {
        // With start address 100, own address 2 and step 16, the copy with index 3 lies at 100 + 2
        // + 48 = 150.
        copy.address = group.startAddress + copy.address + group.step * c;
      } else {
        // Step 1 means one element, not one byte, so the distance follows the type: with own
        // address 10, the copy with index 3 is at 16 for a word, at 22 for an integer and at 13
        // for a one-byte type.
        int32_t size = 1;
        if (copy.type == "real_BB" || copy.type == "word" || copy.type == "word_kdl130")
          size = 2;
        else if (copy.type == "integer")
          size = 4;
        copy.address = copy.address + c * size;
      }
    }
}

}  // namespace

void ReadComponentDefinition(TDescriptionXML& doc, const TSimpleXMLNode& node, TParamComponent& c,
                             const TParamComponentList* tabComponents) {
  auto has = [&](std::string_view name) { return TDescriptionXML::HasAttribute(node, name); };
  auto text = [&](std::string_view name) { return doc.Attribute(node, name); };
  auto integer = [&](std::string_view name) { return StrToIntOrZero(text(name)); };
  const std::string yes(std::string_view("Да"_w));

  c.className = text("Класс"_w);
  c.name = text("Name");
  c.text = text("Text");
  c.prefix = text("Prefix");
  c.mask = text("Mask");
  c.resourceName = text("ResourceName");
  // Absent means true, while a present value other than the expected word means false. Enabled
  // below follows the same pattern with its own word.
  c.title = !has("Title") || text("Title") == yes;
  c.colCount = integer("ColCount");
  c.rowCount = integer("RowCount");
  c.left = integer("Left");
  c.top = integer("Top");
  c.height = integer("Height");
  c.width = integer("Width");
  c.colWidth = integer("ColWidth");
  c.rowHeight = integer("RowHeight");
  c.colWidth0 = integer("ColWidth0");
  c.digitsAfterDot = integer("CountDigitsAfterDot");
  c.vertScrollRange = integer("VertScrollRange");
  c.maxValue = integer("MaxValue");
  c.minValue = integer("MinValue");
  // The attribute tells whether the component is horizontal, so only an explicit "Нет" makes it
  // vertical.
  c.vertical = text("Горизонтальная"_w) == "Нет"_w;
  c.wordWrap = text("WordWrap") == yes;
  c.bevelInner = BevelOf(text("BevelInner"));
  c.bevelOuter = BevelOf(text("BevelOuter"));
  c.borderStyle = text("BorderStyle") == "bsNone" ? 0 : 1;
  c.fontStyle = FontStyleOf(text("FontStyle"));
  c.onClick = text("OnClick");
  c.onEnabled = text("OnEnabled");
  c.afterChange = text("AfterChange");
  c.beforeChange = text("BeforeChange");
  c.afterKeyPress = text("AfterKeyPress");
  c.fillComponent = text("FillComponent");
  c.changeColsWidths = text("ChangeColsWidths");
  c.onChange = text("OnChange");
  c.onBeforeReadCheck = text("OnBeforeReadCheck");
  c.onDuplicateCheck = text("OnDuplicateCheck");
  c.onKeyReaded = text("OnKeyReaded");
  // These two flags accept any letter case, whereas ReadOnly and Enabled below need exactly TRUE.
  c.checked = EqualsNoCase(text("Checked"), "TRUE");
  c.passSelfDevAddr = EqualsNoCase(text("PassSelfDevAddr"), "TRUE");
  c.readOnly = text("ReadOnly") == "TRUE";
  c.enabled = !has("Enabled") || text("Enabled") == "TRUE";
  if (has("MaxKeyCodeLength")) c.maxKeyCodeLength = platform::StrToInt(text("MaxKeyCodeLength"));
  c.increment = has("Increment") ? DescriptionReal(text("Increment")) : 1;
  c.floatEditor = text("SpinEditType") == "seFloat";
  std::string alignment = text("Alignment");
  // A missing or unknown alignment gives 1, the same as the default of the field.
  c.alignment = alignment == "taCenter" ? 2 : alignment == "taLeftJustify" ? 0 : 1;
  c.align = AlignOf(text("Align"));

  std::vector<const TSimpleXMLNode*> parameters = ChildElements(node, "Параметр"_w);
  // Parameters are sized and read before the groups, so that group parameters can refer to the
  // value lists of this component's own parameters by ID.
  c.Parameters().SetCount(static_cast<int32_t>(parameters.size()));
  for (int32_t i = 0; i < c.Parameters().Count(); ++i)
    ReadParameterDefinition(doc, *parameters[i], c.Parameters().Item(i), tabComponents);
  std::vector<const TSimpleXMLNode*> groups = ChildElements(node, "ГруппаПараметров"_w);
  c.ParameterGroups().SetCount(static_cast<int32_t>(groups.size()));
  for (int32_t g = 0; g < c.ParameterGroups().Count(); ++g)
    ReadGroup(doc, *groups[g], c.ParameterGroups().Item(g));
}

// Components nest as the description nests them; the XML reader bounds the
// depth, so this recursion is bounded too.
void ReadComponents(TDescriptionXML& doc, const TSimpleXMLNode& parent, TParamComponentList& list,
                    const TParamComponentList* tabComponents) {
  std::vector<const TSimpleXMLNode*> elements = ChildElements(parent, "Компонент"_w);
  // The caller must size the list first; this loop creates no components. It stops at the shorter
  // of list and elements, so surplus list items keep their defaults.
  for (int32_t i = 0; i < list.Count() && static_cast<std::size_t>(i) < elements.size(); ++i) {
    TParamComponent& component = list.Item(i);
    ReadComponentDefinition(doc, *elements[i], component, tabComponents);
    component.SetConf(list.Conf());
    // Children are created after their parent has been read and before the recursion that fills
    // them. The same tabComponents list is passed down at each level, so a nested component can
    // refer to one elsewhere in the tab that was read earlier.
    component.Components().SetCount(
        static_cast<int32_t>(ChildElements(*elements[i], "Компонент"_w).size()));
    ReadComponents(doc, *elements[i], component.Components(), tabComponents);
  }
}

}  // namespace kes::devconf
