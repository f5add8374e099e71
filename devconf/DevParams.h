// Device parameter descriptions: what the description file tells an editor
// about one device type and version - tabs, components (nested), groups of
// parameters copied at address steps, and parameters with their address,
// bit range, display conversion and value list - and the system-wide cache
// of parameter display names. TDeviceConf::LoadDeviceDescription fills them;
// no operation of the core applies a parameter to the image.
//
// The description file is stored enciphered; its text is read through the
// hook SetDescriptionTextReader, whose default reads plain text (tests and
// samples), until the object model installs its decipherer.
//
// Ownership: every list owns its items. Parameters, groups and components
// point back to the lists and the configuration that hold them. Main thread
// only; the name cache is shared without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devconf/Persistent.h"
#include "devconf/SimpleXML.h"
#include "platform/Variant.h"

namespace kes::devconf {

class TDeviceConf;
class TEEPROM;
class TParamComponent;
class TParamComponentList;
class TParameterGroup;
class TDeviceParameterListWithAddress;
class TTabs;

// The file name -> its plain text. Raises on a file it cannot read.
using TDescriptionTextReader = std::function<std::string(const std::string& fileName)>;
// nullptr restores the default, which reads the file as plain text.
void SetDescriptionTextReader(TDescriptionTextReader reader);
std::string ReadDescriptionText(const std::string& fileName);

class TDeviceParameter : public TPersistent {
 public:
  TDeviceParameter() = default;
  ~TDeviceParameter() override = default;
  std::string ClassName() const override { return "TDeviceParameter"; }
  // Number, names and both hint lists from another parameter of any class.
  void Assign(const TPersistent* source) override;

  int32_t number = 0;
  std::string name;
  std::string englishName;
  std::vector<std::string> hint;
  std::vector<std::string> englishHint;
};

class TDeviceParameterList : public TPersistent {
 public:
  std::string ClassName() const override { return "TDeviceParameterList"; }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // From 0 below Count; otherwise "Range check error".
  TDeviceParameter& Item(int32_t n) const;
  TDeviceParameter* FindByNumber(int32_t number) const;
  // New items at the end, or the last ones freed.
  void SetCount(int32_t n);
  // The names, English names and hints of the "Параметры" element of the
  // description file, read whole before the list changes. A missing file:
  // "Файл не найден: <name>"; unparsable text: UCN_62; no element: UCN_63.
  void LoadParameterNames(const std::string& fileName);

 private:
  std::vector<std::unique_ptr<TDeviceParameter>> items_;
};

// The shared name cache: nullptr until a description load makes it.
TDeviceParameterList* ParameterNameCache();
void SetParameterNameCache(std::unique_ptr<TDeviceParameterList> cache);
// Freed when a configuration is destroyed (and at the end of the program).
void ReleaseParameterNameCache();

// A (text, value) pair of a value list.
using TParamValue = std::pair<std::string, int32_t>;

class TDeviceParameterWithAddress : public TDeviceParameter {
 public:
  explicit TDeviceParameterWithAddress(TDeviceParameterListWithAddress* owner = nullptr,
                                       TParameterGroup* group = nullptr)
      : ownerList(owner), group(group) {}
  std::string ClassName() const override { return "TDeviceParameterWithAddress"; }

