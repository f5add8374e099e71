// Builders of the documents of a configuration base for tests: a table
// document (schema, then one record per row) and the methodCall that
// carries table documents as base64 items.
//
//   TTableDoc doc;
//   doc.Column("ID", ftInteger).Column("Name", ftString, 255);
//   doc.Row({{"ID", "3"}, {"Name", "Вход"_w}});
//   const std::string base = BaseDocument({doc.Text()});
//
// A value "Null" is the null value; a value given with Bytes() travels as a
// base64 CDATA section (binary columns, and texts with control bytes such as
// a key code's length byte, which XML text cannot carry).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset/DataSet.h"
#include "platform/Base64.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core::testing {

class TTableDoc {
 public:
  struct TValue {
    std::string Name;
    std::string Text;
    bool Base64 = false;
  };
  // A value sent as base64 CDATA.
  static TValue Bytes(std::string name, std::string bytes) {
    return {std::move(name), std::move(bytes), true};
  }

  TTableDoc& Column(std::string name, TFieldType type, int size = 0) {
    schema_ += "<field name=\"" + name + "\" type=\"" + std::to_string(static_cast<int>(type)) +
               "\" size=\"" + std::to_string(size) + "\"/>\n";
    return *this;
  }
  TTableDoc& Row(const std::vector<TValue>& values) {
    records_ += "<record>";
    for (const TValue& v : values) {
      if (v.Base64)
        records_ += "<field name=\"" + v.Name + "\" base64=\"True\"><![CDATA[" +
                    platform::EncodeBase64(v.Text, false) + "]]></field>";
      else
        records_ += "<field name=\"" + v.Name + "\">" + Escape(v.Text) + "</field>";
    }
    records_ += "</record>\n";
    return *this;
  }
  std::string Text() const {
    return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<DATAPACKET><schema>\n" + schema_ +
           "</schema>\n" + records_ + "</DATAPACKET>\n";
  }

 private:
  // The five entities, as the value model stores its strings.
  static std::string Escape(const std::string& text) {
    rpc::TRpcArrayItem value;
    value.SetAsString(text);
    return value.GetAsRawString();
  }
  std::string schema_;
  std::string records_;
};

// The columns of each slot's document, every optional one included, in the
// order the shell lists them; the kind of each is a text, a date-time, a
// binary value or (the rest) an integer.
inline const std::vector<std::vector<std::string>>& SlotColumns() {
  static const std::vector<std::vector<std::string>> columns = {
      {"ID", "CountShl", "CountKey", "CountReader"},
      {"ID", "DeviceType", "DeviceVersion", "ElementType", "CountShl", "CountKey", "CountReader",
       "EventGroupID", "Name"},
      {"Event", "RealEvent", "Category", "FormatView", "SoundNumber", "AlarmLevel", "Contents"},
      {"ID", "Number", "Adaptor", "PrAdaptor", "PortType", "AdaptorAddress", "IPAddress",
       "ProtokolType"},
      {"ComputerID", "ID", "ComPortID", "PKUID", "GLineNo", "DeviceType", "Broadcast",
       "DeviceVersion", "Name", "IdContactName", "IDDevice", "DeviceInterface", "IPAddress",
       "MACAddress", "Port", "ExState", "GIndex", "Priority"},
      {"ID", "Name", "Comment"},
      {"ID", "DeviceID", "EventGroupID"},
      {"ID", "DeviceID", "Address", "GType", "Config", "State", "GIndex", "TimeOutControl",
       "ComputerID", "IndexForContactId", "Name"},
      {"ID", "DeviceID", "Address", "GIndex", "GType", "ComputerID", "Name"},
      {"ID", "DeviceID", "GType", "Address", "GIndex", "State", "Config", "Command",
       "TimeOutControl", "TimeOutConfig", "ComputerID", "IndexForContactId", "Name"},
      {"ID", "State", "GIndex", "Config", "AlarmKey", "GuardKey", "ComputerID", "Name"},
      {"ID", "GIndex", "State", "Config", "AlarmKey", "GuardKey", "ComputerID", "Name"},
      {"ObjectID", "ShleifID", "ItemType"},
      {"GrObjID", "ObjID"},
      {"KeyID", "ObjectID", "Status"},
      {"EventGroupID", "EventID"},
      {"ID", "GIndex", "Config", "Status", "Name"},
      {"ID",
       "GIndex",
       "GType",
       "InKeyID",
       "InDuration",
       "InCommand",
       "OutKeyID",
       "OutDuration",
       "OutCommand",
       "IndexZone1",
       "IndexZone2",
       "Mode",
       "Config",
       "ComputerID",
       "Name",
       "Weight0",
       "WeightDiscret",
       "DeltaWeightStable",
       "DurationDoorOpen",
       "DurationDoorOpenClose",
       "TimeFilter",
       "TimeStep",
       "MinPersonWeight"},
      {"ID", "Name", "Calendar"},
      {"ID", "TimeID", "Num", "Start", "Finish", "Days"},
      {"ID", "Name"},
      {"ID", "GroupID", "Mode", "AccessID", "Config", "TimeZone", "Antipassback", "PardonTime",
       "ConfirmID", "ConfirmID2", "Flags"},
      {"ID", "Number", "GroupID"},
      {"ID", "Status", "BirthDate", "Section", "TabNumber", "Name", "FirstName", "MidName",
       "Weight", "Delta_weight", "Config", "IndexForContactId"},
      {"ID", "Owner", "GType", "Config", "GrStatus", "GroupId", "Status", "Start", "Finish",
       "GTypeCodeAdd", "Codep", "CodepAdd", "fingertemplate"},
      {"ID", "ReaderID", "Mode", "AccessPointID", "ModeAcess", "PenalID"},
      {"ID", "Name", "Content", "Config"},
      {"ID", "Source", "UnitID", "EventType", "ScriptID", "Data", "DataType"},
      {"ID", "GDate", "Name"},
      {"DevID", "GType", "UnitId"},
      {"ItemType", "ItemId", "ItemEvent", "EventId"},
      {"ID", "Phone_Number"},
      {"ID", "id_phone", "id_rslines"},
      {"ComputerID", "VinspType", "ID", "Name", "TCP_IP", "GIndex", "vInspParams", "ActiveX"},
  };
  return columns;
}

