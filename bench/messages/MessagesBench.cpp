// Cost of the main-thread hand-over: a worker's SendMessage round trip to a
// window of a pumping thread, and posting into its queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/Messages.h"

using kes::platform::HWND;
using kes::platform::LRESULT;
using kes::platform::PostMessage;
using kes::platform::PostQuitMessage;
using kes::platform::ProcessMessages;
using kes::platform::RunMessageLoop;
using kes::platform::SendMessage;
using kes::platform::TMessage;
using kes::platform::TMessageWindow;
using kes::platform::WM_USER;
using kes::platform::WPARAM;

namespace {

// A thread that owns one window and runs its loop until the window gets
// WM_USER + 1.
class Owner {
 public:
  Owner() {
    thread_ = std::thread([this] {
      TMessageWindow wnd([](TMessage& m) {
        if (m.Msg == WM_USER + 1) PostQuitMessage(0);
        m.Result = static_cast<LRESULT>(m.WParam) + 1;
      });
      handle_ = wnd.Handle();
      RunMessageLoop();
    });
    while (handle_ == 0) std::this_thread::yield();
  }
  ~Owner() {
    PostMessage(handle_, WM_USER + 1);
    thread_.join();
  }
  HWND Handle() const { return handle_; }

 private:
  std::thread thread_;
  std::atomic<HWND> handle_{0};
};

void BM_SendRoundTrip(benchmark::State& state) {
  Owner owner;
  WPARAM i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(owner.Handle(), WM_USER, ++i));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime();

void BM_SendFromOwner(benchmark::State& state) {
  TMessageWindow wnd([](TMessage& m) { m.Result = 1; });
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(wnd.Handle(), WM_USER));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendFromOwner);

void BM_PostAndDrain(benchmark::State& state) {
  constexpr int kBatch = 1000;
  TMessageWindow wnd([](TMessage&) {});
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) PostMessage(wnd.Handle(), WM_USER, static_cast<WPARAM>(i));
    ProcessMessages();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostAndDrain);

}  // namespace
