// The failure forms and the gateway caller check, on calls made in the test.
#include <gtest/gtest.h>

#include "platform/Text.h"
#include "services/FailureForms.h"
#include "tests/services/ServicesFixture.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;
using rpc::TRpcFunction;
using rpc::TRpcParamList;
using rpc::TRpcStruct;

namespace {

// Gateway and Gateway119 run the same function and differ only in its flag, which decides whether
// a missing tag gets a code of its own.
enum class Form { Code1, Code1Method, Gateway, Gateway119, Values, Swallowed };

// Lets the table of cases name a form as plain data, although RunValues needs an extra callback
// that the others do not take.
void RunForm(Form form, TRpcCall& call, const std::function<void()>& body) {
  switch (form) {
    case Form::Code1:
      return RunCode1(call, body);
    case Form::Code1Method:
      return RunCode1Method(call, body);
    case Form::Gateway:
      return RunGateway(call, false, body);
    case Form::Gateway119:
      return RunGateway(call, true, body);
    case Form::Values:
      // The callback writes the failure as two ordinary values, false and the message, so the
      // caller sees no fault.
      return RunValues(call, body, [&](const std::string& m) {
        call.Return.AddItemBoolean(false);
        call.Return.AddItemString(m);
      });
    case Form::Swallowed:
      return RunSwallowed(call, body);
  }
}

}  // namespace

TEST(FailureForms, EachFormAnswersEachFailureInItsShape) {
  const std::string full(std::string("Запрос не может быть выполнен"_w));
  // The Code1 forms pass the exception's text on, Code1Method with the method name in front. The
  // gateway forms replace it with a fixed text for the code: 123 stays 123, but the address in the
  // message is lost. A missing tag is 258 without the flag and 119 with it, and an exception of an
  // unrelated type ends as 258.
  const struct {
    Form form;
    std::function<void()> body;
    int code;          // 0: no fault
    std::string text;  // fault text, or the second value of the values form
  } cases[] = {
      {Form::Code1, [] { throw platform::Exception("Зона не найдена"_w); }, 1,
       std::string("Зона не найдена"_w)},
      {Form::Code1, [] { throw rpc::ERPCStackFull(); }, 1, full},
      {Form::Code1Method, [] { throw platform::Exception("x"); }, 1,
       std::string("Ошибка выполнения метода Probe: x"_w)},
      {Form::Gateway, [] { throw EXmlRpcError(123, "Device with address 1/2/3 was not found"); },
       123, "Device is unknown for HwServer"},
      {Form::Gateway, [] { throw rpc::ERPCTagValueError("Command", "Tag was not found"); }, 258,
       "Unknown error"},
      {Form::Gateway119, [] { throw rpc::ERPCTagValueError("Command", "Tag was not found"); }, 119,
       "Obligatory parameter required"},
      {Form::Gateway119, [] { throw rpc::ERPCStackFull(); }, 127, "Query can not be completed"},
      {Form::Gateway, [] { throw std::runtime_error("any"); }, 258, "Unknown error"},
      {Form::Values, [] { throw platform::Exception("bad"); }, 0, "bad"},
      {Form::Swallowed, [] { throw platform::Exception("bad"); }, 0, ""},
  };
  for (const auto& c : cases) {
    // The expected text of the Code1Method case contains this name.
    const std::string method = "Probe";
    TRpcParamList params;
    TRpcFunction result;
    TRpcStruct caller;
    TRpcCall call{method, params, result, caller};
    // Every form has to discard this value: the values form must end with exactly two items and
    // the swallowed one with none.
    result.AddItemInteger(7);  // what the body had added before it failed
    RunForm(c.form, call, c.body);
    EXPECT_EQ(result.GetErrorCode(), c.code) << static_cast<int>(c.form) << " " << c.text;
    if (c.code != 0) {
      EXPECT_EQ(result.GetErrorMsg(), c.text);
    } else if (c.form == Form::Values) {
      // Stops the test here on a wrong count, since the items are read by index next.
      ASSERT_EQ(result.GetCount(), 2);
      EXPECT_FALSE(result.GetItem(0).GetAsBoolean());
      EXPECT_EQ(result.GetItem(1).GetAsString(), c.text);
    } else {
      EXPECT_EQ(result.GetCount(), 0);
    }
  }
}

// --- The gateway caller check ------------------------------------------------------------

class CallerCheck : public ServicesCore {};

// The cases show the order of the checks. Without a GUID even an unknown peer passes. With one,
// the peer must be known (113), the GUID must be its own (128) and its Scribe must hold bit 16
// (112).
TEST_F(CallerCheck, AGuidCallerMustBeASubscriberWithThatGuidAndTheRight) {
  TPRCClientHWSrv& subscriber = services_.GatewayClients().FindOrAddClient({40000, "127.0.0.1", 0});
  subscriber.NewGuid();
  // 16 | 1 is 17 and holds the bit, while 32 | 128 below is 160 and does not, so the second client
  // fails on its right alone.
  subscriber.Scribe = 16 | 1;
  // The first reference is still used after this call, so adding a client must not move those
  // already in the list.
  TPRCClientHWSrv& noRight = services_.GatewayClients().FindOrAddClient({40001, "127.0.0.1", 0});
  noRight.NewGuid();
  noRight.Scribe = 32 | 128;
  const struct {
    const char* name;
    int port;
    std::string guid;  // empty: no member GUID
    int fault;         // 0: the call goes on
  } cases[] = {
      {"no GUID, unknown peer", 50000, "", 0},
      {"GUID, unknown peer", 50000, subscriber.Guid, 113},
      {"GUID of another", 40000, noRight.Guid, 128},
      {"no right of bit 16", 40001, noRight.Guid, 112},
      {"subscriber", 40000, subscriber.Guid, 0},
  };
  for (const auto& c : cases) {
    const std::string method = "ControlRelay";
    TRpcParamList params;
    TRpcFunction result;
    TRpcStruct caller;
    // A peer is recognised by address and port together; the cases share one address and differ by
    // port.
    caller.AddItemString("IP", "127.0.0.1");
    caller.AddItemInteger("Port", c.port);
    TRpcStruct request;
    request.AddItemInteger("Command", 1);
    // Written in small letters here, while the relay test over TCP sends GUID; the member is found
    // either way.
    if (!c.guid.empty()) request.AddItemString("guid", c.guid);
    TRpcCall call{method, params, result, caller};
    // The return value and the fault must agree: true leaves the error code at 0, false comes with
    // the code set.
    EXPECT_EQ(services_.CheckGatewayCaller(call, &request), c.fault == 0) << c.name;
    EXPECT_EQ(result.GetErrorCode(), c.fault) << c.name;
  }
}
