// The measurement methods over real TCP from Python's xmlrpc.client, against
// a main window whose line 1 runs on a pseudo-terminal with the device
// simulator: device 3 (type 4, loops read by command 27), device 5 (type 9,
// by command 57), device 7 (type 12, whose zone reads fail) and device 6 (a
// power supply, type 33 version 1.02). The local receiver is a Python
// server on a listening socket the test hands down, named as ReceiverPort;
// the clients' call-backs go to a second one on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "CoreComp/AdcZones.h"
#include "CoreComp/MRSS.h"
#include "core/shell/ShellLink.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/devices/Measurement.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/core/ShellTool.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"
#include "tools/rs485sim/Rs485Sim.h"
#include "xmlrpc/RpcLog.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;

namespace {

using namespace std::chrono_literals;

// Waits while dispatching this thread's messages; a plain sleep would keep back the changes that
// arrive as messages. The condition is tested before the deadline, so it is tried at least once
// even with a timeout of zero.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    platform::ProcessMessages(10);
  }
  return true;
}

// Hex keeps Cyrillic text plain ASCII on its way through the script's output, and it matches
// Python's encode('utf-8').hex(). The loop takes unsigned chars because a negative char would
// print as ffffffd0 instead of d0.
std::string Utf8Hex(std::string_view ansi) {
  std::string h;
  for (unsigned char c : platform::AnsiToUtf8(ansi)) h += platform::Format("%02x", c);
  return h;
}

