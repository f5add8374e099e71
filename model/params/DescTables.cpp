/*
 * Builds the tables that give names, colours and other attributes to state, event, type and video
 * system codes, from sections of the parameter document. The constructors ask Sections for the
 * elements with their tag, size their records to the child count and fill the record at each
 * child's position through a TAttributeReader. Lookups by code stop at the first match.
 * CreateObjects builds the process-wide tables in a fixed order and FreeObjects drops them; a
 * table built without a document stays empty until it is freed and built again.
 */
#include "model/params/DescTables.h"

#include "model/params/ParamsDocument.h"
#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::model {

using platform::SameText;
using platform::TXmlNode;
using platform::UpperCase;

namespace {

// A child that is not an element, or has another name, is skipped by the loaders that ask here but
// still takes up a slot, so a record's index equals its child's position.
bool IsRecord(const TXmlNode& node, std::string_view element) {
  return node.Kind() == TXmlNode::ntElement && SameText(node.NodeName(), element);
}

// Reads the attributes of one record element in the order the caller asks
// for them. In the stopping form the first attribute that is absent ends
// the element's reading: the later ones are not read even when present.
class TAttributeReader {
 public:
  TAttributeReader(const TXmlNode& node, bool stopAtMissing)
      : node_(node), stopAtMissing_(stopAtMissing) {}

  // Like Name, Text and Color below, answers whether the attribute was there; when it was not, out
  // keeps the value it had.
  bool Int(std::string_view name, int32_t& out) {
    const std::string* text = Take(name);
    if (text) out = platform::StrToInt(*text);  // EConvertError leaves the loader
    return text != nullptr;
  }
  // Names are stored upper-cased, so an exact comparison with them needs upper-cased text too.
  bool Name(std::string_view name, std::string& out) {
    const std::string* text = Take(name);
    if (text) out = UpperCase(*text);
    return text != nullptr;
  }
  bool Text(std::string_view name, std::string& out) {
    const std::string* text = Take(name);
    if (text) out = *text;
    return text != nullptr;
  }
  bool Color(std::string_view name, TColor& out) {
    const std::string* text = Take(name);
    if (text) out = TXML_CLASS::ColorFromText(*text);
    return text != nullptr;
  }
  // Absent counts as no: only "yes", in any letter case, gives 1.
  uint8_t Flag(std::string_view name) {
    const std::string* text = Take(name);
    return text && SameText(*text, "yes") ? 1 : 0;
  }

 private:
  const std::string* Take(std::string_view name) {
    // Once stopped, the reader stays stopped for this element: if number, name and color are asked
    // for in turn and name is absent, number is read and color is not.
    if (stopped_) return nullptr;
    const std::string* text = node_.GetAttribute(name);
    if (!text && stopAtMissing_) stopped_ = true;
    return text;
  }
  const TXmlNode& node_;
  bool stopAtMissing_;
  bool stopped_ = false;
};

// Resizing keeps the records already there and adds blank ones, so repeated calls for the children
// of one section change nothing after the first; a later section of another length shortens or
// extends the table.
template <class Record>
void SizeTo(std::vector<Record>& records, int32_t& count, const TXmlNode& section) {
  records.resize(section.ChildCount());
  count = static_cast<int32_t>(records.size());
}

// The pointer goes into the vector and lasts only until that is resized; the callers copy the
// record or test for null at once. With duplicates the lowest index wins.
template <class Record, class Pred>
const Record* FindFirst(const std::vector<Record>& records, Pred pred) {
  for (const auto& r : records)
    if (pred(r)) return &r;
  return nullptr;
}

}  // namespace

// Takes up to three dotted numbers, lowest byte first: "255.128.0" gives 255 + 128 * 256 + 0 =
// 33023. Missing parts count as 0, so "1.2." gives 1 + 2 * 256 = 513. Text without a dot gives 0,
// while empty text, a fourth part or a part outside 0..255 gives kNoColor.
TColor TXML_CLASS::ColorFromText(std::string_view text) {
  if (text.empty()) return kNoColor;
  if (text.find('.') == std::string_view::npos) return 0;
  int32_t parts[3] = {0, 0, 0};
  int given = 0;
  while (!text.empty()) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    int32_t value = 0;
    if (given == 3 || !platform::TryStrToInt(part, value) || value < 0 || value > 255)
      return kNoColor;
    parts[given++] = value;
  }
  return parts[0] | parts[1] << 8 | parts[2] << 16;
}

