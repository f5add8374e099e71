// The exported image written into a simulated console: ConvertBaseIntoPKU
// and WriteConfiguration from Python's xmlrpc.client against the window's own
// server, the console on a pseudo-terminal (tools/rs485sim) whose memory
// keeps what the block writes carry, compared cell by cell with the golden
// image of the installation.
//
// A cleared image marks every cell that is not reserved as changed, so the
// write sends the whole memory: 256 KiB at the line's 9600 baud are more
// than four minutes. The case run by ctest describes a console whose memory
// is reserved outside the 256-cell pages the installation fills (and the
// header's page); the whole image is written by the disabled case, which
// tools/console-write-check.sh runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devconf/DevParams.h"
#include "devconf/PKUConfiguration.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/model/TransferSupport.h"
#include "tests/services/ConsoleInstallation.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"
#include "tools/rs485sim/Rs485Sim.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;
using namespace std::chrono_literals;

namespace {

// The World's console: port 2, line address 1.
constexpr int kPort = 2;
constexpr std::uint8_t kLineAddress = 1;
constexpr std::int32_t kConsoleID = 10;
// The memory of the simulated console: every address of the image.
constexpr std::size_t kMemorySize = kImageLength + 1;
// Cells per page of the reserved description.
constexpr std::int32_t kPage = 256;
// The header of every image (its page is always written).
constexpr std::int32_t kHeaderAt = 65912;
// What the console held before the write; never a cleared value throughout.
std::uint8_t Before(std::size_t a) {
  return static_cast<std::uint8_t>(0xA5 ^ (a * 7));
}

// The golden image: a cleared image with the golden file's cells.
std::vector<std::uint8_t> GoldenImage(int version) {
  const auto cleared = ClearedImage(version);
  std::vector<std::uint8_t> image(kMemorySize);
  for (std::size_t a = 0; a < kMemorySize; ++a)
    image[a] = cleared->EEPROM()->GetByte(static_cast<std::int32_t>(a));
  std::istringstream golden(ReadFile(GoldenPath("console-" + std::to_string(version) + ".txt")));
  std::size_t a = 0;
  int value = 0;
  while (golden >> a >> value) image.at(a) = static_cast<std::uint8_t>(value);
  return image;
}

// The pages the golden file and the header touch.
std::set<std::int32_t> GoldenPages(int version) {
  std::set<std::int32_t> pages = {kHeaderAt / kPage};
  std::istringstream golden(ReadFile(GoldenPath("console-" + std::to_string(version) + ".txt")));
  std::int32_t a = 0, value = 0;
  while (golden >> a >> value) pages.insert(a / kPage);
  return pages;
}

// The reserved-memory text of a description that leaves only `pages` free.
std::string ReservedOutside(const std::set<std::int32_t>& pages) {
  std::string text;
  std::int32_t from = 0;
  for (std::int32_t page : pages) {
    if (page * kPage > from)
      text += (text.empty() ? "" : ", ") + std::to_string(from) + "-" +
              std::to_string(page * kPage - 1);
    from = (page + 1) * kPage;
  }
  if (from <= kImageLength)
    text += (text.empty() ? "" : ", ") + std::to_string(from) + "-" + std::to_string(kImageLength);
  return text;
}

struct TWriteCase {
  int version;
  bool wholeImage;  // false: the pages of the installation only
};

void PrintTo(const TWriteCase& c, std::ostream* out) {
  *out << c.version << (c.wholeImage ? " whole" : " pages");
}

class ConsoleExportWrite : public ServicesCore, public ::testing::WithParamInterface<TWriteCase> {
 protected:
  void BeforeCreate() override {
    access::InstallAccessCreators();
    sim_.AddDevice(kLineAddress, 0, static_cast<std::uint32_t>(GetParam().version));
    std::vector<std::uint8_t> memory(kMemorySize);
    for (std::size_t a = 0; a < kMemorySize; ++a) memory[a] = Before(a);
    sim_.SetMemory(kLineAddress, memory);
    sim_.Start((Dir() / "ttyCOM").string());
    folder_->SetCoreValues(core::testing::PortsAt(sim_.Path()));
  }
  void SetUp() override {
    ServicesCore::SetUp();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    const int version = GetParam().version;
    if (!GetParam().wholeImage) free_ = GoldenPages(version);
    devconf::SetDescriptionTextReader({});
    // The console's description: its configuration length and the largest
    // block a write frame carries.
    model::testing::WriteDescription(
        (Dir() / "Tunex3.dll").string(),
        {{0, version, kImageLength, 248, free_.empty() ? "" : ReservedOutside(free_)}});
    world_ = std::make_unique<World>(version);
    Installation(*world_);
    console_ = &world_->Console();
    console_->SetID(kConsoleID);
    // The line is found by the device's address.
    console_->SetAddressTree(kLine);
    // The version the console reports replaces the one the load knew.
    console_->SetVersion(120);
    console_->SetSession(form_->RSLines());
    world_->ShareWith(form_->Model(), form_->ConfigTables());
    // A console line: the export switches it to direct polling.
    line_ = form_->mRSS()->FindPortByNumber(kPort);
    line_->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return sim_.Requests().size() > 2; }, 20s))
        << "the line never polled the simulated console";
    line_->SetLoopInterface(static_cast<int>(lines::TLoopInterface::loopPKU));
  }
  void TearDown() override {
    for (int n = 1; n <= 6; ++n) form_->mRSS()->FindPortByNumber(n)->SetActive(false);
    if (world_) world_->Unshare(form_->Model());
    world_.reset();
    ServicesCore::TearDown();
    sim_.Stop();
  }
  bool Reserved(std::size_t a) const {
    return !free_.empty() && free_.count(static_cast<std::int32_t>(a) / kPage) == 0;
  }
  // The next line of the script, waiting at most `guard` while the core
  // works (a guard against a hang, not a measured time).
  static std::string LineWithin(TPythonPeer& peer, std::chrono::seconds guard) {
    const auto end = std::chrono::steady_clock::now() + guard;
    std::string line;
    while ((line = peer.Line()).empty() && std::chrono::steady_clock::now() < end) {
    }
    return line;
  }

  rs485sim::TSimulator sim_;
  std::unique_ptr<World> world_;
  model::TRSDevice* console_ = nullptr;
  lines::TComPortProperty* line_ = nullptr;
  std::set<std::int32_t> free_;  // empty: the whole image
};

