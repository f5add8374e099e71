// One loop event along the main window's event road: from the manager's
// new-event handler through the device object and the loop to the core
// event records queued for two EVENTS clients of the shell link, the
// monitor line included. Two reader threads drain the clients' sockets; the
// run pauses, untimed, after each batch until they have read it all, so no
// client falls behind its bounded queue.
//
// Beside it: the line benchmark polls about 45 devices a second on one
// line at 9600 baud, so 16 lines bring at most about 720 messages a second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/window/KesCore.h"
#include "core/shell/ShellLink.h"
#include "model/base/ElementItems.h"
#include "model/devices/RSDevice.h"
#include "platform/Messages.h"
#include "platform/UnixSocket.h"
#include "tests/core/CoreFolder.h"

namespace {

using namespace kes::core;

constexpr double kLines = 16, kPollsPerLine = 45;
constexpr double kCeiling = kLines * kPollsPerLine;
constexpr int kBatch = 500;

constexpr const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params>"
    "<status_shleifs><state number=\"3\" name=\"a\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"118\" name=\"h\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"250\" name=\"b\" priority=\"2\" pultpriority=\"1\"/></status_shleifs>"
    "<status_devices><state number=\"250\" name=\"d\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"40\" name=\"a\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"41\" name=\"b\" priority=\"2\" pultpriority=\"1\"/></status_devices>"
    "<event_shleifs><event number=\"3\"/><event number=\"118\"/></event_shleifs>"
    "<event_devices><event number=\"40\"/><event number=\"41\"/></event_devices></params>";

// An EVENTS client that reads and counts core events in a thread of its own.
class TEventsReader {
 public:
  explicit TEventsReader(const std::string& socket)
      : link_(kes::platform::TUnixConnection::Connect(socket, 5000)) {
    link_.SetReadTimeout(120000);
    link_.Write(EncodeFrame({kFrameHello, 0, 1, std::string("\1\0\0\0\2\0\0\0", 8)}));
    thread_ = std::thread([this] {
      try {
        TShellFrameDecoder decoder;
        for (;;) {
          decoder.Append(link_.ReadSome(65536));
          TShellFrame f;
          while (decoder.Next(f) == TShellFrameDecoder::TResult::Frame)
            if (f.Type == kFrameCoreEvent && f.Payload.size() == kEventRecordSize) {
              ++received_;
              if (RecordType(ToRecord(f.Payload)) == kRecEndOfLoad) ++markers_;
            }
        }
      } catch (const std::exception&) {
        // The end of the run closes the connection.
      }
    });
  }
  ~TEventsReader() {
    link_.Shutdown();
    thread_.join();
  }
  long Received() const { return received_.load(); }
  long Markers() const { return markers_.load(); }

 private:
  kes::platform::TUnixConnection link_;
  std::thread thread_;
  std::atomic<long> received_{0};
  std::atomic<long> markers_{0};

  static TCoreEventRecord ToRecord(const std::string& payload) {
    TCoreEventRecord r{};
    std::copy(payload.begin(), payload.end(), r.begin());
    return r;
  }
};

// Sends the end-of-load record, which each reader counts as a marker: once
// both have it, they have read every record before it.
void SendMarker(TfrmKesCore& form) {
  const TCoreEventRecord end = EndOfLoadRecord();
  kes::platform::SendMessage(form.SenderEvent()->Handle(), WM_SENDER_CORE_EVENT, kRecEndOfLoad,
                             reinterpret_cast<kes::platform::LPARAM>(&end));
}

// `first` and `second` alternate, so that every message changes a state.
void RunEvents(benchmark::State& state, const kes::lines::TFrame& first,
               const kes::lines::TFrame& second) {
  kes::model::FreeModelTables();
  testing::TCoreFolder folder;
  std::ofstream(folder.Dir() / "maraPrC.xml", std::ios::binary) << kDocument;
  auto form = std::make_unique<TfrmKesCore>();
  form->MonitorPage().SetEcho(false);
  // The line goes onto the page as in the running core; only its copy on
  // stderr is left out, which would measure the terminal.
  form->RSMonitorPage().SetEcho(false);
  form->Create();
  const int position = form->CreateDeviceObject(
      form->mRSS()->FindPortByNumber(1)->Session(),
      TRecDev::FromLine(std::uint64_t{1} << 24 | std::uint64_t{5} << 8, 4, 7));
  if (position < 0) {
    state.SkipWithError("no device");
    return;
  }
  std::vector<std::unique_ptr<TEventsReader>> readers;
  for (int i = 0; i < 2; ++i)
    readers.push_back(std::make_unique<TEventsReader>(form->ShellLink()->Path()));
  kes::platform::WaitServingSends(
      [&] {
        kes::platform::ProcessMessages();
        return form->Automation()->ClientCount() == 2;
      },
      10000);
  long markers = 0;
  const auto drained = [&] {
    return readers[0]->Markers() >= markers && readers[1]->Markers() >= markers;
  };
  long events = 0;
  for (auto _ : state) {
    form->mRSSMNewEvent(nullptr, 1, kes::platform::Now(), events % 2 ? second : first, 1, nullptr);
    if (++events % kBatch == 0) {
      state.PauseTiming();
      SendMarker(*form);
      ++markers;
      kes::platform::WaitServingSends(
          [&] {
            kes::platform::ProcessMessages();
            return drained();
          },
          30000);
      state.ResumeTiming();
    }
  }
  state.counters["records_per_event"] =
      static_cast<double>(readers[0]->Received() - markers) / static_cast<double>(events);
  state.SetItemsProcessed(state.iterations());
  state.counters["ceiling_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / kCeiling, benchmark::Counter::kIsRate);
  readers.clear();
  form.reset();
  kes::model::FreeModelTables();
}
// Loop 1 of the device at 1.0.5.0 alarmed and restored: one loop-state
// record each (loop events change the loop's state; they write no monitor
// line).
void BM_LoopEventToTwoEventsClients(benchmark::State& state) {
  RunEvents(state, kes::lines::TFrame{5, 4, 4, 3, 1}, kes::lines::TFrame{5, 4, 4, 118, 1});
}
BENCHMARK(BM_LoopEventToTwoEventsClients)->Unit(benchmark::kMicrosecond);

// Device events 40 and 41: the event record, the device's state record and
// the monitor line each.
void BM_DeviceEventToTwoEventsClients(benchmark::State& state) {
  RunEvents(state, kes::lines::TFrame{5, 4, 4, 40, 0}, kes::lines::TFrame{5, 4, 4, 41, 0});
}
BENCHMARK(BM_DeviceEventToTwoEventsClients)->Unit(benchmark::kMicrosecond);

}  // namespace