std::vector<TXmlNode*> TXML_CLASS::Sections() const {
  const platform::TXmlDocument* doc = TXMLTYPESLOADFILES::GetParamsDocument();
  // With no document the list is empty, so the constructors run through and leave an empty table
  // instead of failing.
  if (!doc) return {};
  return doc->GetElementsByTagName(sectionTag_);
}

// --- State descriptions -------------------------------------------------------

TStatusRzd DefaultStatusRzd() {
  TStatusRzd r;
  r.state = 6;
  r.tree = 6;
  return r;
}

TXML_CLASS_OBJ::TXML_CLASS_OBJ(std::string tag) : TXML_CLASS(std::move(tag)) {
  for (const TXmlNode* section : Sections()) {
    if (!section->HasChildNodes()) continue;
    SizeTo(records_, count_, *section);
    for (std::size_t i = 0; i < section->ChildCount(); ++i) {
      // Cleared first, since with several sections the slot may hold a record of an earlier one.
      TStatusRzd& r = records_[i] = {};
      const TXmlNode& child = *section->Child(i);
      if (!IsRecord(child, "state")) continue;
      r.pultpriority = -1;
      // Not the stopping form: each attribute is read on its own, so a missing one costs just that
      // field.
      TAttributeReader read(child, false);
      read.Int("number", r.number);
      read.Name("name", r.name);
      read.Color("color", r.colour);
      read.Int("state", r.state);
      read.Int("tree", r.tree);
      read.Int("priority", r.priority);
      read.Int("event", r.event);
      read.Text("type", r.type);
      read.Int("pultpriority", r.pultpriority);
    }
  }
}

TStatusRzd TXML_CLASS_OBJ::GetStatus(int32_t code) const {
  const TStatusRzd* r = FindFirst(records_, [code](const auto& s) { return s.number == code; });
  // An unlisted code gives state 6 and tree 6, whereas an index outside the table in
  // GetStatusByIndex gives a blank record.
  return r ? *r : DefaultStatusRzd();
}

int32_t TXML_CLASS_OBJ::IndexOfStatus(int32_t code) const {
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (records_[i].number == code) return static_cast<int32_t>(i);
  return -1;
}

TStatusRzd TXML_CLASS_OBJ::GetStatusByIndex(int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= records_.size()) return {};
  return records_[static_cast<std::size_t>(index)];
}

namespace {

// Fields 1..8 of a loop state or an element long state, in the order the
// loaders read them; true when every one was present.
bool ReadShs(TAttributeReader& read, TStatusShs& r) {
  return read.Int("number", r.number) && read.Name("name", r.name) && read.Int("state", r.state) &&
         read.Color("color", r.colour) && read.Int("tree", r.tree) &&
         read.Int("priority", r.priority) && read.Int("event", r.event) &&
         read.Text("type", r.type);
}

}  // namespace

TXMLSStatus_SHS::TXMLSStatus_SHS() : TXML_CLASS("status_shleifs") {
  for (const TXmlNode* section : Sections()) {
    for (std::size_t i = 0; i < section->ChildCount(); ++i) {
      const TXmlNode& child = *section->Child(i);
      if (!IsRecord(child, "state")) continue;
      // Sized only once a record is found, so a section without one keeps the table of an earlier
      // section.
      SizeTo(records_, count_, *section);
      TAttributeReader read(child, true);
      ReadShs(read, records_[i]);
    }
  }
}

bool TXMLSStatus_SHS::StateExists(int32_t code) const {
  return FindFirst(records_, [code](const auto& s) { return s.number == code; }) != nullptr;
}

namespace {

// The comparison is exact, letter case included; a name outside the list gives -1, and its group
// is still kept.
int32_t GroupKind(const std::string& name) {
  static constexpr struct {
    std::string_view Name;
    int32_t Kind;
  } kGroups[] = {{"status_devices", 4},   {"status_readers", 8}, {"status_outkeys", 9},
                 {"status_camerases", 5}, {"status_doors", 12},  {"status_shleifs", 3}};
  for (const auto& g : kGroups)
    if (name == g.Name) return g.Kind;
  return -1;
}

}  // namespace

TXMLSStatus_Elm::TXMLSStatus_Elm() : TXML_CLASS("status_items") {
  for (const TXmlNode* section : Sections()) {
    if (!section->HasChildNodes()) continue;
    for (const auto& group : section->ChildNodes()) {
      if (!group->HasChildNodes()) continue;
      auto items = std::make_unique<TElementItems>();
      items->states_.resize(group->ChildCount());
      items->SetKind(GroupKind(group->NodeName()));
      for (std::size_t j = 0; j < group->ChildCount(); ++j) {
        const TXmlNode& child = *group->Child(j);
        if (!IsRecord(child, "state")) continue;
        TAttributeReader read(child, true);
        TStatusElm& r = items->states_[j];
        // longstatus comes ninth and is read only when the eight attributes before it were
        // present.
        if (ReadShs(read, r)) read.Text("longstatus", r.longstatus);
      }
      groups_.push_back(std::move(items));
    }
    // groups_ grows over all sections, so this is the total so far, unlike the record tables,
    // which are sized to one section.
    count_ = static_cast<int32_t>(groups_.size());
  }
}

