// "devicetype.xml" into device-type records; the state codes of a
// statistics record.
#include "devconf/TypeDevices.h"

#include <algorithm>

#include "platform/Paths.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::devconf {

using rpc::PRpcArray;
using rpc::PRpcStruct;
using rpc::TRpcCustomItem;
using rpc::TRpcFunction;
using rpc::TRpcStruct;

namespace {

// Null means the member is absent, which callers use to keep a default or skip the element. The
// pointer refers into the struct and is valid only while that struct lives.
const TRpcCustomItem* Member(const TRpcStruct& s, std::string_view name) {
  const int i = s.IndexOfName(name);
  return i < 0 ? nullptr : &s.GetItem(i);
}

// A present member is read as its kind demands (raising when it is another).
void ReadInteger(const TRpcStruct& s, std::string_view name, int32_t& field) {
  if (const TRpcCustomItem* m = Member(s, name)) field = m->GetAsInteger();
}

void ReadTypes(const TRpcStruct& s, std::string_view name, std::vector<int32_t>& field) {
  const TRpcCustomItem* m = Member(s, name);
  // An absent list leaves the field as it was, while a present one replaces it, even with an empty
  // list.
  if (!m) return;
  PRpcArray types = m->GetAsArray();
  const int count = types ? types->GetCount() : 0;
  // Sized in advance so that positions match the document: an element without "Type" stays as 0
  // instead of shifting the later ones.
  field.assign(count, 0);
  for (int k = 0; k < count; ++k) {
    PRpcStruct element = types->GetItem(k).GetAsStruct();
    if (element) ReadInteger(*element, "Type", field[k]);
  }
}

// Entries that are not structs or lack either member are skipped, as are other languages. When a
// language occurs twice the last entry wins, and a name that is not found stays empty.
void ReadNames(const rpc::TRpcArray& languages, std::string& rus, std::string& eng) {
  for (int i = 0; i < languages.GetCount(); ++i) {
    const TRpcCustomItem& entry = languages.GetItem(i);
    if (!entry.IsStruct() || !entry.GetAsStruct()) continue;
    const TRpcStruct& e = *entry.GetAsStruct();
    const TRpcCustomItem* language = Member(e, "TYPELANGUAGE");
    const TRpcCustomItem* name = Member(e, "NAMEDEVICE");
    if (!language || !name) continue;
    const std::string text = language->GetAsString();
    if (text == "RUS")
      rus = name->GetAsString();
    else if (text == "ENG")
      eng = name->GetAsString();
  }
}

}  // namespace

void TClassTypeDevices::LoadTypeDevices(const std::string& fileName, TaTypeDevices& table) {
  // Emptied before anything can fail, so no records of an earlier load survive an early return or
  // an exception.
  table.clear();
  std::string text;
  if (platform::ReadPlainFile(fileName, text, kMaxTypeDevicesFileBytes) != 0) return;
  // The file's lines are joined without a separator.
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  TRpcFunction document;
  document.ParseRequestXML(text);
  if (document.GetCount() < 1) return;
  const TRpcCustomItem& first = document.GetItem(0);
  if (!first.IsStruct() || !first.GetAsStruct()) return;
  const TRpcCustomItem* types = Member(*first.GetAsStruct(), "ARRAYTYPEDEVICES");
  // The kind is tested before the value is taken, so a wrong container only ends or skips the
  // work. Scalar members get no such test and raise when their kind is wrong.
  if (!types || !types->IsArray() || !types->GetAsArray()) return;
  const rpc::TRpcArray& list = *types->GetAsArray();
  for (int i = 0; i < list.GetCount(); ++i) {
    const TRpcCustomItem& element = list.GetItem(i);
    if (!element.IsStruct() || !element.GetAsStruct()) continue;
    const TRpcStruct& type = *element.GetAsStruct();
    const TRpcCustomItem* devType = Member(type, "DEVTYPE");
    const TRpcCustomItem* languages = Member(type, "TYPELANGUAGE");
    if (!devType || !languages || !languages->IsArray() || !languages->GetAsArray()) continue;
    const int32_t t = devType->GetAsInteger();
    // Declared inside the loop, so a type without a name does not inherit that of the type before
    // it.
    std::string rus, eng;
    ReadNames(*languages->GetAsArray(), rus, eng);
    const TRpcCustomItem* versions = Member(type, "ARRAYVERSIONS");
    // A type without a version list adds no record, even if its names were read.
    if (!versions || !versions->IsArray() || !versions->GetAsArray()) continue;
    const rpc::TRpcArray& versionList = *versions->GetAsArray();
    for (int k = 0; k < versionList.GetCount(); ++k) {
      const TRpcCustomItem& versionItem = versionList.GetItem(k);
      if (!versionItem.IsStruct() || !versionItem.GetAsStruct()) continue;
      const TRpcStruct& v = *versionItem.GetAsStruct();
      // Filled aside, so a member that raises leaves no half-read record.
      TTypeDevices record;
      record.DevType = t;
      record.NameRus = rus;
      record.NameEng = eng;
      ReadInteger(v, "VERSION", record.Version);
      ReadInteger(v, "COUNTSHL", record.CountShl);
      ReadInteger(v, "COUNTOUTKEY", record.CountOutKey);
      ReadInteger(v, "COUNTREADER", record.CountReader);
      ReadInteger(v, "COUNTZONE", record.CountZone);
      const TRpcCustomItem* configuration = Member(v, "CONFIGURATION");
      // Only an absent member gives "CONSTANT"; a present but empty one is kept empty.
      record.Configuration = configuration ? configuration->GetAsString() : "CONSTANT";
      ReadTypes(v, "CompatibleQuery", record.CompatibleQuery);
      ReadTypes(v, "CompatibleQueryOutKey", record.CompatibleQueryOutKey);
      // Reached only when every member has been read, so a version that raises adds nothing while
      // the records already in the table stay.
      table.push_back(std::move(record));
    }
  }
}

void StateRecordsToArray(const TStateRecord& record, std::vector<int32_t>& codes) {
  codes.assign(kStateEntries, 0);
  for (std::size_t i = 0; i < kStateEntries; ++i) {
    // The leading 1 skips the byte before the entries. Entry 1 has its code at 1 + 24 + 12 = 37,
    // and the last, entry 31, at 757 to 760, inside the 769-byte record.
    const std::size_t at = 1 + i * kStateEntryBytes + kStateCodeOffset;
    // Each byte is widened to unsigned before its shift, as a byte of 0x80 or more shifted by 24
    // would not fit a signed int. Four bytes of 0xFF give -1.
    codes[i] = static_cast<int32_t>(
        static_cast<uint32_t>(record[at]) | static_cast<uint32_t>(record[at + 1]) << 8 |
        static_cast<uint32_t>(record[at + 2]) << 16 | static_cast<uint32_t>(record[at + 3]) << 24);
  }
}

}  // namespace kes::devconf
