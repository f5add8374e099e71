// What the tests of RS-addressed objects share: a parameter document with
// state tables, state names and command scripts, the core object over the
// fake owner, a clock the test moves, and a partition that records what it
// is told.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/params/CoreMainFormObj.h"
#include "model/params/DescTables.h"
#include "model/params/ParamsDocument.h"
#include "model/rs/OutsidePeer.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/DateTime.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/DocumentHome.h"
#include "tests/model/FakeOwner.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model::testing {

constexpr uint64_t Address(uint8_t port, uint8_t panel, uint8_t device, uint8_t element) {
  return uint64_t{port} << 24 | uint64_t{panel} << 16 | uint64_t{device} << 8 | element;
}

// Wall time stands still unless the test moves it; the monotonic counter
// runs on, for the client threads' own waits.
class TestClock : public platform::TClock {
 public:
  TDateTime Now() override { return now; }
  uint64_t TickCount64() override { return system.TickCount64(); }
  TDateTime now = platform::EncodeDate(2026, 5, 14) + platform::EncodeTime(10, 20, 30, 0);
  // Taken while the clock is being built, which is before RSObjectsHome installs it. Were
  // platform::Clock() asked later, it would return this very object and TickCount64 would call
  // itself without end.
  platform::TClock& system = platform::Clock();
};

class RecordingPartition : public FakePartition {
 public:
  // Notes the call and changes nothing else; the time and the last argument are dropped. The flag
  // is printed as 1 or 0, giving entries such as "check 1 state 24".
  void UpdateState(bool checkAge, TCoreKesObj* object, int32_t state, TDateTime, int32_t) override {
    Updates.push_back("check " + std::to_string(checkAge) + " state " + std::to_string(state));
    UpdatedBy = object;
  }
  // Counts the call and passes it on, so the handling in FakePartition still takes place.
  void ObservedDestroyed(TAbstractRSObj* object) override {
    ++Destroyed;
    FakePartition::ObservedDestroyed(object);
  }
  std::vector<std::string> Updates;
  TCoreKesObj* UpdatedBy = nullptr;
  int Destroyed = 0;
};

// Devices: classes 1 and 2 (10 light, 11 heavy); loops: one class.
inline constexpr const char* kRSDocument = R"(
<status_devices>
  <state number="250" name="нет связи" priority="2" pultpriority="1"/>
  <state number="251" name="запрос" priority="2" pultpriority="1"/>
  <state number="0" name="нет" priority="1" pultpriority="1"/>
  <state number="10" name="норма" priority="5" pultpriority="1"/>
  <state number="11" name="авария" priority="9" pultpriority="2"/>
</status_devices>
<status_shleifs>
  <state number="250" name="нет связи" priority="2" pultpriority="1"/>
  <state number="251" name="запрос" priority="2" pultpriority="1"/>
  <state number="188" name="повторить" priority="2" pultpriority="1"/>
  <state number="24" name="взят" priority="5" pultpriority="1"/>
  <state number="25" name="снят" priority="5" pultpriority="1"/>
</status_shleifs>
<status_outkeys><state number="250" name="нет связи" priority="2" pultpriority="1"/></status_outkeys>
<razdels><razdel status_razdel="state"><states counts="1"><state name="снят" value="109"/></states></razdel></razdels>
<devices>
  <device status_device="state"><states counts="1"><state name="норма" value="10"/></states></device>
  <device category_command="command_script">
    <commands counts="4">
      <command name="вклсирену" value="43.12">
        <parameters counts="1"><parameter name="1"><argument name="текст" type="10" value=""/></parameter></parameters>
      </command>
      <command name="ПАУЗА" value="50">
        <parameters counts="2">
          <parameter name="1"><argument name="x" type="0" value="7"/></parameter>
          <parameter name="2"><argument name="t" type="25" value="2"/></parameter>
        </parameters>
      </command>
      <command name="РЕЖИМ" value="51.1">
        <parameters counts="1"><parameter name="1">
          <argument name="день" type="16" value="1.2"/>
          <argument name="НОЧЬ" type="16" value="3.4"/>
        </parameter></parameters>
      </command>
      <command name="МНОГО" value="52">
        <parameters counts="9">
          <parameter name="1"><argument name="a" type="0" value="1"/></parameter>
        </parameters>
      </command>
    </commands>
  </device>
</devices>
<devices>
  <device category_command="command_script"><commands counts="1"><command name="ВТОРОЙ"/></commands></device>
</devices>
<shleifs><shleif category_command="command_script"><commands counts="1"><command name="ШЛЕЙФ" value="60"/></commands></shleif></shleifs>
<razdels><razdel category_command="command_script"><commands counts="1"><command name="РАЗДЕЛ" value="61"/></commands></razdel></razdels>
<ВЫХОДЫ><ВЫХОД category_command="command_script"><commands counts="1"><command name="импульс" value="57.3"/></commands></ВЫХОД></ВЫХОДЫ>
)";

// The members are destroyed in reverse order, so core, which holds a pointer to owner, is declared
// last.
class RSObjectsHome : public DocumentHome {
 public:
  // The clock goes in first so that everything after it sees the fixed time. The document must be
  // written before CreateObjects and LoadStateTables, and the core comes once the tables are
  // there.
  explicit RSObjectsHome(const char* document = kRSDocument) {
    platform::SetClock(&clock);
    WriteDocument(document);
    TCreateObjectXmlClass::CreateObjects();
    TXMLReadWriteClass::LoadStateTables();
    core = std::make_unique<TCoreMainFormObj>(nullptr, &owner);
  }
  // The core goes while owner and clock still exist. The global clock pointer is cleared here
  // because the clock member dies right after this body, and later callers would otherwise be left
  // with a dangling pointer.
  ~RSObjectsHome() {
    SetOpcPeer(nullptr);
    core.reset();
    platform::SetClock(nullptr);
  }
  ModelFixture model;
  FakeOwner owner;
  TestClock clock;
  std::unique_ptr<TCoreMainFormObj> core;
};

}  // namespace kes::model::testing