  int32_t address = 0;
  int32_t address2 = 0;
  int32_t startBit = 0;
  int32_t endBit = 0;
  std::string type;  // "real_BB", "word", "word_kdl130", "integer", ...
  int32_t id = 0;
  int32_t addForDisplay = 0;
  double multiplyForDisplay = 0;
  int32_t divideForDisplay = 0;
  int32_t digitsAfterDot = 3;
  platform::TVariant minValue;  // unassigned unless described
  platform::TVariant maxValue;
  platform::TVariant increment{int32_t{1}};
  int32_t length = 1;
  bool inversion = false;
  int32_t trueValue = -1;
  int32_t falseValue = -1;
  std::string beforeGetValueListNameProc;
  std::string onChange;
  std::string onBeforeGetValue;
  std::string fillComponent;
  std::string text;
  std::string postfix;
  std::vector<TParamValue> valueList;
  TDeviceParameterListWithAddress* ownerList;
  TParameterGroup* group;  // nullptr outside a group
};

class TDeviceParameterListWithAddress {
 public:
  explicit TDeviceParameterListWithAddress(TParamComponent* owner = nullptr) : owner_(owner) {}
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TDeviceParameterWithAddress& Item(int32_t n) const;
  // New items belong to this list.
  void SetCount(int32_t n);
  TDeviceParameterWithAddress* FindByID(int32_t id) const;
  TParamComponent* Owner() const { return owner_; }
  // The image of the owner's configuration; nullptr when none.
  TEEPROM* Image() const;

 private:
  TParamComponent* owner_;
  std::vector<std::unique_ptr<TDeviceParameterWithAddress>> items_;
};

class TParameterGroup : public TPersistent {
 public:
  explicit TParameterGroup(TDeviceParameterListWithAddress* owner) : ownerList_(owner) {}
  std::string ClassName() const override { return "TParameterGroup"; }

  // n rows of `copies` new parameters each, with the owner list, this group
  // and the start address as their address.
  void SetParameterCount(int32_t n);
  int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }
  // nullptr outside the rows and copies.
  TDeviceParameterWithAddress* GetParameter(int32_t row, int32_t copy) const;
  // The first copy of the first row whose first copy has the ID.
  TDeviceParameterWithAddress* FindByID(int32_t id) const;
  TDeviceParameterListWithAddress* OwnerList() const { return ownerList_; }

  int32_t id = 0;
  int32_t startAddress = 0;
  int32_t step = 0;
  int32_t copies = 0;
  std::string text;

 private:
  TDeviceParameterListWithAddress* ownerList_;
  std::vector<std::vector<std::unique_ptr<TDeviceParameterWithAddress>>> rows_;
};

class TParameterGroupList {
 public:
  explicit TParameterGroupList(TDeviceParameterListWithAddress* parameters)
      : parameters_(parameters) {}
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TParameterGroup& Item(int32_t n) const;
  void SetCount(int32_t n);

 private:
  TDeviceParameterListWithAddress* parameters_;
  std::vector<std::unique_ptr<TParameterGroup>> items_;
};

class TParamComponentList {
 public:
  TParamComponentList(TDeviceConf* conf, TParamComponent* ownerComponent)
      : conf_(conf), ownerComponent_(ownerComponent) {}
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TParamComponent& Item(int32_t n) const;
  void SetCount(int32_t n);
  // The first component of that Name: each item, then its children,
  // grandchildren and great-grandchildren (four levels, depth first per
  // item); nullptr when none.
  TParamComponent* FindByName(std::string_view name) const;
  // The owning component; nullptr for a tab's list.
  TParamComponent* OwnerComponent() const { return ownerComponent_; }
  TDeviceConf* Conf() const { return conf_; }
  TEEPROM* Image() const;

 private:
  TDeviceConf* conf_;
  TParamComponent* ownerComponent_;
  std::vector<std::unique_ptr<TParamComponent>> items_;
};

class TParamComponent : public TPersistent {
 public:
  TParamComponent(TParamComponentList* owner, TDeviceConf* conf);
  std::string ClassName() const override { return "TParamComponent"; }
  // Name, Text, geometry, class text, ColCount and RowCount of another
  // component.
  void Assign(const TPersistent* source) override;

  TParamComponentList* OwnerList() const { return ownerList_; }
  TDeviceConf* Conf() const { return conf_; }
  void SetConf(TDeviceConf* conf) { conf_ = conf; }
  TDeviceParameterListWithAddress& Parameters() { return parameters_; }
  TParameterGroupList& ParameterGroups() { return groups_; }
  TParamComponentList& Components() { return children_; }

