// rs485sim: a direct-mode RS-485 line with simulated devices on a
// pseudo-terminal, for trying a line session by hand.
//
//   rs485sim [--link PATH] [--baud N] [--pace] [--turnaround US]
//            [--device ADDR:TYPE:VERSION]...
//   rs485sim console ...   a console line instead (ConsoleMain.cpp)
//
// Prints the tty path, then reads commands from standard input:
//   event ADDR ANSWERBYTE DATA...   queue an event answer (numbers decimal or 0x..)
//   misbehave ADDR KIND [COUNT]     none silent badcrc wrongaddr short long
//                                   truncated late garbage garbagefirst false
//   zone ADDR Z ADC [TYPE]          a zone's ADC value and zone type
//   zonetext ADDR Z BYTES...        a zone's measured text (device code page)
//   group ADDR G KIND BYTES...      the value a group query of G answers
//   memory ADDR FILE [KEYS]         the device's configuration memory: the
//                                   file's bytes (cell 0 first), and the key
//                                   count its key memory reports
//   dump ADDR FILE                  write the memory as the device's cell and
//                                   block writes left it into FILE
//   keymemory ADDR PLACES [CELL]    a key memory of PLACES keys; CELL: the
//                                   first of the two memory cells holding the
//                                   key count (46 on a Q715-2)
//   keys ADDR                       one line per key kept: its number and
//                                   record bytes in hex
//   garbage N                       write N noise bytes onto the line
//   stall [fill]                    stop reading after the next answer (with
//                                   the reading side filled first)
//   resume                          read again
//   stats                           requests and answers so far
//   confirmed                       events confirmed and still pending,
//                                   over all devices
//   quit
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/rs485sim/ProgramArgs.h"
#include "tools/rs485sim/Rs485Sim.h"

namespace {

long Number(const std::string& s) {
  return rs485sim::ParseNumber(s);
}

}  // namespace

namespace rs485sim {
int ConsoleMain(int argc, char** argv);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "console")
    return rs485sim::ConsoleMain(argc - 1, argv + 1);
  rs485sim::TProgramArgs args;
  if (!rs485sim::ParseProgramArgs(argc, argv, "--device", 1,
                                  "usage: rs485sim [--link PATH] [--baud N] [--pace] "
                                  "[--turnaround US] [--device ADDR:TYPE:VERSION]...",
                                  args))
    return 2;
  rs485sim::TOptions options;
  if (args.baud) options.baud = *args.baud;
  if (args.turnaroundUs) options.turnaroundUs = *args.turnaroundUs;
  options.paceAnswers = args.pace;
  const std::string link = args.link;
  rs485sim::TSimulator sim;
  sim.SetOptions(options);
  for (const auto& d : args.units)
    sim.AddDevice(static_cast<uint8_t>(d[0]), static_cast<uint16_t>(d[1]),
                  static_cast<uint32_t>(d[2]));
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
    } else if (cmd == "zone") {
      std::string a, z, v, t;
      in >> a >> z >> v >> t;
      sim.SetZone(static_cast<uint8_t>(Number(a)), static_cast<uint8_t>(Number(z)),
                  static_cast<uint8_t>(Number(v)), t.empty() ? 0 : static_cast<uint8_t>(Number(t)));
    } else if (cmd == "zonetext" || cmd == "group") {
      std::string a, z, k, x;
      in >> a >> z;
      if (cmd == "group") in >> k;
      std::vector<uint8_t> bytes;
      while (in >> x) bytes.push_back(static_cast<uint8_t>(Number(x)));
      const auto address = static_cast<uint8_t>(Number(a));
      const auto item = static_cast<uint8_t>(Number(z));
      if (cmd == "zonetext")
        sim.SetZoneText(address, item, bytes);
      else
        sim.SetGroupValue(address, item, static_cast<uint8_t>(Number(k)), bytes);
    } else if (cmd == "memory") {
      std::string a, path, keys;
      in >> a >> path >> keys;
      std::ifstream file(path, std::ios::binary);
      if (!file) {
        std::cout << "cannot read " << path << std::endl;
        continue;
      }
      const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
      sim.SetMemory(static_cast<uint8_t>(Number(a)), image,
                    keys.empty() ? 0 : static_cast<uint16_t>(Number(keys)));
    } else if (cmd == "dump") {
      std::string a, path;
      in >> a >> path;
      const std::vector<uint8_t> image = sim.Memory(static_cast<uint8_t>(Number(a)));
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(image.data()),
                 static_cast<std::streamsize>(image.size()));
      file.close();
      if (!file)
        std::cout << "cannot write " << path << std::endl;
      else
        std::cout << "dumped " << image.size() << " bytes" << std::endl;
    } else if (cmd == "keymemory") {
      std::string a, places, cell;
      in >> a >> places >> cell;
      sim.SetKeyMemory(static_cast<uint8_t>(Number(a)), static_cast<uint16_t>(Number(places)),
                       cell.empty() ? -1 : static_cast<int>(Number(cell)));
    } else if (cmd == "keys") {
      std::string a;
      in >> a;
      for (const auto& [number, record] : sim.Keys(static_cast<uint8_t>(Number(a)))) {
        std::cout << number;
        char hex[4];
        for (uint8_t b : record) {
          std::snprintf(hex, sizeof hex, " %02X", b);
          std::cout << hex;
        }
        std::cout << std::endl;
      }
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
    } else if (cmd == "confirmed") {
      long confirmed = 0, pending = 0;
      for (int a = 1; a <= 127; ++a) {
        confirmed += sim.Confirmations(static_cast<uint8_t>(a));
        pending += static_cast<long>(sim.PendingEvents(static_cast<uint8_t>(a)));
      }
      std::cout << "confirmed " << confirmed << " pending " << pending << std::endl;
    } else if (!cmd.empty()) {
      std::cout << "commands: event, misbehave, zone, zonetext, group, memory, dump, keymemory, "
                   "keys, garbage, stall, resume, stats, confirmed, quit"
                << std::endl;
    }
  }
  sim.Stop();
  return 0;
}
