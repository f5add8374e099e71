// The description tables: what the parameter document says of each state,
// event, loop type and video system, read once at start-up into one
// process-wide object per table and only read afterwards. Main thread only.
//
// Every table walks its sections the same way: the section tag is matched
// exactly, every child node of a section (a comment or a foreign element
// too) takes one record position, and a record element ("state", "event",
// "type", "videosystem") is recognised in any letter case. Where the tables
// differ (when the array is sized, whether records are cleared, what a
// missing attribute ends) is said beside each constructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/XmlDom.h"

namespace kes::model {

// red | green << 8 | blue << 16; kNoColor when no colour is given.
using TColor = int32_t;
inline constexpr TColor kNoColor = 0x1FFFFFFF;

class TXML_CLASS {
 public:
  virtual ~TXML_CLASS() = default;
  TXML_CLASS(const TXML_CLASS&) = delete;
  TXML_CLASS& operator=(const TXML_CLASS&) = delete;

  int32_t Count() const { return count_; }
  const std::string& SectionTag() const { return sectionTag_; }

  // "r.g.b" (missing parts 0, a trailing dot ignored) to a colour; an empty
  // text is no colour, a text without a dot is black, and anything that
  // does not convert (a fourth part, a part that is not a number in 0..255)
  // is no colour. Never raises.
  static TColor ColorFromText(std::string_view text);

 protected:
  explicit TXML_CLASS(std::string tag) : sectionTag_(std::move(tag)) {}
  // Every element of the parameter document with exactly the section tag,
  // in document order; none when there is no document.
  std::vector<platform::TXmlNode*> Sections() const;

  int32_t count_ = 0;
  std::string sectionTag_;
};

// --- State descriptions -------------------------------------------------------

struct TStatusRzd {
  int32_t number = 0;
  std::string name;  // upper case; empty: the kind has no such state
  TColor colour = 0;
  int32_t state = 0;
  int32_t priority = 0;  // the weight that picks an object's main state
  int32_t tree = 0;
  int32_t event = 0;
  std::string type;
  int32_t pultpriority = 0;  // the class of the state, -1 none
};

// The answer for a code a state table does not hold.
TStatusRzd DefaultStatusRzd();

// The state table of one object kind. Each section is sized to its child
// count and every record cleared before its child is read; a "state" child
// starts with pultpriority -1, and each attribute it carries is read on its
// own (a missing one keeps its default).
class TXML_CLASS_OBJ : public TXML_CLASS {
 public:
  TStatusRzd GetStatus(int32_t code) const;
  int32_t IndexOfStatus(int32_t code) const;
  // All-zero record outside 0 .. Count()-1.
  TStatusRzd GetStatusByIndex(int32_t index) const;
  const std::vector<TStatusRzd>& Records() const { return records_; }

 protected:
  explicit TXML_CLASS_OBJ(std::string tag);

 private:
  std::vector<TStatusRzd> records_;
};

#define KES_STATE_TABLE(Class, Tag)     \
  class Class : public TXML_CLASS_OBJ { \
   public:                              \
    Class() : TXML_CLASS_OBJ(Tag) {}    \
  };
KES_STATE_TABLE(TXMLSStatus_RZD, "status_razdels")
KES_STATE_TABLE(TXMLSStatus_Zone, "status_shleifs")
KES_STATE_TABLE(TXMLSStatus_Device, "status_devices")
KES_STATE_TABLE(TXMLSStatus_Video, "status_camerases")
KES_STATE_TABLE(TXMLSStatus_Readers, "status_readers")
KES_STATE_TABLE(TXMLSStatus_OutKey, "status_outkeys")
KES_STATE_TABLE(TXMLSStatus_APoints, "status_doors")
KES_STATE_TABLE(TXMLSStatus_GPRZD, "status_group_razdels")
#undef KES_STATE_TABLE

struct TStatusShs {
  int32_t number = 0;
  std::string name;
  TColor colour = 0;
  int32_t state = 0;
  int32_t priority = 0;
  int32_t tree = 0;
  int32_t event = 0;
  std::string type;
};

// The loop section read a second time, for the loops' test of a state code.
// The array takes the section's child count at each "state" child (filled
// records kept); "number", "name", "state", "color", "tree", "priority",
// "event", "type" are read in that order up to the first one missing.
class TXMLSStatus_SHS : public TXML_CLASS {
 public:
  TXMLSStatus_SHS();
  bool StateExists(int32_t code) const;
  const std::vector<TStatusShs>& Records() const { return records_; }

