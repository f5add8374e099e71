// A scenario started by an event of a model object, through the real
// script host and virtual machine, reads its event object.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "model/base/OwnerRsObj.h"
#include "model/base/ScriptEvent.h"
#include "model/base/TypeNames.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "script/ScriptHost.h"
#include "script/TypeElement.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/ScenarioSupport.h"

namespace kes::model {
namespace {

using namespace kes::model::testing;
using platform::AnsiToUtf8;
using platform::SameText;
using platform::Utf8ToAnsi;
using platform::literals::operator""_w;
using script::TScriptObject;

// "СОЗДАТЬОБЪЕКТ": one object by name; the script message list.
class ScenarioForm : public script::IMainSciptObjFromForm {
 public:
  void CreateScriptObject(script::TCoreProcArgList& Args,
                          script::TCoreProcRetValueList& Results) override {
    // Any other name, no argument or an unset holder leaves the results empty, so the script gets
    // no object.
    if (!Args.Empty() && Args[0].Text == "Ключи"_w && keyHolder) Results.Add().SetObject(keyHolder);
  }
  script::TScriptLogItem* AddScriptLogItem() override { return &log.emplace_back(); }
  int ScriptLogCount() override { return static_cast<int>(log.size()); }
  void ClearScriptLog() override { log.clear(); }
  std::deque<script::TScriptLogItem> log;
  // Not owned. It must be set before the scenario asks for the object and must stay alive while
  // the scenario runs.
  script::TAbstractRSObj* keyHolder = nullptr;
};

// Frees the key when a script asks it to, in the main thread, as a
// configuration reload would while the script runs.
class KeyHolder : public TOwnerRsObj {
 public:
  KeyHolder() : TOwnerRsObj(otAuxiliary) {}
  void ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                            script::TCoreProcArgList& Args, script::TCoreProcRetValueList& Results,
                            const script::TEvRunningScript& Event) override {
    TOwnerRsObj::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
    // The key is destroyed while the event object of the running script still refers to it. The
    // script's next question about the key must then find it gone.
    if (SameText(Name, "Освободить"_w)) key.reset();
  }
  std::unique_ptr<TestOwner> key;
};

// The script reads the event twice around the release of the key: first the key answers with its
// ID, then with an empty text. The messages it logs on the way are the whole evidence, compared in
// order at the end.
TEST(Scenario, ReadsItsEventObjectAndAFreedKeyAnswersEmpty) {
  script::CreateMainObjectRegistry();
  ScenarioForm form;
  KeyHolder holder;
  form.keyHolder = &holder;
  {
    script::TScriptHostOptions options;
    options.TimerMs = 0;
    TScriptObject host(&form, {}, options);
    script::SetGlobalScriptHost(&host);
    script::TEventCollection events;
    // The event's name is set here because the script reads it back through the event object, not
    // from the subscription.
    script::TEvent* entered = events.EventAt(events.AddByID(28));
    entered->SetName("Проход"_w);
    TestOwner device(otDevice);
    device.SetID(4);
    holder.key = std::make_unique<TestOwner>(otKey);
    holder.key->SetID(6001);

    device.AddSubscription(Subscription(28, 0, 0, 1, "pass"));
    // A copy keeps the event number 28 and the other fields of the subscription, so the new text
    // answers the same event.
    script::TEvRunningScript s = device.Subscriptions()[0];
    s.Script.Text = Utf8ToAnsi(
        "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ е;\n ПЕРЕМ к;\nНАЧАЛОСЦЕНАРИЯ\n"
        " е = ПОЛУЧИТЬСОБЫТИЕ();\n"
        " СООБЩИТЬ(е.РежимПрохода(), 0);\n"
        " СООБЩИТЬ(е.Событие().НАЗВАНИЕ(), 0);\n"
        " СООБЩИТЬ(е.Прибор().ИД(), 0);\n"
        " СООБЩИТЬ(е.Пароль().ИД(), 0);\n"
        " к = СОЗДАТЬОБЪЕКТ(\"Ключи\");\n"
        " к.Освободить();\n"
        " СООБЩИТЬ(е.Пароль(), 0);\n"
        " СООБЩИТЬ(\"конец\", 0);\n"
        "КОНЕЦСЦЕНАРИЯ\n");
    device.AddSubscription(s);

    // No passage mode is put into the data, which is why the script's first message is "-1".
    TScriptEvent data;
    data.SetEvent(entered);
    data.Set(TScriptEvent::sDevice, &device);
    // A plain pointer is passed; the holder stays the owner and can free the key during the run.
    data.Set(TScriptEvent::sKey, holder.key.get());
    ASSERT_TRUE(FireUntilEnd(device, data, 28, form.log, host));
    // The host is a local of this block, so the global pointer to it is cleared before the block
    // ends.
    script::SetGlobalScriptHost(nullptr);
  }
  std::vector<std::string> lines;
  // The compiler's report lines ("[name] ...") stand between the messages.
  for (const auto& item : form.log)
    if (!item.Caption.starts_with("[")) lines.push_back(AnsiToUtf8(item.Caption));
  // In order: the mode never set, the event's name, the device's ID, the key's ID, the freed key
  // as an empty text, and the closing message that ends the wait.
  EXPECT_EQ(lines, (std::vector<std::string>{"-1", "Проход", "4", "6001", "", "конец"}));
  script::FreeMainObjectRegistry();
}

}  // namespace
}  // namespace kes::model
