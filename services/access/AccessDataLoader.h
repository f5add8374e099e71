// The access-data loader of LoadAccessData: a client replaces the whole
// access-control configuration of the core in one call (relays, readers,
// access zones, access levels, doors, reader links, time intervals and
// windows, rights, employees and keys), written into the configuration
// tables section by section, each followed by the configuration load's
// builder for its table, so the model is rebuilt without a transfer.
//
// All or nothing: every section is read and checked (members, kinds,
// ranges, date texts, devices, IDs in use) before anything changes; a
// refused call leaves the tables and the model as they were and raises the
// fault of the first failing section.
//
// Reserved IDs: the time window 1 is "Всегда" (always) and the access
// level 2 is "Максимум" (maximum); the loader makes them when a right asks
// for time window 0 or a key for level 0, and moves a client's own window 1
// or level 2 to a free ID.
//
// Dates travel as texts in the one fixed form "dd.mm.yyyy hh:nn:ss" (a date
// alone, "dd.mm.yyyy", or a time alone, "hh:nn:ss", is also read).
//
// Main thread only, as the whole model.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/DateTime.h"
#include "script/CoreCollection.h"
#include "services/RpcCall.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {
class TfrmKesCore;
}

namespace kes::services {

class TClientServices;

// A date-time text in the fixed form; anything else raises
// platform::EConvertError "'<text>' is not a valid date and time".
platform::TDateTime ReadDateTimeText(std::string_view text);

class TAccessDataLoader {
 public:
  // Longest text a name field keeps; the field's last byte stays 0.
  static constexpr std::size_t kNameChars = 25;
  // Calendar bytes of a time window, code bytes of a key.
  static constexpr std::size_t kCalendarBytes = 240;
  static constexpr std::size_t kMaxCodeItems = 19;
  // The reserved IDs.
  static constexpr std::int32_t kAlwaysWindowID = 1;
  static constexpr std::int32_t kMaximumLevelID = 2;

  explicit TAccessDataLoader(core::TfrmKesCore& form);
  ~TAccessDataLoader();
  TAccessDataLoader(const TAccessDataLoader&) = delete;
  TAccessDataLoader& operator=(const TAccessDataLoader&) = delete;

  // Checks every section, then replaces the access data. A refusal raises
  // EXmlRpcError with the section's code and "Error in section [S]: ..."
  // (111 a missing section or an ID in use, 123 an unknown device, 119 a
  // missing member, 258 anything else) and changes nothing.
  void Load(const rpc::TRpcStruct& request);

  // The smallest ID from 1 upwards that no object of `items` carries and
  // that is not `excluded`.
  static std::int32_t FreeObjectID(const script::TCoreItems& items, std::int32_t excluded);
  // Table 24 in ascending TimeID order, records of one TimeID in the order
  // they had.
  static void SortTimeIntervals(script::TRecordTable& table);
  // The position of the relay record with that ID in table 4; -1.
  int IndexOfRelayRecord(std::int32_t id) const;
  // Whether no output (reader) of the window's list carries the ID.
  bool IsRelayIDFree(std::int32_t id) const;
  bool IsReaderIDFree(std::int32_t id) const;

  // The ten sections as read and checked.
  struct TSections;

 private:
  void Apply(const TSections& s);
  void ApplyComponents(const TSections& s);
  void ApplyTables(const TSections& s);
  void ApplyRights(const TSections& s);
  void ApplyKeys(const TSections& s);

  core::TfrmKesCore& form_;
};

// LoadAccessData (item 55 of the main table): {Result: true}, or the
// gateway fault of the first failing section.
void LoadAccessDataExecute(TClientServices& s, TRpcCall& call);

}  // namespace kes::services