 private:
  std::vector<TStatusShs> records_;
};

struct TStatusElm : TStatusShs {
  std::string longstatus;
};

class TElementItems {
 public:
  void SetKind(int32_t kind) { kind_ = kind; }
  int32_t Kind() const { return kind_; }
  int32_t Count() const { return static_cast<int32_t>(states_.size()); }
  const std::vector<TStatusElm>& States() const { return states_; }

 private:
  friend class TXMLSStatus_Elm;
  std::vector<TStatusElm> states_;
  int32_t kind_ = -1;
};

// "status_items": one group per child element that has children, its kind
// from the group's exact name (-1 for a name not of the six kinds).
class TXMLSStatus_Elm : public TXML_CLASS {
 public:
  TXMLSStatus_Elm();
  const std::vector<std::unique_ptr<TElementItems>>& Groups() const { return groups_; }

 private:
  std::vector<std::unique_ptr<TElementItems>> groups_;
};

// --- Event catalogue and categories -------------------------------------------

struct TRSEvents {
  int32_t number = 0;
  std::string name;
  TColor colour = 0;
  std::string category;
  std::string type;
};

// "rs_event": the array takes the child count at each "event" child;
// "number", "name", "color", "type", "category" up to the first missing.
class TXML_CLASS_EVENTS : public TXML_CLASS {
 public:
  TXML_CLASS_EVENTS();
  // The first record of that number; all zero (number 0) when none.
  TRSEvents GetEvent(int32_t code) const;
  const std::vector<TRSEvents>& Records() const { return records_; }

 private:
  std::vector<TRSEvents> records_;
};

struct TEventCategory {
  int32_t number = 0;
  std::string type;
};

// "event_category": the first section only, every child node a record
// whatever its name, each attribute on its own.
class TXML_CLASS_EVENT_CATEGORY : public TXML_CLASS {
 public:
  TXML_CLASS_EVENT_CATEGORY();
  const std::vector<TEventCategory>& Records() const { return records_; }

 private:
  std::vector<TEventCategory> records_;
};

// --- Loop types, element event sets, video systems ----------------------------

struct TRSTypes {
  int32_t code = 0;
  std::string name;
  uint8_t arm = 0, disarm = 0, onfireguard = 0, offfireguard = 0, launch = 0, fault = 0,
          faultalarm = 0;
};

// The answer for an undescribed type: code -1, arming and disarming allowed.
TRSTypes DefaultRSTypes();

// A type table: each section sized to its child count and cleared whole;
// a "type" child without "value" stays zero, without "name" keeps its code
// only; a flag is set only by the text "yes" in any case.
class TXML_CLASS_ELM_TYPE : public TXML_CLASS {
 public:
  TRSTypes GetType(int32_t code) const;
  const std::vector<TRSTypes>& Records() const { return records_; }

 protected:
  explicit TXML_CLASS_ELM_TYPE(std::string tag);

 private:
  std::vector<TRSTypes> records_;
};

class TXML_CLASS_SHS_TYPE : public TXML_CLASS_ELM_TYPE {
 public:
  TXML_CLASS_SHS_TYPE() : TXML_CLASS_ELM_TYPE("type_shleifs") {}
};

struct TRSElementsEvents {
  int32_t number = 0;
  std::string name;
  std::string type;
};

// The event codes of one element kind: each section sized to its child
// count (records kept); "number", "name", "type" up to the first missing.
class TXML_CLASS_ELM_EVENTS : public TXML_CLASS {
 public:
  bool EventExists(int32_t code) const;
  const std::vector<TRSElementsEvents>& Records() const { return records_; }

