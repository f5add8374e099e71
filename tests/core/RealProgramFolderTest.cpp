// The program folder as a person gets it: build/kescore with the data files
// beside it, installed by `cmake --install`; damaged data files stopping the
// start; and scripts/run-sample.sh (what scripts/run.sh runs after the set-up
// and the build) started as the README says, the sample's devices seen over
// XML-RPC, ended with Ctrl-C and nothing of it left running.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/params/EncryptedFile.h"
#include "tests/core/RealCore.h"
#include "tests/services/PythonPeer.h"

using namespace kes::core::testing;
namespace fs = std::filesystem;

namespace {

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kGoodDocument =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params><a/></params>";

}  // namespace

// Each damaged data file stops the real program before it serves: exit 1,
// the file and the fault on stderr.
TEST(RealProgramFolder, ADamagedDataFileStopsTheStartNamingIt) {
  struct TCase {
    const char* File;
    std::string Bytes;
    const char* Fault;
  } const kCases[] = {
      {"maraPrC.xml", kGoodDocument.substr(0, kGoodDocument.size() - 6), "not well-formed XML"},
      {"maraPrC.xml", "<params><state></params>", "not well-formed XML at line 1"},
      {"CrParam.xml", kes::model::MakeEncryptedFileText(kGoodDocument, "not our phrase"),
       "another pass phrase"},
      {"Tunex3.dll",
       kes::model::MakeEncryptedFileText(kGoodDocument, kes::model::kDescriptionPassphrase)
           .substr(0, 50),
       "truncated"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.File);
    TRealCore core;
    core.WriteProgramFile(c.File, c.Bytes);
    core.Start();
    EXPECT_EQ(core.WaitExit(), 1) << core.Output();
    const std::string expected = "kescore: " + (core.Home() / c.File).string() + ": ";
    EXPECT_NE(core.Output().find(expected), std::string::npos) << core.Output();
    EXPECT_NE(core.Output().find(c.Fault), std::string::npos) << core.Output();
    EXPECT_EQ(core.Output().find("started"), std::string::npos) << core.Output();
  }
}

