// The main method table against the real program: build/kescore gets its
// configuration over the shell link from the reference client
// (tools/shelllink): port 1, a type-4 controller at address 3 with loop 1
// (zone 501, in partition 3) and output 1 (zone 601). COM1 is a
// pseudo-terminal with the device simulator behind it, and Python's
// xmlrpc.client calls the core with call-back servers on 127.0.0.1 that
// keep every raw body. One program start per test: each test runs its cases
// in one script.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/RealClient.h"
#include "tests/core/RealCore.h"
#include "tests/core/ShellTool.h"
#include "tests/core/TransferBuilder.h"
#include "tests/services/PythonPeer.h"

using namespace kes;
using namespace kes::core::testing;

namespace {

// The address ties the simulated device to the configuration: SetUp gives it to the simulator,
// Transfer sends it as GLineNo, and Sent filters by it. The Python scripts and the expected
// strings repeat 3, 501 and 601 as plain numbers, so a change here has to be made there too.
constexpr int kDeviceAddress = 3;
constexpr int kLoopZone = 501;
constexpr int kOutputZone = 601;
// This is the partition's GIndex, which ArmObject takes as ObjectIndex; the record's own ID is 1,
// so the two can't be mixed up unnoticed.
constexpr int kPartitionIndex = 3;

// Each test gets a fresh core that already holds the transferred configuration and is polling its
// device. A fatal failure in SetUp skips the test's body, but TearDown still runs and stops the
// program.
class RealMethods : public ::testing::Test {
 protected:
  // The simulated device and the registry values are in place before the program starts. The
  // configuration can only follow the start, because it travels over the running core's shell
  // socket.
  void SetUp() override {
    line_ = &core_.Line(1);
    line_->AddDevice(kDeviceAddress, 4, 7);
    // The gateway's subscription password.
    core_.AddCoreValues("\"Password\"=\"pa55\"\r\n");
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
    // A fatal assertion inside Transfer leaves only Transfer, not SetUp; the wait for the loading
    // message that follows then has nothing to find if the configuration never got through.
    Transfer();
    ASSERT_NE(core_.WaitFor("Загрузка завершена:"), std::string::npos) << core_.Output();
    // The device answers its polls before anything is asked of it.
    ASSERT_TRUE(line_->WaitFor([&] { return line_->CountRequests(kDeviceAddress, 1) >= 2; },
                               std::chrono::seconds(30)))
        << core_.Output();
  }
  // The exit code is part of every test: a core that answers all calls but ends badly still fails
  // here.
  void TearDown() override { EXPECT_EQ(core_.Stop(), 0) << core_.Output(); }

  // Plays the shell's side of a configuration transfer: a greeting, a header, one message per
  // record, then the end. Each step has to be answered with "reply 0 -". The message number is
  // 25700 for the header and 25700 plus the table for a record, so the port in table 11 goes as
  // 25711.
  void Transfer() {
    TShellTool shell((core_.Home() / "kescore-shell.sock").string());
    ASSERT_EQ(shell.Line("hello 1"), "client 1");
    // Records refer to each other by zero-based place, not by ID: the loop and the output have
    // DeviceID 0 although the device's ID is 15, and the device has ComPortID 0 although the
    // port's ID is 1. A second device or port placed first would shift these links.
    const std::vector<std::pair<int, std::string>> records = {
        {2, tb::Loop{.ID = kLoopZone, .Address = 1, .DeviceID = 0, .Name = "L1"}.Bytes()},
        {4, tb::Output{.ID = kOutputZone, .DeviceID = 0, .Address = 1, .Name = "O1"}.Bytes()},
        {5,
         tb::Partition{
             .ID = 1, .GIndex = kPartitionIndex, .FirstLink = 0, .LastLink = 0, .Name = "P3"}
             .Bytes()},
        {6, tb::PartitionLink{.ObjectID = 0, .ShleifID = 0, .ItemType = 3}.Bytes()},
        {9, tb::Device{.ID = 15,
                       .ComPortID = 0,
                       .GLineNo = kDeviceAddress,
                       .DeviceType = 4,
                       .Name = "Q4",
                       .DeviceVersion = 7}
                .Bytes()},
        {11, tb::Port{.ID = 1, .Number = 1}.Bytes()},
    };
    // Each table here has a single record, so its last place is 0. A second record in a table
    // would need a higher value in the header.
    std::map<int, std::int32_t> last;
    for (const auto& [table, bytes] : records) last[table] = 0;
    const auto header = shell.Run("copydata 25700 " + HexOf(TransferHeader(last)));
    // Checked fatally because back() on an empty vector is undefined; the loop below does the same
    // for each record's reply.
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.back(), "reply 0 -");
    for (const auto& [table, bytes] : records) {
      const auto reply =
          shell.Run("copydata " + std::to_string(25700 + table) + " " + HexOf(bytes));
      ASSERT_FALSE(reply.empty());
      EXPECT_EQ(reply.back(), "reply 0 -") << table;
    }
    EXPECT_EQ(shell.Run("end").back(), "reply 0 -");
  }

