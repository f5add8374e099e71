// TXmlSql: one dataset document of an XML configuration base into a
// TKMemTable. It knows nothing of what the tables mean: the fields come from
// the document's "schema" section, the records from its "record" elements.
//
//   <root>
//     <schema>
//       <field name="ID" type="3" size="0"/>      (type: the field type code)
//       <field name="Name" type="1" size="40"/>
//     </schema>
//     <record>
//       <field name="ID">1</field>
//       <field name="Name">Null</field>           ("Null": a null value)
//       <field name="Photo" base64="True"><![CDATA[iVBORw0...]]></field>
//     </record>
//   </root>
//
// A schema field is defined by the first text after its tag (a line break
// after the empty-element tag will do); a value is the text, or the CDATA,
// after its field tag. UTF-8 documents keep their Cyrillic; documents
// declaring any other encoding are read as Windows-1251. A plain DOCTYPE is
// passed over; one declaring an entity is refused.
#pragma once

#include <string>
#include <string_view>

#include "core/dataset/KMemTable.h"
#include "platform/XmlScanner.h"

namespace kes::core {

class TXmlSql : private platform::TXmlHandler {
 public:
  TXmlSql();
  ~TXmlSql() override;

  // Fills `dataSet` (empty, closed, without fields) from the document; does
  // nothing without a table. On return the table is open when the document
  // held a record, and stands on the last record posted. A failure raises and
  // ends the load there: records posted before stay, a record being filled
  // stays in insert state.
  void LoadFromString(std::string_view text, TKMemTable* dataSet);

  // "schema" or "record": the last of them opened (kept from one document to
  // the next).
  const std::string& Section() const { return section_; }

 private:
  void OnStartTag(std::string_view name) override;
  void OnEndTag(std::string_view name) override;
  void OnEmptyTag(std::string_view name) override;
  void OnContent(std::string_view text) override;
  void OnAttributes(std::string_view tag, const platform::TXmlAttributes& attributes) override;
  void OnCData(std::string_view text) override;

  std::string Attribute(std::string_view name) const;
  void DefineField();

  platform::TXmlScanner scanner_;
  TKMemTable* table_ = nullptr;
  std::string section_;
  std::string lastTag_;
  platform::TXmlAttributes lastAttributes_;
};

}  // namespace kes::core