  std::string className;
  std::string name, text, prefix, mask, resourceName;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t colCount = 0, rowCount = 0, colWidth = 0, rowHeight = 0, colWidth0 = 0;
  bool vertical = false;
  bool title = true;
  bool wordWrap = false;
  int32_t alignment = 1;                   // 0 left, 1 right, 2 centre
  int32_t align = 0;                       // 0 none, 1 top, 2 bottom, 3 left, 4 right, 5 client
  int32_t bevelInner = 0, bevelOuter = 0;  // 0 none, 1 lowered, 2 raised, 3 space
  int32_t borderStyle = 1;                 // 0 none, 1 single
  int32_t fontStyle = 0;                   // 1 bold, 2 italic, 4 underline, 8 strike-out
  bool readOnly = false;
  bool enabled = true;
  bool checked = false;
  bool passSelfDevAddr = false;
  double increment = 1;
  bool floatEditor = false;
  int32_t digitsAfterDot = 0;
  int32_t vertScrollRange = 0;
  int32_t minValue = 0, maxValue = 0;
  int32_t maxKeyCodeLength = 0;
  std::string onClick, onEnabled, afterChange, beforeChange, afterKeyPress, fillComponent,
      changeColsWidths, onChange, onBeforeReadCheck, onDuplicateCheck, onKeyReaded;

 private:
  TParamComponentList* ownerList_;
  TDeviceConf* conf_;
  TDeviceParameterListWithAddress parameters_;
  TParameterGroupList groups_;
  TParamComponentList children_;
};

class TTab : public TPersistent {
 public:
  TTab(TTabs* owner, TDeviceConf* conf) : owner_(owner), components_(conf, nullptr) {}
  std::string ClassName() const override { return "TTab"; }
  TTabs* Owner() const { return owner_; }
  TParamComponentList& Components() { return components_; }

  std::string text;
  bool isStatic = false;
  bool toolbar = true;
  bool exportToWord = false;
  std::string firstSelectedComponent;

 private:
  TTabs* owner_;
  TParamComponentList components_;
};

class TTabs {
 public:
  explicit TTabs(TDeviceConf* owner) : owner_(owner) {}
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TTab& Item(int32_t n) const;
  void SetCount(int32_t n);
  TDeviceConf* Owner() const { return owner_; }

 private:
  TDeviceConf* owner_;
  std::vector<std::unique_ptr<TTab>> items_;
};

// Readers of the description's elements, shared by the loader and its tests.
// `tabComponents` is the list a "КомпонентСоЗначениями" reference is looked
// up in (nullptr inside a group).
class TDescriptionXML : public TSimpleXMLParser {
 public:
  const TSimpleXMLNode* Root() const { return root_.get(); }
  // The node a path finds; nullptr when none.
  const TSimpleXMLNode* Find(std::string_view path) const {
    return FindNode(path, nullptr, nullptr);
  }
  // Present (possibly empty) or not.
  static bool HasAttribute(const TSimpleXMLNode& node, std::string_view name);
  // As GetAttribute of that node; empty when absent.
  std::string Attribute(const TSimpleXMLNode& node, std::string_view name);
};

// The element children of a node with that name, in document order.
std::vector<const TSimpleXMLNode*> ChildElements(const TSimpleXMLNode& node, std::string_view name);

void ReadParameterDefinition(TDescriptionXML& doc, const TSimpleXMLNode& node,
                             TDeviceParameterWithAddress& parameter,
                             const TParamComponentList* tabComponents);
void ReadComponentDefinition(TDescriptionXML& doc, const TSimpleXMLNode& node,
                             TParamComponent& component, const TParamComponentList* tabComponents);
// Components of `list` from the "Компонент" children of `parent`, by
// position, with their child components.
void ReadComponents(TDescriptionXML& doc, const TSimpleXMLNode& parent, TParamComponentList& list,
                    const TParamComponentList* tabComponents);

}  // namespace kes::devconf