// A listening socket on 127.0.0.1 that a child process inherits.
int InheritedListener(int& port) {
  // The socket is made without a close-on-exec flag, so the Python child can go on using the same
  // descriptor number.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  // The port in `a` is zero, so the system picks a free one; getsockname below reads back which.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening starts here, before Python runs, so early connections wait in the queue instead of
  // being refused.
  EXPECT_EQ(::listen(fd, 64), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
  port = ntohs(a.sin_port);
  return fd;
}

constexpr std::uint8_t kLoopDevice = 3, kMeasureDevice = 5, kSupply = 6, kFailing = 7;

// Port 1 and panel 0 are fixed, since the simulator serves a single line: device 3 is 0x01000300.
// An element number can be added in the low byte.
std::uint64_t DeviceAddress(std::uint8_t device) {
  return (1ull << 24) | (static_cast<std::uint64_t>(device) << 8);
}

// The simulator and the receiver's socket must exist before the core starts, because its settings
// name both. The tests begin once the line has registered all four devices, and TearDown undoes
// this in the opposite order.
class Measurements : public ServicesCore {
 protected:
  void BeforeCreate() override {
    receiver_ = InheritedListener(receiverPort_);
    rs485sim::TOptions o;
    o.turnaroundUs = 3000;
    sim_.SetOptions(o);
    sim_.AddDevice(kLoopDevice, 4, 7);
    sim_.AddDevice(kMeasureDevice, 9, 7);
    sim_.AddDevice(kSupply, 33, 102);
    sim_.AddDevice(kFailing, 12, 7);
    sim_.Start((Dir() / "ttyCOM1").string());
    // The settings take the port as eight hex digits, as a dword value is written, and point line
    // COM1 at the simulator's terminal.
    folder_->SetCoreValues(platform::Format("\"ReceiverPort\"=dword:%08x\r\n", receiverPort_) +
                           core::testing::PortsAt(sim_.Path()));
  }
  void SetUp() override {
    ServicesCore::SetUp();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    // Making the line active starts the search for devices; they enter the model as messages are
    // processed, which is why SetUp pumps below.
    form_->mRSS()->FindPortByNumber(1)->SetActive(true);
    for (std::uint8_t d : {kLoopDevice, kMeasureDevice, kSupply, kFailing})
      ASSERT_TRUE(PumpUntil([&] { return Device(d) != nullptr && Device(d)->PortManager; }, 30s))
          << "device " << int(d) << " was never registered";
    for (std::uint8_t d : {kLoopDevice, kMeasureDevice, kSupply, kFailing}) {
      // The scripts name devices by these IDs: device 5 becomes 505 and device 6 becomes 606.
      Device(d)->SetID(100 * d + d);
      // The elements the configuration would list for the device.
      for (std::uint64_t element = 1; element <= 4; ++element)
        Device(d)->Addresses.Add()->SetValue(static_cast<std::int64_t>(DeviceAddress(d) | element));
      // A loop's ID tells its device and place: the second loop of device 3 is 3002.
      for (std::size_t i = 0; i < Device(d)->Loops().size(); ++i)
        Device(d)->Loops()[i]->SetID(static_cast<std::int32_t>(1000 * d + i + 1));
      form_->Model().AttachDeviceLoops(Device(d), 0);
    }
    // Shows that the core took the port from the settings; otherwise the receiver's tests would
    // wait for call-backs that can't arrive.
    ASSERT_EQ(form_->GetReceiverPort(), receiverPort_);
    // Forgets the requests made while the devices were being registered, so Requests lists just
    // those of the test.
    sim_.ClearRequests();
  }
  void TearDown() override {
    // The lines stop before the window goes, and the simulator stops after both, so no line is
    // still using the terminal when its other end closes.
    for (int n = 1; n <= 6; ++n) form_->mRSS()->FindPortByNumber(n)->SetActive(false);
    ServicesCore::TearDown();
    sim_.Stop();
    ::close(receiver_);
  }
  // Null while the address isn't in the model yet, or when its entry is another kind of object, so
  // SetUp can call this again and again while it waits.
  model::TRSDevice* Device(std::uint8_t d) {
    const int i = form_->Model().IndexOfDeviceByAddress(DeviceAddress(d));
    return i < 0 ? nullptr : dynamic_cast<model::TRSDevice*>((*form_->Model().Devices)[i]);
  }
  // A zone of line `port`'s session with its value and states set.
  void AddZone(int port, int device, int loop, std::int32_t type, std::int32_t dbIndex,
               std::int32_t objectId, std::int32_t adc, std::int32_t status = 0,
               std::vector<std::int32_t> states = {}) {
    lines::TRebuildRSS* session = form_->mRSS()->FindPortByNumber(port)->Session();
    // The running line uses the same zones, so the lock is held until every value is set and no
    // half-filled zone can be seen.
    std::lock_guard<std::recursive_mutex> lock(session->Lock());
    const std::string key = lines::ZoneKey(0, device, loop);
    session->AddADCZone(key, -1, -1, type, dbIndex, 0, 1, objectId);
    // AddADCZone takes no measured value or state, so the zone is looked up again by its key and
    // these are set directly.
    lines::TADCZone* zone = session->Zones().FindZone(key);
    zone->ADC = adc;
    zone->StatusShl = status;
    zone->States = std::move(states);
  }
  // The script with `p` (the core), `rx` (the receiver) and `cb` (a
  // call-back server) made first.
  std::string Script(const std::string& body) const {
    // The receiver's server is built on the descriptor number the child inherited, while `cb`
    // opens a socket of its own and tells its port through `a`.
    return Proxy() + "rx = Callbacks(" + std::to_string(receiver_) + ")\ncb = Callbacks()\n" +
           "a = dict(IPSERVER='127.0.0.1', PORTSERVER=cb.port)\n" + body;
  }
  std::vector<std::string> Python(const std::string& body) {
    TPythonPeer py(Script(body));
    return py.Rest();
  }
  // Every request the simulated devices took (address and data bytes).
  std::string Requests() const {
    std::string out;
    for (const auto& r : sim_.Requests()) {
      // Byte 3 is the command, and 1 is the poll the line keeps repeating. The length is checked
      // first, so a shorter packet is never read past its end.
      if (r.plain.Length() < 4 || r.plain[3] == 1) continue;  // not the polls
      out += "\n" + std::to_string(r.address) + ":";
      for (std::size_t i = 3; i < r.plain.Length(); ++i) out += " " + std::to_string(r.plain[i]);
    }
    return out;
  }
  bool MonitorHas(std::string_view text) {
    for (const auto& line : form_->MonitorPage().Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  rs485sim::TSimulator sim_;
  // Stays -1 until BeforeCreate opens the socket.
  int receiver_ = -1;
  int receiverPort_ = 0;
};

// --- Addresses ---------------------------------------------------------------------------

TEST(MeasurementAddresses, DottedTextTakesDecimalPartsOnlyAndTheirLowBytes) {
  const struct {
    const char* text;
    std::uint32_t value;  // 0 with `fails`
    bool fails;
  } cases[] = {
      {"10.0.1.5", 0x0A000105u, false},
      {"127.0.0.1", 0x7F000001u, false},
      {"1.2.3", 0x010203u, false},
      {"256.1.2.3", 0x00010203u, false},
      {"-1.0.0.0", 0xFF000000u, false},
      {"", 0, true},
      {"10..1.5", 0, true},
      {"10.0.1.5.", 0, true},
      {"$0A.0.1.5", 0, true},
      {"0x0A.0.1.5", 0, true},
      {"10.0.1.x", 0, true},
      {"99999999999.1", 0, true},
  };
  // Each part moves the earlier ones up by eight bits and adds its own low byte. So "1.2.3" gives
  // 0x010203, 256 adds 0 and -1 adds 0xFF. An empty part, a hex prefix or a number too large for
  // an integer throws instead.
  for (const auto& c : cases) {
    if (c.fails) {
      EXPECT_THROW(DottedTextToAddress(c.text), platform::EConvertError) << c.text;
    } else {
      EXPECT_EQ(DottedTextToAddress(c.text), c.value) << c.text;
    }
  }
  EXPECT_EQ(AddressToDottedText(0x0A000105u), "10.0.1.5");
  EXPECT_EQ(AddressToDottedText(0xFFFFFFFFu), "255.255.255.255");
}

// --- Requests to one device --------------------------------------------------------------

TEST_F(Measurements, GetADCOfZoneAnswersTheLoopValueInBothFormsAndRefusesWhatItCannotAsk) {
  // Each zone gets a value of its own, so an answer from the wrong device or zone shows up at
  // once.
  sim_.SetZone(kMeasureDevice, 3, 42);
  sim_.SetZone(kLoopDevice, 2, 17);
  // Device 7 answers this query with an error in place of a measurement. The client must then get
  // Error 9 and value 0, still with Result true, because the request itself was carried out.
  sim_.SetAnswer(kFailing, 57, 58, {0, 9});
  // GetLoop counts from 0 while addresses count from 1, so loop 1 is zone 2, as the check below
  // makes sure.
  model::TRSShl* loop = Device(kLoopDevice)->GetLoop(1);
  ASSERT_NE(loop, nullptr);
  ASSERT_EQ(loop->RSAddress & 0xFF, 2u);
  // `ask` counts the call-backs before each request, so it waits for one more and prints that one.
  // A refusal is printed from the immediate answer and makes no call-back.
  const auto out = Python(R"PY(
a['MethodNameForAnswer'] = 'Ans'
def ask(*args):
    n = len(cb.bodies)
    r = p.GetADCOfZone(*args)
    if r != {'Result': True}:
        print(r[0], r[1].encode('utf-8').hex())
        return
    m, params = cb.calls(n + 1)[-1]
    d = params[0]
    print(m, d['MethodName'], d['ZONEINDEX'], d['Comment'], d.get('ZoneId'), d.get('ReturnHandle'),
          d.get('ADCValue'), d.get('Error'), d['Result'])
ask(dict(a, ComPort=1, PKUAddress=0, DeviceAddress=5, AggregateAddress=3))
ask(dict(a, ComPort=1, PKUAddress=0, DeviceAddress=7, AggregateAddress=1))
ask(dict(a, ReturnHandle=7), )PY" +
                          std::to_string(loop->ID()) +
                          R"PY()
ask(dict(a, ComPort=1, DeviceAddress=9, AggregateAddress=1))
ask(dict(a, ComPort=1, DeviceAddress=5))
ask(dict(a, ComPort=200, DeviceAddress=5, AggregateAddress=1))
ask(dict(a, ReturnHandle=7), 999999)
)PY");
  // In the address form ZoneId and ReturnHandle stay None, as the client gave neither. A device
  // that isn't there and a missing zone number are refused with different texts.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "Ans GetADCOfZone 3 1/0/5/3 None None 42 None True",
                     "Ans GetADCOfZone 1 1/0/7/1 None None 0 9 True",
                     "Ans GetADCOfZone 2 1/0/3/2 " + std::to_string(loop->ID()) + " 7 17 None True",
                     "False " + Utf8Hex("Прибор не найден"_w),
                     "False " + Utf8Hex("Не найден номер зоны"_w),
                     "False " + Utf8Hex("Прибор не найден"_w),
                     "False " + Utf8Hex("Не верно указан ID зоны"_w),
                 }));
  EXPECT_EQ(form_->RpcStack()->PendingCount(), 0) << "every answer ended its request";
}

