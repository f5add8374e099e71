// The console mode of the rs485sim program: a console line (line mode 2)
// with simulated consoles on a pseudo-terminal.
//
//   rs485sim console [--link PATH] [--baud N] [--pace] [--turnaround US]
//                    [--console ADDR:TYPE:VERSION]...
//
// Prints the tty path, then reads commands from standard input (numbers
// decimal or 0x..):
//   message ADDR BODY...       queue a message body (body code first)
//   notready ADDR 0|1          the console's not-ready switch
//   key ADDR K                 the console's session key (0: none)
//   answer ADDR KIND           how requests are answered (6, 8 or 10)
//   fault ADDR KIND [COUNT]    none silent wrongaddr truncated badheader badbody
//                              badescape plain missack
//   device ADDR DEV TYPE VERSION [LISTS [short]]
//                              a device behind console ADDR (in list 1 and/or 2:
//                              LISTS bit 0/1, 1 by default; "short": a one-byte
//                              version); from then on the console answers its
//                              requests later with body-8 messages (identity,
//                              key, clock, device lists, a device's type)
//   relay ADDR atonce|later|lost  how the console answers relayed device frames
//   outcome ADDR N             body byte 2 of its later body-12 answers
//   stats                      frames, answers and pending messages so far
//   quit
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/rs485sim/ConsoleDevices.h"
#include "tools/rs485sim/ConsoleSim.h"
#include "tools/rs485sim/ProgramArgs.h"

namespace rs485sim {

namespace {

long Number(const std::string& s) {
  return ParseNumber(s);
}

bool ParseFault(const std::string& s, TConsoleFault& fault) {
  using F = TConsoleFault;
  static const std::pair<const char*, F> kinds[] = {{"none", F::None},
                                                    {"silent", F::Silent},
                                                    {"wrongaddr", F::WrongAddress},
                                                    {"truncated", F::Truncated},
                                                    {"badheader", F::BadHeaderCheck},
                                                    {"badbody", F::BadBodyCheck},
                                                    {"badescape", F::BadEscape},
                                                    {"plain", F::PlainAnswer},
                                                    {"missack", F::MissAcknowledge}};
  for (const auto& k : kinds)
    if (s == k.first) {
      fault = k.second;
      return true;
    }
  return false;
}

}  // namespace

int ConsoleMain(int argc, char** argv) {
  TProgramArgs args;
  if (!ParseProgramArgs(argc, argv, "--console", 0,
                        "usage: rs485sim console [--link PATH] [--baud N] [--pace] "
                        "[--turnaround US] [--console ADDR:TYPE:VERSION]...",
                        args))
    return 2;
  TConsoleOptions options;
  if (args.baud) options.baud = *args.baud;
  if (args.turnaroundUs) options.turnaroundUs = *args.turnaroundUs;
  options.paceAnswers = args.pace;
  const std::string link = args.link;
  TConsoleSimulator sim(options);
  for (const auto& c : args.units)
    sim.AddConsole(static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]),
                   static_cast<uint8_t>(c[2]));
  // The devices behind the consoles: a console gets its model with its
  // first device.
  TConsoleDevices devices;
  devices.Attach(sim);
  auto modelConsole = [&](uint8_t a) {
    for (const auto& c : args.units)
      if (c[0] == a) devices.AddConsole(a, static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]));
  };
  try {
    sim.Start(link);
  } catch (const std::exception& e) {
    std::cerr << "rs485sim console: " << e.what() << "\n";
    return 1;
  }
  std::cout << sim.Path() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, x;
    in >> cmd >> a;
    const auto addr = static_cast<uint8_t>(Number(a));
    if (cmd == "quit") break;
    if (cmd == "message") {
      std::vector<uint8_t> body;
      while (in >> x) body.push_back(static_cast<uint8_t>(Number(x)));
      std::cout << "number " << int(sim.QueueMessage(addr, body)) << std::endl;
    } else if (cmd == "notready" && in >> x) {
      sim.SetNotReady(addr, Number(x) != 0);
    } else if (cmd == "key" && in >> x) {
      sim.SetKey(addr, static_cast<uint8_t>(Number(x)));
    } else if (cmd == "answer" && in >> x) {
      sim.SetRequestAnswer(addr, static_cast<uint8_t>(Number(x)));
    } else if (cmd == "fault" && in >> x) {
      TConsoleFault fault;
      std::string count;
      in >> count;
      if (!ParseFault(x, fault)) {
        std::cout << "unknown fault " << x << std::endl;
        continue;
      }
      sim.Fault(addr, fault, count.empty() ? -1 : int(Number(count)));
    } else if (cmd == "device") {
      std::string dev, type, version, lists, form;
      in >> dev >> type >> version >> lists >> form;
      if (version.empty()) {
        std::cout << "device ADDR DEV TYPE VERSION [LISTS [short]]" << std::endl;
        continue;
      }
      TConsoleDevices::TDevice d;
      d.type = static_cast<uint8_t>(Number(type));
      d.version = static_cast<uint16_t>(Number(version));
      d.lists = lists.empty() ? 1 : static_cast<uint8_t>(Number(lists));
      d.longVersion = form != "short";
      modelConsole(addr);
      devices.AddDevice(addr, static_cast<uint8_t>(Number(dev)), d);
    } else if (cmd == "relay" && in >> x) {
      using R = TConsoleDevices::TRelay;
      modelConsole(addr);
      if (x == "atonce" || x == "later" || x == "lost")
        devices.SetRelay(addr, x == "atonce" ? R::AtOnce : x == "later" ? R::Later : R::Lost);
      else
        std::cout << "relay ADDR atonce|later|lost" << std::endl;
    } else if (cmd == "outcome" && in >> x) {
      modelConsole(addr);
      devices.SetRelayOutcome(addr, static_cast<uint8_t>(Number(x)));
    } else if (cmd == "stats") {
      std::cout << "frames " << sim.Frames().size() << ", answers " << sim.Answers() << std::endl;
      for (const auto& c : args.units)
        std::cout << "console " << c[0] << ": pending "
                  << sim.PendingMessages(static_cast<uint8_t>(c[0])) << ", acknowledged "
                  << sim.Acknowledgements(static_cast<uint8_t>(c[0])) << std::endl;
    } else if (!cmd.empty()) {
      std::cout << "commands: message, notready, key, answer, fault, device, relay, outcome, "
                   "stats, quit"
                << std::endl;
    }
  }
  sim.Stop();
  return 0;
}

}  // namespace rs485sim