  // The script's lines; PythonProxy's names and HOME, the program folder.
  std::vector<std::string> Python(const std::string& script) {
    // HOME is set in front of the script, so the script can open the log files the core writes in
    // its own folder. Each print becomes one element of the result, and a script that breaks off
    // early is seen as a short list.
    services::testing::TPythonPeer py(PythonProxy(port_) + "HOME = '" + core_.Home().string() +
                                      "'\n" + script);
    return py.Rest();
  }

  // The data bytes (command onwards) of every request to the device with
  // that command, as decimal numbers.
  std::vector<std::string> Sent(std::uint8_t command) const {
    // Keeps the order in which the simulator received the frames, so a test can compare a whole
    // sequence. The result is a fresh copy on each call, which lets a wait call it repeatedly
    // until enough frames are there.
    std::vector<std::string> out;
    for (const auto& r : line_->Requests()) {
      // The length test comes before the index: the command is at byte 3, so a shorter frame has
      // none to read.
      if (r.address != kDeviceAddress || r.plain.Length() < 4 || r.plain[3] != command) continue;
      std::string bytes;
      // Takes everything from the command to the frame's end, with a space before all but the
      // first number: the bytes 19, 1, 2 become "19 1 2".
      for (std::size_t i = 3; i < r.plain.Length(); ++i)
        bytes += (bytes.empty() ? "" : " ") + std::to_string(r.plain[i]);
      out.push_back(bytes);
    }
    return out;
  }

  // Counts occurrences, not lines: a text that stands twice in one line counts as two. It looks at
  // the output collected so far, so a caller waits for the text first.
  std::size_t OutputLinesWith(const std::string& text) const {
    const std::string out = core_.Output();
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }

  TRealCore core_;
  // Points into core_, which owns the simulator; it is set in SetUp and not deleted here.
  rs485sim::TSimulator* line_ = nullptr;
  int port_ = 0;
};