TEST_F(Measurements, GetVoltageOfDeviceAnswersOnceAfterTheSupplysSixthReply) {
  // The supply's texts in its own code page: "12.5" and a Cyrillic letter.
  for (std::uint8_t item = 1; item <= 5; ++item)
    sim_.SetZoneText(kSupply, item, {'1', '2', '.', static_cast<std::uint8_t>('0' + item), 0x82});
  // The group query answers for item 3 as well, with two bytes, low byte first: 34 12 is 0x1234,
  // or 4660.
  sim_.SetGroupValue(kSupply, 7, 0, {0x34, 0x12});
  // A loop that doesn't exist is written "None", which is how the script prints a missing ZoneId,
  // so the two texts can be compared directly.
  const std::string zoneIds = [&] {
    std::string ids;
    for (int n = 1; n <= 5; ++n) {
      const model::TRSShl* loop = Device(kSupply)->GetLoop(n - 1);
      ids += (ids.empty() ? "" : " ") + (loop ? std::to_string(loop->ID()) : std::string("None"));
    }
    return ids;
  }();
  // The struct holds the member "3" twice, and a Python dict keeps the last one. The names are
  // therefore searched in the raw body, while s['3'] shows the group query's answer. [::-1] turns
  // the (params, method) pair that loads returns around.
  const auto out = Python(R"PY(
import re
a['MethodNameForAnswer'] = 'AnswerVoltage'
print(repr(p.GetVoltageOfDevice(dict(a, DeviceID=606, ReturnHandle=9))))
(path, body), = cb.wait(1)
text = body.decode('cp1251')
print(' '.join(re.findall(r'<name>(\d)</name>', text)))
m, params = xmlrpc.client.loads(text)[::-1]
d = params[0]
s = d['AnswerStruct']
print(m, d['MethodName'], d['Result'])
for n in ('1', '2', '4', '5'):
    print(n, s[n]['ZoneType'], s[n]['ADCValue'].encode('utf-8').hex(), s[n]['ReturnHandle'])
print('3', s['3']['ZoneType'], s['3']['ADCValue'])
print(' '.join(str(s[n].get('ZoneId')) for n in ('1', '2', '3', '4', '5')))
for arg in (dict(a, DeviceID=505), dict(a), dict(a, DeviceID=1)):
    r = p.GetVoltageOfDevice(arg)
    print(repr(r) if r == () else (r[0], r[1].encode('utf-8').hex()))
)PY");
  // One immediate answer, the names, the heading, four single values, the group value, the zone
  // IDs and three refused requests make twelve lines.
  ASSERT_EQ(out.size(), 12u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], "()");
  EXPECT_EQ(out[1], "1 2 3 4 5 3") << "one member per reply, in the order of the replies";
  EXPECT_EQ(out[2], "AnswerVoltage GetADCOfZone True");
  // Number 3 is missing here because its text is replaced by the group query's integer, which is
  // checked on its own below.
  const struct {
    const char* number;
    int kind;
    char digit;
  } singles[] = {{"1", 1, '1'}, {"2", 2, '2'}, {"4", 6, '4'}, {"5", 4, '5'}};
  for (std::size_t i = 0; i < 4; ++i) {
    // The simulator's byte 0x82 has to arrive as the letter В, so the text is converted on its way
    // and not passed on byte by byte.
    const std::string text = std::string("12.") + singles[i].digit + "В"_w.data();
    EXPECT_EQ(out[3 + i], platform::Format("%s %d %s 9", singles[i].number, singles[i].kind,
                                           Utf8Hex(text).c_str()));
  }
  EXPECT_EQ(out[7], "3 5 4660") << "the group query's integer, low byte first";
  EXPECT_EQ(out[8], zoneIds);
  EXPECT_EQ(out[9], "()") << "a device of another type is not asked";
  EXPECT_EQ(out[10], "()") << "no DeviceID";
  // Of the three requests that can't be served, only the one with an unknown ID gets a text; the
  // other two end with an empty answer.
  EXPECT_EQ(out[11], "(False, '" + Utf8Hex("Не верно указан ID устройства"_w) + "')");
  EXPECT_EQ(form_->RpcStack()->PendingCount(), 0);
}