// --- Event catalogue and categories -------------------------------------------

TXML_CLASS_EVENTS::TXML_CLASS_EVENTS() : TXML_CLASS("rs_event") {
  for (const TXmlNode* section : Sections()) {
    for (std::size_t i = 0; i < section->ChildCount(); ++i) {
      const TXmlNode& child = *section->Child(i);
      if (!IsRecord(child, "event")) continue;
      SizeTo(records_, count_, *section);
      TRSEvents& r = records_[i];
      TAttributeReader read(child, true);
      // With number 5 and a name but no color, the record gets 5 and the name; type and category
      // are not read.
      read.Int("number", r.number) && read.Name("name", r.name) && read.Color("color", r.colour) &&
          read.Text("type", r.type) && read.Text("category", r.category);
    }
  }
}

TRSEvents TXML_CLASS_EVENTS::GetEvent(int32_t code) const {
  const TRSEvents* r = FindFirst(records_, [code](const auto& e) { return e.number == code; });
  return r ? *r : TRSEvents{};
}

TXML_CLASS_EVENT_CATEGORY::TXML_CLASS_EVENT_CATEGORY() : TXML_CLASS("event_category") {
  const auto sections = Sections();
  // Just the first section counts here, and its children are read without a check of their element
  // name.
  if (sections.empty() || !sections.front()->HasChildNodes()) return;
  const TXmlNode& section = *sections.front();
  SizeTo(records_, count_, section);
  for (std::size_t i = 0; i < section.ChildCount(); ++i) {
    TAttributeReader read(*section.Child(i), false);
    read.Int("number", records_[i].number);
    read.Text("type", records_[i].type);
  }
}

// --- Loop types, element event sets, video systems ----------------------------

TRSTypes DefaultRSTypes() {
  TRSTypes t;
  // GetType answers this record for an unlisted code: code -1, with arm and disarm on though no
  // record says so.
  t.code = -1;
  t.arm = 1;
  t.disarm = 1;
  return t;
}

TXML_CLASS_ELM_TYPE::TXML_CLASS_ELM_TYPE(std::string tag) : TXML_CLASS(std::move(tag)) {
  for (const TXmlNode* section : Sections()) {
    if (!section->HasChildNodes()) continue;
    // Unlike SizeTo, assign also wipes the records of an earlier section.
    records_.assign(section->ChildCount(), TRSTypes{});
    count_ = static_cast<int32_t>(records_.size());
    for (std::size_t i = 0; i < section->ChildCount(); ++i) {
      const TXmlNode& child = *section->Child(i);
      if (!IsRecord(child, "type")) continue;
      TRSTypes& r = records_[i];
      TAttributeReader read(child, false);
      // Without a value or a name the flags are not read; if only the name is missing, the code is
      // already stored and GetType can still find it.
      if (!read.Int("value", r.code) || !read.Name("name", r.name)) continue;
      r.arm = read.Flag("arm");
      r.disarm = read.Flag("disarm");
      r.onfireguard = read.Flag("onfireguard");
      r.offfireguard = read.Flag("offfireguard");
      r.launch = read.Flag("launch");
      r.fault = read.Flag("fault");
      r.faultalarm = read.Flag("faultalarm");
    }
  }
}

TRSTypes TXML_CLASS_ELM_TYPE::GetType(int32_t code) const {
  const TRSTypes* r = FindFirst(records_, [code](const auto& t) { return t.code == code; });
  return r ? *r : DefaultRSTypes();
}

TXML_CLASS_ELM_EVENTS::TXML_CLASS_ELM_EVENTS(std::string tag) : TXML_CLASS(std::move(tag)) {
  for (const TXmlNode* section : Sections()) {
    if (!section->HasChildNodes()) continue;
    SizeTo(records_, count_, *section);
    for (std::size_t i = 0; i < section->ChildCount(); ++i) {
      const TXmlNode& child = *section->Child(i);
      if (!IsRecord(child, "event")) continue;
      TRSElementsEvents& r = records_[i];
      TAttributeReader read(child, true);
      read.Int("number", r.number) && read.Name("name", r.name) && read.Text("type", r.type);
    }
  }
}