// The file numbers follow the order of the calls, so a call added before the first two breaks the
// checks on files 1 and 2. The later marks carry the number they should be filed under: if mark 0
// lands in file 7, the loop sends marks 8 to 502. Mark 501 then fills the last file and mark 502
// overwrites file 1, while file 2 still holds the subscription.
TEST_F(RealMethods, AsynchronousAnswersGoWhereThePolicyAllowsAndEveryCallIsLogged) {
  const auto out = Python(R"PY(
import os, time
inc = HOME + '/XMLLOGS/INCOMING/'
# The network log's writer thread files a call just after its answer: a
# file is read once it holds a whole call (with `want` in it), or as it is
# after a guard.
def text(n, want=''):
    t = ''
    for _ in range(200):
        try:
            with open(inc + '%d.txt' % n, 'rb') as f:
                t = f.read().decode('cp1251')
            if t.rstrip().endswith('</methodCall>') and want in t:
                return t
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return t
def filed(want):
    for _ in range(200):
        found = [n for n in range(1, 40) if os.path.exists(inc + '%d.txt' % n) and want in text(n)]
        if found:
            return found
        time.sleep(0.05)
    return []
def member(cb, **kw):
    s = {'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '', 'MethodNameForAnswer': 'Ans'}
    s.update(kw)
    return s
cb = Callbacks()
# Call 1: a GUID from a peer that never subscribed.
print(fault(p.GetDeviceListAsync, member(cb, GUID='{00000000-0000-0000-0000-000000000000}')))
print(text(1).startswith('Port=%d IP=127.0.0.1 <?xml' % PORT))
# Call 2: the subscription's password never reaches the file.
print(p.SetSubscribe({'LOGIN': 'ADMINISTRATOR', 'PASSWORD': 'pa55'})['RESULT'])
print('PASSWORD' in text(2), 'pa55' in text(2), oct(os.stat(inc + '2.txt').st_mode & 0o777))
# Two structs: two call-backs, the data in the first only.
print(p.GetDeviceListAsync(member(cb, ENDPOINT='/first'), member(cb, MethodNameForAnswer='Ans2')))
for path, (method, a) in sorted((b[0], xmlrpc.client.loads(b[1].decode('cp1251'))[::-1])
                                for b in cb.wait(2)):
    a = a[0]
    print(path, method, a['MethodName'], a['Result'], a['MessageType'], 'ComPortList' in a,
          'IPSERVER' in a, a['Query']['MethodNameForAnswer'])
# Refused: a host that is neither the peer nor this machine, an end point
# with CR LF; then one that goes.
print(p.GetDeviceListAsync(member(cb, IPSERVER='192.0.2.1', MethodNameForAnswer='Far')))
print(p.GetDeviceListAsync(member(cb, ENDPOINT='/a\r\nX-Evil: 1', MethodNameForAnswer='Evil')))
print(p.GetDeviceListAsync(member(cb, ENDPOINT='/ok', MethodNameForAnswer='Ok')))
print([(path, xmlrpc.client.loads(body.decode('cp1251'))[1]) for path, body in cb.wait(3)[2:]])
# The numbering: find the number of a marked call, fill up to 501, then
# the next call is number 1 again.
def mark(i):
    return p.EventGen({'IDPerson': 1, 'AccessZone': 1, 'DoorGIndex': 1, 'CompID': 0, 'Mode': 0,
                       'CommandType': 2, 'Tag': 'mark-%d-' % i,
                       'TmDm': xmlrpc.client.DateTime('20261227T08:00:00')})
print(mark(0))
first = filed('mark-0-')
print(len(first), first[0] > 5)
for n in range(first[0] + 1, 503):
    mark(n)
print('mark-501-' in text(501, 'mark-501-'), 'mark-502-' in text(1, 'mark-502-'), 'SetSubscribe' in text(2),
      os.path.exists(inc + '502.txt'))
)PY");
  // Fatal, because the checks below index up to out[13]; a script that stopped on an exception
  // prints fewer lines.
  ASSERT_EQ(out.size(), 14u) << ::testing::PrintToString(out) << core_.Output();
  EXPECT_EQ(out[0], "113 Client has to be subscribed");
  EXPECT_EQ(out[1], "True");
  EXPECT_EQ(out[2], "METHOD IS EXECUTE");
  // The password's tag stays in the file while its value is gone, and only the owner may read or
  // write the file.
  EXPECT_EQ(out[3], "True False 0o600");
  EXPECT_EQ(out[4], "{'Result': True}");
  // The script sorts the two call-backs by path, so it doesn't matter which arrives first.
  EXPECT_EQ(out[5], "/first Ans GetDeviceList True 2 True True Ans");
  // An empty ENDPOINT ends up at /xml-rpc, and this second call-back comes without ComPortList.
  EXPECT_EQ(out[6], "/xml-rpc Ans2 GetDeviceList True 2 False True Ans2");
  // The two refused calls answer True just like the good one; the caller learns of a refusal only
  // by the call-back that never comes.
  EXPECT_EQ(out[7], "{'Result': True}");
  EXPECT_EQ(out[8], "{'Result': True}");
  EXPECT_EQ(out[9], "{'Result': True}");
  // The slice drops the two call-backs of the earlier call, so a refused one that did arrive
  // before this would show up in the list.
  EXPECT_EQ(out[10], "[('/ok', 'Ok')]");
  // Python's client gives an empty tuple for an answer that carries no value.
  EXPECT_EQ(out[11], "()");
  EXPECT_EQ(out[12], "1 True");
  EXPECT_EQ(out[13], "True True True False");
  // Each refusal leaves one line that names it (waited for: the output
  // reaches the test through a pipe of its own).
  ASSERT_NE(core_.WaitFor("to 192.0.2.1:"), std::string::npos) << core_.Output();
  ASSERT_NE(core_.WaitFor("call-back Evil"), std::string::npos) << core_.Output();
  // The waits above prove at least one line for each refusal; the counts prove it was not written
  // twice.
  EXPECT_EQ(OutputLinesWith("to 192.0.2.1:"), 1u) << core_.Output();
  EXPECT_EQ(OutputLinesWith("call-back Evil"), 1u) << core_.Output();
}

// The script checks what the callers are told, and the simulator's record then shows what really
// went down the line. Both are needed, since a call may answer with a fault after part of it was
// carried out.
TEST_F(RealMethods, ControlMethodsReachTheLineAndTheZoneListCallsBack) {
  // The 42 comes back as ADCValue in the last call-back, which shows that the value was read from
  // this loop of this device.
  line_->SetZone(kDeviceAddress, 1, 42);
  // Drops what was recorded during start-up, so the exact frame lists at the end hold only what
  // came after this point.
  line_->ClearRequests();
  const auto out = Python(R"PY(
cb = Callbacks()
print(p.ArmObject({'ObjectIndex': 3}))
print(fault(p.ArmObject, {'ObjectIndex': 99}))
print(p.ControlZone({'TestArray': []}))
print(fault(p.ControlZone, {'TestArray': [{'ZoneID': 501, 'Cmd': 1}, {'ZoneID': 999999, 'Cmd': 2}]}))
print(p.ControlRelay({'ComPort': 1, 'DeviceAddress': 3, 'AggregateAddress': 1, 'Command': 1,
                      'WaitTime': 2, 'ControlTime': 10, 'MaskNumber': 3,
                      'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/relay',
                      'MethodNameForAnswer': 'Relay'}))
path, body = cb.wait(1)[0]
method, (a,) = xmlrpc.client.loads(body.decode('cp1251'))[::-1]
print(path, method, a['MethodName'], a['ADDRESS'], a['Answer'], a['Code'])
print(p.ControlAccess({'ComPort': 1, 'DeviceAddress': 3, 'AggregateAddress': 1, 'Command': 7,
                       'AccessCode': [1, 2, 3]}))
relay = {'Cmd': 1, 'Mask': 3, 'WaitTime': 2, 'ControlTime': 10, 'ZoneType': 9}
print(p.ControlZone({'TestArray': [dict(relay, ZoneID=601)]}))
print(fault(p.ControlZone, {'TestArray': [dict(relay, ZoneID=501)]}))
print(repr(p.EventGen({'IDPerson': 1, 'AccessZone': 1, 'DoorGIndex': 1, 'CompID': 0, 'Mode': 0,
                       'CommandType': 2, 'TmDm': xmlrpc.client.DateTime('20261227T08:00:00')})))
print(p.GetZoneList({'ClientIP': '127.0.0.1', 'ClientPort': cb.port, 'MethodName': 'Zones'}))
bodies = cb.wait(2)
path, body = bodies[-1]
method, (z,) = xmlrpc.client.loads(body.decode('cp1251'))[::-1]
print(path, method, z['CallerMethodName'], z['ServerPort'] == PORT, z['ZonesCount'])
print(sorted((e['ZoneId'], e['ZoneType'], e['Address']['ComAddr'], e['Address']['PultAddr'],
              e['Address']['DevAddr'], e['Address']['AggrAddr']) for e in z['ZoneList']))
# A loop's value by its address: the same look-up of the device.
print(p.GetADCOfZone({'ComPort': 1, 'PKUAddress': 0, 'DeviceAddress': 3, 'AggregateAddress': 1,
                      'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/adc',
                      'MethodNameForAnswer': 'Adc'}))
path, body = cb.wait(3)[-1]
method, (v,) = xmlrpc.client.loads(body.decode('cp1251'))[::-1]
print(path, method, v['MethodName'], v['ZONEINDEX'], v['Comment'], v.get('ADCValue'), v['Result'])
)PY");
  ASSERT_EQ(out.size(), 15u) << ::testing::PrintToString(out) << core_.Output();
  EXPECT_EQ(out[0], "{'Result': True}");
  EXPECT_EQ(out[1], "1 Раздел с индексом 99 не найден");
  // An empty list is no fault, just a False result.
  EXPECT_EQ(out[2], "{'Result': False}");
  // The fault doesn't undo the entry before it: zone 501 comes first in the list and its command
  // is still sent.
  EXPECT_EQ(out[3], "1 Зона не найдена");
  // The times reach the device multiplied by eight: WaitTime 2 goes as 16 and ControlTime 10 as
  // 80, each followed by a 0 byte.
  EXPECT_EQ(out[4], "{'Result': True}");
  EXPECT_EQ(out[5], "/relay Relay ControlRelay {'ADDRDEVICE': 3, 'ADDRPORT': 1} Relay control 0");
  EXPECT_EQ(out[6], "{'Result': True}");
  // An output by its zone; a loop's zone named as an output.
  EXPECT_EQ(out[7], "{'Result': True}");
  // The request claims ZoneType 9 for zone 501, but the zone list below has that zone as type 3;
  // only 601 is a 9.
  EXPECT_EQ(out[8], "1 Неверный тип зоны");
  EXPECT_EQ(out[9], "()");
  EXPECT_EQ(out[10], "{'Result': True}");
  // Every zone of the controller, four loops, a reader and two outputs;
  // the two the configuration named carry their IDs.
  EXPECT_EQ(out[11], "/xml-rpc Zones GetZonesList True 7");
  // Each tuple is zone ID, type, port, panel, device and the number within the device. Sorting
  // puts the zones without an ID first, as 0.
  EXPECT_EQ(out[12],
            "[(0, 3, 1, 0, 3, 2), (0, 3, 1, 0, 3, 3), (0, 3, 1, 0, 3, 4), (0, 8, 1, 0, 3, 1), "
            "(0, 9, 1, 0, 3, 2), (501, 3, 1, 0, 3, 1), (601, 9, 1, 0, 3, 1)]");
  EXPECT_EQ(out[13], "{'Result': True}");
  // The comment 1/0/3/1 is the address asked for: port, PKU, device and loop.
  EXPECT_EQ(out[14], "/adc Adc GetADCOfZone 1 1/0/3/1 42 True");

  // The frames as the simulator got them, each command's once all are there.
  ASSERT_TRUE(line_->WaitFor(
      [&] { return Sent(19).size() >= 2 && Sent(21).size() >= 2 && !Sent(35).empty(); },
      std::chrono::seconds(30)));
  // The partition's loop armed (2), then the first zone's command 1, which
  // disarms it (0); the unknown second zone sent nothing.
  EXPECT_EQ(Sent(19), (std::vector<std::string>{"19 1 2", "19 1 0"}));
  // The raw relay command and the output's zone, both with WaitTime 2 and
  // ControlTime 10: the same frame.
  EXPECT_EQ(Sent(21), (std::vector<std::string>{"21 1 1 3 16 0 80 0", "21 1 1 3 16 0 80 0"}));
  // After the command come Command 7, AggregateAddress 1, a 0, and the three AccessCode bytes in
  // the order given.
  EXPECT_EQ(Sent(35), std::vector<std::string>{"35 7 1 0 1 2 3"});
}

}  // namespace