// `cmake --install build --prefix DIR` gives DIR/kescore with its data
// files, and KESCORE_HOME=DIR DIR/kescore starts on them.
TEST(RealProgramFolder, TheInstalledFolderHoldsTheProgramAndItsDataFilesAndStarts) {
  TRealCore core;
  const std::string command = "cmake --install '" + std::string(KES_BINARY_DIR) + "' --prefix '" +
                              core.Home().string() + "' > '" +
                              (core.Home() / "install.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << FileBytes(core.Home() / "install.log");
  for (const char* name : {"maraPrC.xml", "Tunex3.dll", "Lang/trans1.ini", "kesdescfile"})
    EXPECT_EQ(FileBytes(core.Home() / name), FileBytes(fs::path(KES_BINARY_DIR) / name)) << name;
  ASSERT_TRUE(fs::is_regular_file(core.Home() / "kescore"));
  core.SetProgram((core.Home() / "kescore").string());
  core.Start();
  ASSERT_NE(core.WaitFor("XML-RPC on port "), std::string::npos) << core.Output();
  EXPECT_EQ(core.Stop(), 0) << core.Output();
  // The service unit the installed program writes runs it on its folder.
  core.Start({"-INSTALL"});
  EXPECT_EQ(core.WaitExit(), 0) << core.Output();
  const std::string unit = FileBytes(core.Home() / "units" / "CoreKestra.service");
  const std::size_t exec = unit.find("ExecStart=");
  ASSERT_NE(exec, std::string::npos) << unit;
  EXPECT_NE(unit.find((core.Home() / "kescore").string(), exec), std::string::npos) << unit;
  EXPECT_NE(unit.find("KESCORE_HOME=" + core.Home().string()), std::string::npos) << unit;
}

// The sample installation as scripts/run.sh runs it, in a session of its
// own as a terminal gives it; Ctrl-C is SIGINT to that whole group. Every
// command the README's "Try it" tells a user to type runs here as written
// (the run folder and the ports of this run put in), and what it shows is
// what the test asserts: the shell link's `events` window, the subscriber,
// the simulator's alarm, key and silence, and the web page's address.
TEST(RealProgramFolder, TheSampleRunShowsWhatTheReadmeSaysAndCtrlCLeavesNothingRunning) {
  TRealCore folder;  // only for its temporary folder
  const std::string names = "RUN = '" + (folder.Home() / "run").string() + "'\nBUILD = '" +
                            KES_BINARY_DIR + "'\nSOURCE = '" + KES_SOURCE_DIR + "'\n";
  kes::services::testing::TPythonPeer py(names + R"PY(
import json, os, re, signal, subprocess, sys, threading, time, urllib.request, xmlrpc.client
sys.stdout.reconfigure(encoding='utf-8')
run = RUN
env = dict(os.environ, KESCORE_BUILD_DIR=BUILD, KESCORE_RUN_DIR=run, KESCORE_XMLRPC_PORT='0',
           KESCORE_SOAP_PORT='0', KESCORE_WEB_PORT='0')
for k in ('KESCORE_HOME', 'KESCORE_REGISTRY', 'XDG_RUNTIME_DIR', 'RUNTIME_DIRECTORY'):
    env.pop(k, None)
p = subprocess.Popen(['bash', SOURCE + '/scripts/run-sample.sh'], env=env, cwd=SOURCE,
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                     start_new_session=True)
# What a program prints, read all along: a full pipe would stop it.
def reader(pipe):
    lines = []
    def drain():
        for raw in pipe:
            lines.append(raw.decode('utf-8', 'replace').rstrip())
    threading.Thread(target=drain, daemon=True).start()
    return lines
seen = reader(p.stdout)
def wait_for(lines, pattern, after=0, guard=60):
    deadline = time.time() + guard
    while time.time() < deadline:
        for i in range(after, len(lines)):
            m = re.search(pattern, lines[i])
            if m:
                return i, m
        time.sleep(0.05)
    return None, None
_, m = wait_for(seen, r'kescore: started \(pid (\d+)\), XML-RPC on port (\d+)')
port = int(m.group(2)) if m else None
print('started', port is not None)
if port is None:
    print('\n'.join(seen))
    os.killpg(p.pid, signal.SIGKILL)
    sys.exit(0)
print('info', any('shelllink.py --socket ' + run + '/kescore-shell.sock events' in l for l in seen),
      any(run + '/web-page.url' in l for l in seen))
c = xmlrpc.client.ServerProxy('http://127.0.0.1:%d/' % port)
def addresses():
    found = set()
    for port in c.GetDeviceList({}).get('ComPortList', []):
        for d in port.get('DeviceList', []):
            found.add((port['ComPort'], 0, d['DeviceAddress']))
            for behind in d.get('DeviceList', []):
                found.add((port['ComPort'], d['DeviceAddress'], behind['DeviceAddress']))
    return found
devices = set()
deadline = time.time() + 60
while time.time() < deadline and len(devices) < 3:
    devices = addresses()
    time.sleep(0.2)
print('devices', sorted(devices))
# The web page from the address the core wrote beside its shell link: the
# greeting scenario of the core's start (the event reply of workplace 1,
# this machine in the computer list) has opened its message window there.
url = open(run + '/web-page.url').read().strip()
m = re.match(r'http://([^/]+)/\?key=(\w+)$', url)
def view():
    request = urllib.request.Request('http://%s/view' % m.group(1),
                                     headers={'X-Kescore-Key': m.group(2)})
    return json.loads(urllib.request.urlopen(request, timeout=10).read())
deadline = time.time() + 60
dialogs = []
while time.time() < deadline and not dialogs:
    dialogs = [(d['kind'], d['caption'], d['text']) for d in view()['dialogs']]
    time.sleep(0.2)
print('greeting', dialogs)
readme = open(SOURCE + '/README.md', encoding='utf-8').read().split('\n')
def command(start):
    return next(l.strip() for l in readme if l.strip().startswith(start)).replace('build/run', run)
# The README's events window, as the user starts it from the source folder.
events_cmd = command('tools/shelllink/shelllink.py --socket build/run/')
before = len(seen)
ev = subprocess.Popen(events_cmd, shell=True, cwd=SOURCE, stdout=subprocess.PIPE,
                      stderr=subprocess.STDOUT)
events = reader(ev.stdout)
i, _ = wait_for(seen, r'Подключен клиент:', before)
print('events client', i is not None)
# The README's subscriber (on the port of this run, without waiting for Enter).
at = next(i for i, l in enumerate(readme) if 'Subscribe to the events over XML-RPC' in l)
block = []
for l in readme[at + 1:]:
    if l.startswith('      '):
        block.append(l[6:])
    elif block and l.strip():
        break
code = '\n'.join(block).replace('8080', str(port)).replace("input('events print here; Enter ends\\n')", 'pass')
sub = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, timeout=30)
print('subscriber', sub.stdout.split('\n')[0], "'ComPortList'" in sub.stdout)
# The alarm: the partition on the monitor; in the events window the loop's
# event under its rename, the alarm scenario's report and the group of
# partitions (the building, this workplace's) in alarm.
before, ev_before = len(seen), len(events)
subprocess.run(command("echo 'event 3 4 3 1 0 0'"), shell=True, check=True)
i, _ = wait_for(seen, r'Состояние раздела.*Состояние:3 ', before)
print('alarm', i is not None)
i, _ = wait_for(events, r'^type=10 address=1\.0\.3\.1 .* event=1003 ', ev_before)
j, _ = wait_for(events, r"^script request ОТЧЁТ \['Тревога по шлейфу 1', 1, 1\]$", ev_before)
k, _ = wait_for(events, r'^type=18 address=0\.0\.0\.0 id=41 .* state=3$', ev_before)
print('alarm events', i is not None, j is not None, k is not None)
before = len(seen)
subprocess.run(command("echo 'event 3 14 "), shell=True, check=True)
i, _ = wait_for(seen, r'ЗАПРОС ПРОХОДА.*Персонал:81 Считыватель:11', before)
print('key', i is not None)
# Silent and back: the user's pause between the two commands is the wait
# for what the events window shows.
silent, pause, back = command("echo 'misbehave 3 silent'").split('; ')
ev_before = len(events)
subprocess.run(silent, shell=True, check=True)
i, _ = wait_for(events, r'^type=10 address=1\.0\.3\.0 .* event=250 ', ev_before)
print('lost', pause, i is not None)
ev_before = len(events)
subprocess.run(back, shell=True, check=True)
i, _ = wait_for(events, r'^type=10 address=1\.0\.3\.0 .* event=251 ', ev_before)
print('back', i is not None)
os.killpg(p.pid, signal.SIGINT)
try:
    print('exit', p.wait(timeout=30))
except subprocess.TimeoutExpired:
    print('exit none')
# The events window ends when the core closes the link.
try:
    print('events exit', ev.wait(timeout=30))
except subprocess.TimeoutExpired:
    print('events exit none')
    ev.kill()
def left():
    out = []
    for d in os.listdir('/proc'):
        if not d.isdigit(): continue
        try:
            with open('/proc/%s/stat' % d) as f:
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == p.pid and fields[0] != 'Z':
            out.append(d)
    return out
time.sleep(0.2)
print('left', left())
os.killpg(p.pid, signal.SIGKILL) if left() else None
# For a failure: the end of what the run printed, and the simulator's log.
try:
    sim = open(run + '/com1.log', encoding='utf-8', errors='replace').read()[-2000:]
except OSError as e:
    sim = str(e)
print('log ' + repr(seen[-40:]) + ' com1.log: ' + repr(sim))
)PY");
  // A wait longer than the peer's guard for one line gives an empty line.
  std::vector<std::string> out = py.Rest();
  std::erase(out, std::string());
  ASSERT_GE(out.size(), 15u) << ::testing::PrintToString(out);
  const std::string& log = out.back();
  EXPECT_EQ(out[0], "started True") << ::testing::PrintToString(out);
  // The printout names the events window and the web page's address file.
  EXPECT_EQ(out[1], "info True True");
  // COM1 the Q715-2 at 3; COM2 the console at 1 and the device 5 behind it.
  EXPECT_EQ(out[2], "devices [(1, 0, 3), (2, 0, 1), (2, 1, 5)]");
  EXPECT_EQ(out[3], "greeting [('message', 'Внимание!', 'Ядро запущено\\r\\n')]") << log;
  EXPECT_EQ(out[4], "events client True");
  EXPECT_EQ(out[5], "subscriber {'Result': True} True");
  EXPECT_EQ(out[6], "alarm True") << log;
  EXPECT_EQ(out[7], "alarm events True True True") << log;
  // The README's key is the sample's employee's, at the door's entry reader.
  EXPECT_EQ(out[8], "key True") << log;
  EXPECT_EQ(out[9], "lost sleep 20 True") << log;
  EXPECT_EQ(out[10], "back True") << log;
  EXPECT_EQ(out[11], "exit 0");
  EXPECT_EQ(out[12], "events exit 0");
  EXPECT_EQ(out[13], "left []");
}

// `scripts/run.sh --config DIR` (through run-sample.sh) runs a user's own
// installation as `build/kescore --config DIR` would: the user's registry
// and program folder, the lines the registry maps.
TEST(RealProgramFolder, TheRunScriptRunsAUsersOwnInstallationOnItsLines) {
  TRealCore core;
  core.UseSampleConfiguration();
  core.Line(1).AddDevice(3, 16, 110);
  ::setenv("KESCORE_BUILD_DIR", KES_BINARY_DIR, 1);
  core.SetProgram(std::string(KES_SOURCE_DIR) + "/scripts/run-sample.sh");
  core.Start();
  ASSERT_NE(core.WaitFor("XML-RPC on port "), std::string::npos) << core.Output();
  EXPECT_NE(core.WaitFor("\"Найдено новое устройство\" тип:16 версия: 110"), std::string::npos)
      << core.Output();
  EXPECT_EQ(core.Stop(), 0) << core.Output();
}
