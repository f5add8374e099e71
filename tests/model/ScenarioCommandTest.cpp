// A scenario run by the real script host calls a command-script member of
// a device; the frame reaches the simulated device over a pseudo-terminal
// through the line manager.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>

#include "CoreComp/MRSS.h"
#include "model/base/ElementItems.h"
#include "model/base/ScriptEvent.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "script/ScriptHost.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/ScenarioSupport.h"
#include "tests/model/SimulatedLine.h"

namespace kes::model {
namespace {

using namespace std::chrono_literals;
using platform::Utf8ToAnsi;
using platform::literals::operator""_w;

// The scenario here is started by an event, asks that event for its device and calls a member
// whose name comes from a command in the XML document. ScriptLog gathers the script's messages,
// and the last of them tells the waiting helper that the scenario has ended. Order matters: the
// document is written before the device is built from it, the object registry is made before the
// host and freed after it, and the device is gone before the global host is withdrawn. The
// simulator's recorded requests are searched last.
class ScriptLog : public script::IMainSciptObjFromForm {
 public:
  void CreateScriptObject(script::TCoreProcArgList&, script::TCoreProcRetValueList&) override {}
  // A deque keeps the addresses of its items when it grows at the end, so an item handed out
  // earlier stays valid while the script logs more.
  script::TScriptLogItem* AddScriptLogItem() override { return &log.emplace_back(); }
  int ScriptLogCount() override { return static_cast<int>(log.size()); }
  void ClearScriptLog() override { log.clear(); }
  std::deque<script::TScriptLogItem> log;
};

class ScenarioCommandTest : public testing::SimulatedLineTest {
 protected:
  void SetUp() override {
    testing::SimulatedLineTest::SetUp();
    // The model tables outlive a test, so they are emptied before this document is written and
    // again in TearDown.
    FreeModelTables();
    std::ofstream(dir + "/maraPrC.xml", std::ios::binary) << Utf8ToAnsi(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><params><devices>"
        "<device category_command=\"command_script\"><commands counts=\"1\">"
        "<command name=\"ВКЛСИРЕНУ\" value=\"43.12\"><parameters counts=\"1\">"
        "<parameter name=\"1\"><argument name=\"текст\" type=\"10\" value=\"\"/>"
        "</parameter></parameters></command></commands></device></devices></params>");
  }
  void TearDown() override {
    FreeModelTables();
    testing::SimulatedLineTest::TearDown();
  }
};

TEST_F(ScenarioCommandTest, AScenarioSendsACommandScriptToTheDevice) {
  script::CreateMainObjectRegistry();
  ScriptLog form;
  {
    lines::TMRSS manager;
    ASSERT_TRUE(OpenLineAndFindDevice(manager));
    TMRSSLines view(manager);

    script::TScriptHostOptions options;
    options.TimerMs = 0;
    script::TScriptObject host(&form, {}, options);
    script::SetGlobalScriptHost(&host);
    {
      TRSCoreKesObj device(4);
      device.SetSession(&view);
      // Port 1 in the top byte and device byte 3, the address the simulator answers at.
      device.SetAddress(uint64_t{1} << 24 | 3 << 8);
      device.AfterConstruction();
      ASSERT_EQ(device.TextList, std::vector<std::string>{std::string("ВКЛСИРЕНУ"_w)});

      script::TEvRunningScript s = testing::Subscription(28, 0, 0, 1, "siren");
      s.Script.Text = Utf8ToAnsi(
          "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ е;\nНАЧАЛОСЦЕНАРИЯ\n"
          " е = ПОЛУЧИТЬСОБЫТИЕ();\n"
          " е.Прибор().вклсирену(\"Пожар\");\n"
          " СООБЩИТЬ(\"конец\", 0);\n"
          "КОНЕЦСЦЕНАРИЯ\n");
      device.AddSubscription(s);
      TScriptEvent data;
      data.Set(TScriptEvent::sDevice, &device);
      ASSERT_TRUE(testing::FireUntilEnd(device, data, 28, form.log, host));
    }
    script::SetGlobalScriptHost(nullptr);

    const std::string text = platform::AnsiToCp866("Пожар"_w);
    const auto got = [&] {
      for (const auto& r : sim.Requests()) {
        // The value "43.12" of the document arrives as the two bytes 43 and 12; the text follows
        // from byte 6.
        if (r.address != 3 || r.plain[3] != 43 || r.plain[4] != 12 || r.plain[5] != 0x20) continue;
        bool same = true;
        // The cast matters where char is signed: the first letter is 0x8F in CP866, which would
        // compare as -113 instead of 143.
        for (std::size_t i = 0; i < text.size(); ++i)
          same &= r.plain[6 + i] == static_cast<uint8_t>(text[i]);
        if (same) return true;
      }
      return false;
    };
    // The frame may still be queued when the script ends, so the requests are polled while
    // messages are pumped.
    EXPECT_TRUE(PumpUntil(got, 10s));
  }
  script::FreeMainObjectRegistry();
}

}  // namespace
}  // namespace kes::model