TEST_F(Measurements, CalcCapacityBatterySetsTheTestFlagByTheDevicesText) {
  // A device text that begins like this means that a test is running, so the answer ends with
  // starttestcapacity. The time text "12:00" of the second query gives stoptestcapacity.
  sim_.SetGroupValue(kSupply, 14, 5, {'T', 'e', 'C', 't', ' ', '5'});
  sim_.SetGroupValue(kSupply, 13, 5, {'1', '2', ':', '0', '0'});
  // Command stands three times in each call-back, and a dict would keep just the last, so the
  // script searches the raw body for them.
  const auto out = Python(R"PY(
import re
a['MethodNameForAnswer'] = 'AnswerCapacityBattery'
for n, command in enumerate(('querycapacity', 'QueryTime')):
    print(repr(p.CalcCapacityBattery(dict(a, DeviceID=606, Command=command, TestTime=30,
                                          ReturnHandle=4))))
    path, body = cb.wait(n + 1)[n]
    text = body.decode('cp1251')
    m, params = xmlrpc.client.loads(text)[::-1]
    d = params[0]
    print(m, d['MethodName'], d['DeviceID'], d['ReturnHandle'], d['ADCValue'],
          re.findall(r'<name>Command</name>\s*<value>(?:<string>)?([^<]*)', text))
for arg in (dict(a, DeviceID=606, Command='querycapacity'), dict(a, DeviceID=606, Command='x',
                                                                TestTime=1)):
    print(repr(p.CalcCapacityBattery(arg)))
)PY");
  // The last two requests, one without TestTime and one with an unknown command, are answered
  // empty and get no call-back.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "()",
                     "AnswerCapacityBattery GetADCOfZone 606 4 TeCt 5 ['querycapacity', "
                     "'querycapacity', 'starttestcapacity']",
                     "()",
                     "AnswerCapacityBattery GetADCOfZone 606 4 12:00 ['QueryTime', 'QueryTime', "
                     "'stoptestcapacity']",
                     "()",
                     "()",
                 }))
      << platform::AnsiToUtf8(form_->MonitorPage().Text()) << Requests();
  // The first query set the flag on the device, so finding it false shows that the second one
  // changed it back.
  EXPECT_FALSE(Device(kSupply)->CapacityTest) << "the second text cleared it";
  EXPECT_EQ(form_->RpcStack()->PendingCount(), 0) << "an unknown command keeps nothing";
}