TEST_P(ConsoleExportWrite, TheWriteLeavesTheGoldenImageInTheConsoleAndGivesTheLineBack) {
  const int version = GetParam().version;
  const auto guard = GetParam().wholeImage ? 900s : 120s;
  TPythonPeer peer(Proxy() + "GUARD = " + std::to_string(guard.count()) + "\n" + R"PY(
cb = Callbacks()
base = {'ID': 10, 'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/',
        'MethodNameForAnswer': 'Answer'}
def until(pred, guard=20):
    end = time.time() + guard
    while True:
        got = [xmlrpc.client.loads(b.decode('cp1251'))[0][0] for path, b in list(cb.bodies)]
        if pred(got) or time.time() > end:
            return got
        time.sleep(0.02)
print(p.ConvertBaseIntoPKU(dict(base, PasswordList=['123456', '9876'])))
got = until(lambda g: g and 'ConvertBaseIsFinished' in g[-1])
print(len(got), got[-1]['ConvertBaseIsFinished'])
sys.stdin.readline()
# No PIN configured and none given: the error answer, the image stays.
n = len(got)
print(p.ConvertBaseIntoPKU(base))
got = until(lambda g: len(g) > n)
print(len(got) - n, got[-1]['Error'], got[-1]['MessageType'])
n = len(got)
print(repr(p.WriteConfiguration(dict(base, MethodName='WriteConfiguration'))))
got = until(lambda g: len(g) > n and g[-1].get('EverythingIsComplete'), GUARD)
steps = got[n:]
print(len(steps) > 1, all(s['MethodName'] == 'WriteConfiguration' for s in steps),
      all('Comment' in s and 'ShowConfigurationProgress' not in s for s in steps[:-1]),
      [s['Progress'] for s in steps[-2:]], steps[-1].get('ShowKeysProgress'),
      sum(1 for s in steps if s.get('EverythingIsComplete')))
)PY");
  const std::string first = peer.Line();
  ASSERT_EQ(first, "True") << ::testing::PrintToString(peer.Rest());
  ASSERT_EQ(peer.Line(), "1 True");
  auto* image = dynamic_cast<devconf::TPKUConfiguration*>(console_->Configuration());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->DeviceVersion(), version);
  // The line polls directly until the write has ended.
  EXPECT_EQ(line_->Session()->LineMode(), 1);
  EXPECT_EQ(console_->TransferMode, 2);
  const std::vector<std::uint8_t> golden = GoldenImage(version);
  std::size_t differ = 0;
  for (std::size_t a = 0; a < kMemorySize; ++a)
    if (!Reserved(a) && image->EEPROM()->GetByte(static_cast<std::int32_t>(a)) != golden[a])
      ++differ;
  ASSERT_EQ(differ, 0u) << "the export did not give the golden image";

  peer.Send("");
  EXPECT_EQ(peer.Line(), "True");
  EXPECT_EQ(platform::Utf8ToAnsi(peer.Line()), "1 Не заданы ПИН-коды служебных паролей ПКУ 1"_w);
  EXPECT_EQ(console_->Configuration(), image);

  EXPECT_EQ(peer.Line(), "()");
  ASSERT_EQ(LineWithin(peer, guard), "True True True [100, 100] True 1");
  // Every cell that is not reserved holds the golden image, the others what
  // the console had.
  std::vector<std::uint8_t> memory = sim_.Memory(kLineAddress);
  ASSERT_EQ(memory.size(), kMemorySize);
  std::size_t wrong = 0, firstWrong = kMemorySize;
  for (std::size_t a = 0; a < kMemorySize; ++a) {
    const std::uint8_t expected = Reserved(a) ? Before(a) : golden[a];
    if (memory[a] != expected && wrong++ == 0) firstWrong = a;
  }
  EXPECT_EQ(wrong, 0u) << "first at " << firstWrong;
  // The console got its reset (to start on the new image) on the line still
  // polling directly, and only then the line became a console line again.
  const auto resetArrived = [&] {
    for (const auto& r : sim_.Requests())
      if (r.address == kLineAddress && r.plain.Length() >= 4 && r.plain[3] == 23) return true;
    return false;
  };
  EXPECT_TRUE(PumpUntil(resetArrived, 20s));
  EXPECT_TRUE(PumpUntil([&] { return line_->Session()->LineMode() == 2; }, 20s));
  EXPECT_EQ(console_->TransferMode, -1);
  EXPECT_EQ(form_->TransferModeDevice(), -1);
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(InstallationPages, ConsoleExportWrite,
                         ::testing::Values(TWriteCase{199, false}, TWriteCase{210, false}),
                         [](const auto& info) { return std::to_string(info.param.version); });

// The whole memory at 9600 baud: minutes, so only by hand
// (tools/console-write-check.sh).
INSTANTIATE_TEST_SUITE_P(DISABLED_WholeImage, ConsoleExportWrite,
                         ::testing::Values(TWriteCase{199, true}, TWriteCase{210, true}),
                         [](const auto& info) { return std::to_string(info.param.version); });

}  // namespace
