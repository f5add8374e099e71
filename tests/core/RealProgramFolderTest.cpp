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
}

// The sample installation as scripts/run.sh runs it, in a session of its
// own as a terminal gives it; Ctrl-C is SIGINT to that whole group.
TEST(RealProgramFolder, TheSampleRunShowsItsDevicesAndCtrlCLeavesNothingRunning) {
  TRealCore folder;  // only for its temporary folder
  const std::string names = "RUN = '" + (folder.Home() / "run").string() + "'\nBUILD = '" +
                            KES_BINARY_DIR + "'\nSOURCE = '" + KES_SOURCE_DIR + "'\n";
  kes::services::testing::TPythonPeer py(names + R"PY(
import os, re, signal, subprocess, sys, time, xmlrpc.client
sys.stdout.reconfigure(encoding='utf-8')
run = RUN
env = dict(os.environ, KESCORE_BUILD_DIR=BUILD, KESCORE_RUN_DIR=run, KESCORE_XMLRPC_PORT='0',
           KESCORE_SOAP_PORT='0')
for k in ('KESCORE_HOME', 'KESCORE_REGISTRY', 'XDG_RUNTIME_DIR', 'RUNTIME_DIRECTORY'):
    env.pop(k, None)
p = subprocess.Popen(['bash', SOURCE + '/scripts/run-sample.sh'], env=env, cwd=SOURCE,
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                     start_new_session=True)
port = None
seen = []
deadline = time.time() + 30
while time.time() < deadline:
    line = p.stdout.readline().decode('utf-8', 'replace')
    if not line:
        break
    seen.append(line.rstrip())
    m = re.search(r'kescore: started \(pid (\d+)\), XML-RPC on port (\d+)', line)
    if m:
        port = int(m.group(2))
        break
print('started', port is not None)
if port is None:
    print('\n'.join(seen))
    os.killpg(p.pid, signal.SIGKILL)
    sys.exit(0)
print('info', any('shelllink.py --socket ' + run + '/kescore-shell.sock' in l for l in seen))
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
while time.time() < deadline and len(devices) < 3:
    devices = addresses()
    time.sleep(0.2)
print('devices', sorted(devices))
os.killpg(p.pid, signal.SIGINT)
try:
    print('exit', p.wait(timeout=30))
except subprocess.TimeoutExpired:
    print('exit none')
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
)PY");
  const std::vector<std::string> out = py.Rest();
  ASSERT_GE(out.size(), 5u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], "started True") << ::testing::PrintToString(out);
  EXPECT_EQ(out[1], "info True");
  // COM1 the Q715-2 at 3; COM2 the console at 1 and the device 5 behind it.
  EXPECT_EQ(out[2], "devices [(1, 0, 3), (2, 0, 1), (2, 1, 5)]");
  EXPECT_EQ(out[3], "exit 0");
  EXPECT_EQ(out[4], "left []");
}