bool TXML_CLASS_ELM_EVENTS::EventExists(int32_t code) const {
  return FindFirst(records_, [code](const auto& e) { return e.number == code; }) != nullptr;
}

TXMLVideoSys::TXMLVideoSys() : TXML_CLASS(UpperCase("videosystems")) {
  for (const TXmlNode* section : Sections()) {
    if (!section->HasChildNodes()) continue;
    SizeTo(records_, count_, *section);
    for (std::size_t i = 0; i < section->ChildCount(); ++i) {
      const TXmlNode& child = *section->Child(i);
      if (!IsRecord(child, "videosystem")) continue;
      TVideoSysRecord& r = records_[i];
      TAttributeReader read(child, true);
      read.Int("number", r.number) && read.Name("name", r.name) && read.Color("color", r.colour);
    }
  }
}

// --- The process-wide tables ---------------------------------------------------

std::unique_ptr<TXMLSStatus_SHS> XMLStatusSHS;
std::unique_ptr<TXMLSStatus_RZD> XMLStatusRZD;
std::unique_ptr<TXMLSStatus_Zone> XMLStatusZone;
std::unique_ptr<TXMLSStatus_Readers> XMLStatusReaders;
std::unique_ptr<TXMLSStatus_OutKey> XMLStatusOutKey;
std::unique_ptr<TXMLSStatus_Video> XMLStatusVideo;
std::unique_ptr<TXMLSStatus_Device> XMLStatusDevice;
std::unique_ptr<TXMLSStatus_GPRZD> XMLStatusGPRZD;
std::unique_ptr<TXML_CLASS_EVENTS> XMLEvents;
std::unique_ptr<TXMLSStatus_Elm> XMLStatusElm;
std::unique_ptr<TXML_CLASS_EVENTS_SHS> XMLEventsSHS;
std::unique_ptr<TXML_CLASS_EVENTS_DEV> XMLEventsDEV;
std::unique_ptr<TXML_CLASS_EVENTS_RZD> XMLEventsRZD;
std::unique_ptr<TXML_CLASS_EVENTS_GPRZD> XMLEventsGPRZD;
std::unique_ptr<TXML_CLASS_EVENTS_KEY> XMLEventsKEY;
std::unique_ptr<TXML_CLASS_EVENTS_VIDEO> XMLEventsVIDEO;
std::unique_ptr<TXML_CLASS_SHS_TYPE> XMLShsType;
std::unique_ptr<TXMLVideoSys> XMLVideoSys;
std::unique_ptr<TXML_CLASS_EVENTS_READERS> XMLEventsREADERS;
std::unique_ptr<TXMLSStatus_APoints> XMLStatusAPoints;
std::unique_ptr<TXML_CLASS_EVENT_CATEGORY> XMLEventCategory;

namespace {

template <class T>
void CreateIfEmpty(std::unique_ptr<T>& global) {
  // An existing table is kept, so a second CreateObjects builds only those still empty. When a
  // constructor raises, its pointer stays null.
  if (!global) global = std::make_unique<T>();
}

template <class... T>
void CreateInOrder(std::unique_ptr<T>&... globals) {
  (CreateIfEmpty(globals), ...);  // left to right: a throw leaves the rest empty
}

template <class... T>
void FreeInOrder(std::unique_ptr<T>&... globals) {
  (globals.reset(), ...);
}

}  // namespace

// One list serves both directions: a table named here is created and freed with the others in this
// order, while one that is only declared above would stay null.
#define KES_DESCRIPTION_GLOBALS                                                                 \
  XMLStatusSHS, XMLStatusRZD, XMLStatusZone, XMLStatusReaders, XMLStatusOutKey, XMLStatusVideo, \
      XMLStatusDevice, XMLStatusGPRZD, XMLEvents, XMLStatusElm, XMLEventsSHS, XMLEventsDEV,     \
      XMLEventsRZD, XMLEventsGPRZD, XMLEventsKEY, XMLEventsVIDEO, XMLShsType, XMLVideoSys,      \
      XMLEventsREADERS, XMLStatusAPoints, XMLEventCategory

void TCreateObjectXmlClass::CreateObjects() {
  CreateInOrder(KES_DESCRIPTION_GLOBALS);
}

void TCreateObjectXmlClass::FreeObjects() {
  // Resetting an empty pointer does nothing, so this also suits a creation that broke off halfway.
  FreeInOrder(KES_DESCRIPTION_GLOBALS);
}

#undef KES_DESCRIPTION_GLOBALS

}  // namespace kes::model
