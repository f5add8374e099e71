// A scenario on the real script host reads a key's text code, its owner's
// short name and its access level, with the script calls marshalled to the
// main thread as in the core.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/GroupAccess.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "script/ScriptHost.h"
#include "tests/access/ScriptLogForm.h"

namespace kes::access {
namespace {

using platform::Utf8ToAnsi;
using platform::literals::operator""_w;

// Guards against a hang only; nothing is timed.
constexpr int kGuardMs = 10000;

// "СОЗДАТЬОБЪЕКТ" answers the keys by the names "Ключ" and "ПИН".
class KeyForm : public testing::ScriptLogForm {
 public:
  // A call without arguments or with another name adds no result. The comparison is between wide
  // strings, hence the _w literals.
  void CreateScriptObject(script::TCoreProcArgList& Args,
                          script::TCoreProcRetValueList& Results) override {
    if (Args.Empty()) return;
    if (Args[0].Text == "Ключ"_w) Results.Add().SetObject(touch);
    if (Args[0].Text == "ПИН"_w) Results.Add().SetObject(pin);
  }
  // Borrowed pointers: the test points them at its local keys before the script starts, and the
  // keys must live until it has ended.
  script::TAbstractRSObj* touch = nullptr;
  script::TAbstractRSObj* pin = nullptr;
};

TEST(KeyScript, AScenarioReadsTheCodeTextTheOwnersShortNameAndTheLevel) {
  script::CreateMainObjectRegistry();
  KeyForm form;
  {
    // The inner block sets the order of destruction: the host goes first, then the keys, owners
    // and level, and only then is the registry freed. The form stays outside because the host uses
    // it and its messages are read after the block.
    TGroupAccess level;
    level.SetID(5);
    level.SetName(Utf8ToAnsi("Дневной"));
    TKesPersonal ivanov, petrova;
    ivanov.SetID(1);
    ivanov.SetName(Utf8ToAnsi("Иванов"));
    // No middle name is set here, so the short name has one initial; the other owner has both
    // names and gets two.
    ivanov.SetFirstName(Utf8ToAnsi("Пётр"));
    petrova.SetID(2);
    petrova.SetName(Utf8ToAnsi("Петрова"));
    petrova.SetFirstName(Utf8ToAnsi("Анна"));
    petrova.SetMidName(Utf8ToAnsi("Сергеевна"));

    TMark touch;
    touch.SetID(11);
    // The type goes first because SetCode converts by it.
    touch.SetKeyType(3);
    touch.SetCode({0x01, 0xAB, 0xCD});
    touch.SetOwner(&ivanov);
    touch.SetAccessLevel(&level);
    TMark pin;  // without a level
    pin.SetID(12);
    pin.SetKeyType(2);
    pin.SetCode({'0', '7', '1', '2'});
    pin.SetOwner(&petrova);
    form.touch = &touch;
    form.pin = &pin;

    script::TScriptHostOptions options;
    options.TimerMs = 0;
    script::TScriptObject host(&form, {}, options);
    // The global pointer refers to a local host, so it is cleared below before the host is
    // destroyed.
    script::SetGlobalScriptHost(&host);
    script::RScriptInfo info;
    info.Name = "keys";
    info.Text = Utf8ToAnsi(
        "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ к;\n ПЕРЕМ п;\nНАЧАЛОСЦЕНАРИЯ\n"
        " к = СОЗДАТЬОБЪЕКТ(\"Ключ\");\n"
        " СООБЩИТЬ(к.СТРОКОВЫЙПАРОЛЬ(), 0);\n"
        " СООБЩИТЬ(к.СОТРУДНИК().ФИО(), 0);\n"
        " СООБЩИТЬ(к.ГРУППАДОСТУПА().ИД(), 0);\n"
        " СООБЩИТЬ(к.ГРУППАДОСТУПА().НАЗВАНИЕ(), 0);\n"
        " п = СОЗДАТЬОБЪЕКТ(\"ПИН\");\n"
        " СООБЩИТЬ(п.СТРОКОВЫЙПАРОЛЬ(), 0);\n"
        " СООБЩИТЬ(п.СОТРУДНИК().ФИО(), 0);\n"
        " СООБЩИТЬ(п.ГРУППАДОСТУПА(), 0);\n"
        " СООБЩИТЬ(\"конец\", 0);\n"
        "КОНЕЦСЦЕНАРИЯ\n");
    host.RunScript(info, {});
    // The script's last statement reports this word, so seeing it as the last message means that
    // all earlier ones have arrived.
    const auto ended = [&] {
      const auto lines = form.Messages();
      return !lines.empty() && lines.back() == "конец";
    };
    // The script's calls are carried out on this thread, so it has to serve them while it waits; a
    // plain blocking wait would leave the script stuck at its first call.
    EXPECT_TRUE(platform::WaitServingSends(ended, kGuardMs))
        << ::testing::PrintToString(form.Messages());
    // The last message can arrive while the script thread is still finishing, so every host thread
    // must be idle before the host and the keys go away.
    const auto idle = [&] {
      for (int i = 0; i < script::TScriptObject::kThreads; ++i)
        if (!host.Thread(i).Idle()) return false;
      return true;
    };
    EXPECT_TRUE(platform::WaitServingSends(idle, kGuardMs));
    script::SetGlobalScriptHost(nullptr);
  }
  // The touch key's script text is the byte-reversed one: 01 AB CD reads as "CDAB01". The PIN
  // keeps its leading zero, and its missing level is reported as an empty string without stopping
  // the script.
  EXPECT_EQ(form.Messages(), (std::vector<std::string>{"CDAB01", "Иванов П.", "5", "Дневной",
                                                       "0712", "Петрова А. С.", "", "конец"}));
  script::FreeMainObjectRegistry();
}

}  // namespace
}  // namespace kes::access
