// rs485sim: a direct-mode RS-485 line with simulated devices on a
// pseudo-terminal, for trying a line session by hand.
//
//   rs485sim [--link PATH] [--baud N] [--pace] [--turnaround US]
//            [--device ADDR:TYPE:VERSION]...
//
// Prints the tty path, then reads commands from standard input:
//   event ADDR ANSWERBYTE DATA...   queue an event answer (numbers decimal or 0x..)
//   misbehave ADDR KIND [COUNT]     none silent badcrc wrongaddr short long
//                                   truncated late garbage garbagefirst false
//   garbage N                       write N noise bytes onto the line
//   stall [fill]                    stop reading after the next answer (with
//                                   the reading side filled first)
//   resume                          read again
//   stats                           requests and answers so far
//   quit
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/rs485sim/Rs485Sim.h"

namespace {

long Number(const std::string& s) {
  return std::strtol(s.c_str(), nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  rs485sim::TOptions options;
  std::string link;
  rs485sim::TSimulator sim;
  struct Dev {
    long addr, type, version;
  };
  std::vector<Dev> devices;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "rs485sim: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--link") {
      link = next();
    } else if (a == "--baud") {
      options.baud = static_cast<uint32_t>(Number(next()));
    } else if (a == "--pace") {
      options.paceAnswers = true;
    } else if (a == "--turnaround") {
      options.turnaroundUs = static_cast<uint32_t>(Number(next()));
    } else if (a == "--device") {
      Dev d{0, 0, 1};
      if (std::sscanf(next().c_str(), "%li:%li:%li", &d.addr, &d.type, &d.version) < 2) {
        std::cerr << "rs485sim: --device ADDR:TYPE[:VERSION]\n";
        return 2;
      }
      devices.push_back(d);
    } else {
      std::cerr << "usage: rs485sim [--link PATH] [--baud N] [--pace] [--turnaround US] "
                   "[--device ADDR:TYPE:VERSION]...\n";
      return 2;
    }
  }
  sim.SetOptions(options);
  for (const auto& d : devices)
    sim.AddDevice(static_cast<uint8_t>(d.addr), static_cast<uint16_t>(d.type),
                  static_cast<uint32_t>(d.version));
  try {
    sim.Start(link);
  } catch (const std::exception& e) {
    std::cerr << "rs485sim: " << e.what() << "\n";
    return 1;
  }
  std::cout << sim.Path() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "quit") break;
    if (cmd == "event") {
      std::string a, b, x;
      in >> a >> b;
      std::vector<uint8_t> data;
      while (in >> x) data.push_back(static_cast<uint8_t>(Number(x)));
      sim.QueueEvent(static_cast<uint8_t>(Number(a)), static_cast<uint8_t>(Number(b)), data);
    } else if (cmd == "misbehave") {
      std::string a, k, c;
      in >> a >> k >> c;
      rs485sim::TMisbehaviour how;
      if (!rs485sim::ParseMisbehaviour(k, how)) {
        std::cout << "unknown kind " << k << std::endl;
        continue;
      }
      sim.Misbehave(static_cast<uint8_t>(Number(a)), how, c.empty() ? -1 : int(Number(c)));
    } else if (cmd == "garbage") {
      std::string n;
      in >> n;
      sim.SendGarbage(static_cast<std::size_t>(Number(n)));
    } else if (cmd == "stall") {
      // "stall fill": with the simulator's side of the terminal filled first.
      std::string fill;
      in >> fill;
      sim.StallAfterNextAnswer(fill == "fill");
    } else if (cmd == "resume") {
      sim.ResumeReading();
    } else if (cmd == "stats") {
      std::cout << "requests " << sim.Requests().size() << ", answers " << sim.Answers()
                << ", dropped bytes " << sim.DroppedBytes() << std::endl;
    } else if (!cmd.empty()) {
      std::cout << "commands: event, misbehave, garbage, stall, resume, stats, quit" << std::endl;
    }
  }
  sim.Stop();
  return 0;
}