// --- The zones of the lines ---------------------------------------------------------------

TEST_F(Measurements, GetAllADCSendsEachLineInUseWithZonesToTheReceiver) {
  // The two zones differ in every number the receiver gets, and the second has a negative value
  // and state to show that signs are kept.
  AddZone(1, kLoopDevice, 1, 6, 11, 901, 40, 3);
  AddZone(1, kLoopDevice, 2, 7, 12, 902, -6, -1);
  AddZone(2, 9, 1, 6, 13, 903, 50);  // line 2 is not in use
  // The argument says which client the data is for and is passed on in Clients; the data itself
  // goes to the receiver. Bad texts give a fault that names the part at fault: '' for the empty
  // text and 'x' for "10.0.x.5".
  const auto out = Python(R"PY(
print(repr(p.GetAllADC('10.0.1.5')), repr(p.GetAllADC('10.0.1.6')))
for m, (s,) in rx.calls(2):
    print(m, s['Clients'], [(z['ADC'], z['Gisterezis'], z['BDAdd'], z['BDIndexZone'], z['StatusShl'])
                            for z in s['DataArray']])
for text in ('', '10.0.x.5'):
    try:
        p.GetAllADC(text)
    except xmlrpc.client.Fault as f:
        print(f.faultCode, f.faultString)
)PY");
  EXPECT_EQ(out, (std::vector<std::string>{
                     "() ()",
                     "OnReceivedData ['10.0.1.5'] [(40, 1, False, 11, 3), (-6, 1, False, 12, -1)]",
                     "OnReceivedData ['10.0.1.6'] [(40, 1, False, 11, 3), (-6, 1, False, 12, -1)]",
                     "1001 '' is not a valid integer value",
                     "1001 'x' is not a valid integer value",
                 }));
}