inline TFieldType SlotColumnType(const std::string& column) {
  static const std::vector<std::string> texts = {
      "Name",       "Comment",       "Contents",     "AdaptorAddress", "IPAddress",
      "MACAddress", "IdContactName", "TabNumber",    "FirstName",      "MidName",
      "Codep",      "CodepAdd",      "Phone_Number", "TCP_IP",         "vInspParams"};
  static const std::vector<std::string> dates = {"Start", "Finish", "PardonTime", "BirthDate",
                                                 "GDate"};
  if (column == "Calendar") return ftBlob;
  if (column == "Content" || column == "fingertemplate") return ftMemo;
  for (const auto& t : texts)
    if (t == column) return ftString;
  for (const auto& d : dates)
    if (d == column) return ftDateTime;
  return ftInteger;
}

// A document of one row per entry of `rows` for the slot, every column
// present: integers 0 (IDs counting from 1), texts "t", dates 1.1.2024, and
// each entry's values in place of those.
inline TTableDoc SlotRows(int slot, const std::vector<std::vector<TTableDoc::TValue>>& rows) {
  TTableDoc d;
  const auto& columns = SlotColumns().at(static_cast<std::size_t>(slot));
  for (const auto& c : columns) d.Column(c, SlotColumnType(c), 255);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    std::vector<TTableDoc::TValue> row;
    for (const auto& c : columns) {
      const TTableDoc::TValue* given = nullptr;
      for (const auto& v : rows[k])
        if (v.Name == c) given = &v;
      if (given) {
        row.push_back(*given);
        continue;
      }
      switch (SlotColumnType(c)) {
        case ftString:
          row.push_back({c, c == "Codep" || c == "CodepAdd" ? "" : "t"});
          break;
        case ftMemo:
          row.push_back({c, ""});
          break;
        case ftDateTime:
          row.push_back({c, "01.01.2024 00:00:00"});
          break;
        case ftBlob:
          row.push_back(TTableDoc::Bytes(c, std::string(240, '\0')));
          break;
        default:
          row.push_back({c, c == "ID" ? std::to_string(k + 1) : "0"});
          break;
      }
    }
    d.Row(row);
  }
  return d;
}

// A document of `rows` rows for the slot, the values of `values` in row 0.
inline TTableDoc SlotDocument(int slot, int rows = 1,
                              const std::vector<TTableDoc::TValue>& values = {}) {
  std::vector<std::vector<TTableDoc::TValue>> all(static_cast<std::size_t>(std::max(rows, 0)));
  if (!all.empty()) all[0] = values;
  return SlotRows(slot, all);
}

// The methodCall of a base: its first parameter an array with one base64
// item per document.
inline std::string BaseDocument(const std::vector<std::string>& documents,
                                std::string_view method = "LoadBase") {
  auto items = std::make_shared<rpc::TRpcArray>();
  for (const std::string& d : documents) items->AddItemBase64(d);
  rpc::TRpcFunction call;
  call.SetObjectMethod(method);
  call.AddItemArray(items);
  return call.GetRequestXML();
}

}  // namespace kes::core::testing