 protected:
  explicit TXML_CLASS_ELM_EVENTS(std::string tag);

 private:
  std::vector<TRSElementsEvents> records_;
};

#define KES_EVENT_SET(Class, Tag)              \
  class Class : public TXML_CLASS_ELM_EVENTS { \
   public:                                     \
    Class() : TXML_CLASS_ELM_EVENTS(Tag) {}    \
  };
KES_EVENT_SET(TXML_CLASS_EVENTS_SHS, "event_shleifs")
KES_EVENT_SET(TXML_CLASS_EVENTS_DEV, "event_devices")
KES_EVENT_SET(TXML_CLASS_EVENTS_RZD, "event_razdel")
KES_EVENT_SET(TXML_CLASS_EVENTS_GPRZD, "event_group_razdels")
KES_EVENT_SET(TXML_CLASS_EVENTS_KEY, "event_outkeys")
KES_EVENT_SET(TXML_CLASS_EVENTS_VIDEO, "event_camers")
KES_EVENT_SET(TXML_CLASS_EVENTS_READERS, "event_readers")
#undef KES_EVENT_SET

struct TVideoSysRecord {
  int32_t number = 0;
  std::string name;
  TColor colour = 0;
};

// The section tag is "videosystems" upper-cased, so only a section written
// "VIDEOSYSTEMS" is found.
class TXMLVideoSys : public TXML_CLASS {
 public:
  TXMLVideoSys();
  const std::vector<TVideoSysRecord>& Records() const { return records_; }

 private:
  std::vector<TVideoSysRecord> records_;
};

// --- The process-wide tables ---------------------------------------------------

extern std::unique_ptr<TXMLSStatus_SHS> XMLStatusSHS;
extern std::unique_ptr<TXMLSStatus_RZD> XMLStatusRZD;
extern std::unique_ptr<TXMLSStatus_Zone> XMLStatusZone;
extern std::unique_ptr<TXMLSStatus_Readers> XMLStatusReaders;
extern std::unique_ptr<TXMLSStatus_OutKey> XMLStatusOutKey;
extern std::unique_ptr<TXMLSStatus_Video> XMLStatusVideo;
extern std::unique_ptr<TXMLSStatus_Device> XMLStatusDevice;
extern std::unique_ptr<TXMLSStatus_GPRZD> XMLStatusGPRZD;
extern std::unique_ptr<TXML_CLASS_EVENTS> XMLEvents;
extern std::unique_ptr<TXMLSStatus_Elm> XMLStatusElm;
extern std::unique_ptr<TXML_CLASS_EVENTS_SHS> XMLEventsSHS;
extern std::unique_ptr<TXML_CLASS_EVENTS_DEV> XMLEventsDEV;
extern std::unique_ptr<TXML_CLASS_EVENTS_RZD> XMLEventsRZD;
extern std::unique_ptr<TXML_CLASS_EVENTS_GPRZD> XMLEventsGPRZD;
extern std::unique_ptr<TXML_CLASS_EVENTS_KEY> XMLEventsKEY;
extern std::unique_ptr<TXML_CLASS_EVENTS_VIDEO> XMLEventsVIDEO;
extern std::unique_ptr<TXML_CLASS_SHS_TYPE> XMLShsType;
extern std::unique_ptr<TXMLVideoSys> XMLVideoSys;
extern std::unique_ptr<TXML_CLASS_EVENTS_READERS> XMLEventsREADERS;
extern std::unique_ptr<TXMLSStatus_APoints> XMLStatusAPoints;
extern std::unique_ptr<TXML_CLASS_EVENT_CATEGORY> XMLEventCategory;

class TCreateObjectXmlClass {
 public:
  // Creates every table still empty, in the order above. A constructor's
  // error (a number attribute that is not an integer, an enciphered file
  // with a foreign header) leaves at once: the tables made before it stay,
  // it and those after it stay empty.
  static void CreateObjects();
  // Frees the tables in the same order (FreeModelTables calls it).
  static void FreeObjects();
};

}  // namespace kes::model