TEST_F(Measurements, GetRzdsADCAveragesTheTrustedZonesOfEachObjectAndChecksTheCallbackHost) {
  // Object 901 has two zones of type 3, so its average is (3 + 4) / 2 = 3.5, sent as 4. The zone
  // of type 4 would raise it to 107 / 3 if the type were not checked.
  AddZone(1, kLoopDevice, 1, 3, 0, 901, 3);
  AddZone(1, kLoopDevice, 2, 3, 0, 901, 4);
  AddZone(1, kLoopDevice, 3, 4, 0, 901, 100);  // another type
  // State 187 takes this zone out of the average. With no zone left, object 902 gets 0, the same
  // as object 903, which has no zones at all.
  AddZone(1, kLoopDevice, 4, 3, 0, 902, 9, 0, {5, 187});
  // Two requests in the middle get no call-back: one names a host that is refused, the other has
  // no Data. The last one shows that the core still answers, and since "Again" comes second,
  // nothing was sent for those two.
  const auto out = Python(R"PY(
items = [{'ObjectID': 901, 'Type': 3}, {'ObjectID': 902, 'Type': 3}, {'ObjectID': 903, 'Type': 3}]
print(repr(p.GetRzdsADC(dict(a, Data=items, MethodNameForAnswer='Rz'))))
print(repr(p.GetRzdsADC(dict(a, Data=items[:1], MethodNameForAnswer='Rz', IPSERVER='10.1.2.3'))))
print(repr(p.GetRzdsADC(dict(a, MethodNameForAnswer='Rz'))))
print(repr(p.GetRzdsADC(dict(a, Data=items[1:2], MethodNameForAnswer='Again'))))
for m, (s,) in cb.calls(2):
    print(m, [(d['ObjectID'], d['Type'], d['ADCValue']) for d in s['Data']])
)PY");
  EXPECT_EQ(out, (std::vector<std::string>{
                     "()",
                     "()",
                     "()",
                     "()",
                     "Rz [(901, 3, 4), (902, 3, 0), (903, 3, 0)]",
                     "Again [(902, 3, 0)]",
                 }));
  EXPECT_TRUE(MonitorHas("call-back Rz to 10.1.2.3")) << "the refused host is named";
  EXPECT_TRUE(MonitorHas("not answered")) << "the request without Data";
  EXPECT_EQ(form_->RpcStack()->PendingCount(), 0) << "no request stays";
}

TEST_F(Measurements, AZoneValueAskedOverTheShellLinkGoesToTheShellHost) {
  AddZone(1, kLoopDevice, 1, 3, 11, 901, 55);
  // In state 187 the state is sent in place of the measured 66.
  AddZone(1, kLoopDevice, 2, 3, 12, 902, 66, 187);
  // The script prints "ready" once its server is up, and the test sends nothing before it has read
  // that line.
  TPythonPeer py(Script(R"PY(
print('ready')
for m, params in rx.calls(2):
    print(m, params)
)PY"));
  ASSERT_EQ(py.Line(), "ready");
  // The tool speaks to the core through the shell link, so the questions come in by another way
  // than the XML-RPC methods used above.
  core::testing::TShellTool shell(form_->ShellLink()->Path());
  ASSERT_EQ(shell.Line("hello 1"), "client 1");
  // The host 127.0.0.1 (low byte first), then the zone's database index.
  for (const char* index : {"63000000", "0b000000", "0c000000"})
    EXPECT_EQ(shell.Line(std::string("send 0x0012 0100007f") + index), "reply 0 -");
  // The indexes are sent low byte first: 63000000 is 99, 0b000000 is 11 and 0c000000 is 12. Index
  // 99 gets the same "reply 0 -" as the others, so that it isn't known shows only in the
  // call-backs. It is asked first, so a wrong one would come ahead of 55.
  EXPECT_EQ(py.Rest(),
            (std::vector<std::string>{"ZoneFromCoreToShell (55,)", "ZoneFromCoreToShell (187,)"}))
      << "nothing for index 99, the state for a zone in state 187";
}

TEST_F(Measurements, AStatisticEventOfTheLineReachesTheReceiverWithTheLoopsState) {
  sim_.SetZone(kLoopDevice, 2, 77);
  model::TRSShl* loop = Device(kLoopDevice)->GetLoop(1);
  ASSERT_NE(loop, nullptr);
  // The state is set on the loop alone; the zone is added without one, so 140 in the event must
  // have been taken from the loop.
  loop->State = 140;
  // The value is written to adc.txt only while logging is on. The switch is shared by the whole
  // process, so it is turned off again below.
  rpc::TLogFile::SetEnabled(true);
  lines::TRebuildRSS* session = form_->mRSS()->FindPortByNumber(1)->Session();
  {
    // The block lets go of the lock before the statistics start, as the line needs it to work on
    // its zones.
    std::lock_guard<std::recursive_mutex> lock(session->Lock());
    session->AddADCZone(lines::ZoneKey(0, kLoopDevice, 2), -1, -1, 6, 21, 0, 1, 1234);
  }
  TPythonPeer py(Script(R"PY(
print('ready')
(m, (s,)), = rx.calls(1)
print(m, [(z['TypeZone'], z['ADC'], z['BDAdd'], z['BDIndexZone'], z['StatusShl'])
          for z in s['DataArray']], sorted(s))
)PY"));
  ASSERT_EQ(py.Line(), "ready");
  // The interval is set before the statistics are switched on, so the first round already uses it.
  session->SetAdcInterval(50);
  session->SetStatisticsReady(true);
  const auto out = py.Rest();
  // Stops further events before the zone and the log are examined.
  session->SetStatisticsReady(false);
  rpc::TLogFile::SetEnabled(false);
  // DataArray is the sole member: an event of the line is for no particular client, so Clients is
  // absent, and BDAdd is True where GetAllADC sends False.
  EXPECT_EQ(out,
            (std::vector<std::string>{"OnReceivedData [(6, 77, True, 21, 140)] ['DataArray']"}));
  {
    std::lock_guard<std::recursive_mutex> lock(session->Lock());
    const lines::TADCZone* zone = session->Zones().FindZone(lines::ZoneKey(0, kLoopDevice, 2));
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->StatusShl, 140) << "stored in the zone";
  }
  // The log is in the ANSI code page, so the bytes are compared as they are and turned into UTF-8
  // just for the failure message.
  const std::string adc = core::testing::ReadFile(Dir() / "adc.txt");
  EXPECT_NE(adc.find(loop->GetPortAddressText() + " АЦП:77 от "_w.data()), std::string::npos)
      << platform::AnsiToUtf8(adc);
}

}  // namespace
