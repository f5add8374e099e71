/*
 * Turns text into calls on the simulated devices, for programs driven from a command line and
 * standard input. AddDeviceOption parses one device description, and RunDeviceCommands then reads
 * a command per line and writes results to the given stream until quit or the end of input.
 */
#include "tools/linefakes/DeviceCommands.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

namespace linefakes {

namespace {

// Base 0 reads 0x10 as 16 and 010 as 8. Missing or unreadable text gives 0.
long Number(const std::string& s) {
  return std::strtol(s.c_str(), nullptr, 0);
}

}  // namespace

bool AddDeviceOption(rs485sim::TSimulator& devices, const std::string& text) {
  long addr = 0, type = 0, version = 1;
  // Two fields are enough: "5:0x10" gives address 5, type 16 and the preset version 1.
  if (std::sscanf(text.c_str(), "%li:%li:%li", &addr, &type, &version) < 2) return false;
  if (addr < 1 || addr > 127) return false;
  devices.AddDevice(static_cast<uint8_t>(addr), static_cast<uint16_t>(type),
                    static_cast<uint32_t>(version));
  return true;
}

void RunDeviceCommands(rs485sim::TSimulator& devices, std::istream& in, std::ostream& out,
                       bool (*extra)(const std::string& line, std::ostream& out)) {
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    if (cmd == "quit") break;
    // The callback sees each line except quit, blank ones included, before the built-in commands,
    // so returning true can also replace one of them.
    if (extra && extra(line, out)) continue;
    if (cmd == "event") {
      std::string a, b, x;
      words >> a >> b;
      std::vector<uint8_t> data;
      while (words >> x) data.push_back(static_cast<uint8_t>(Number(x)));
      devices.QueueEvent(static_cast<uint8_t>(Number(a)), static_cast<uint8_t>(Number(b)), data);
    } else if (cmd == "misbehave") {
      std::string a, k, c;
      words >> a >> k >> c;
      rs485sim::TMisbehaviour how;
      if (!rs485sim::ParseMisbehaviour(k, how)) {
        out << "unknown kind " << k << std::endl;
        continue;
      }
      // A missing count is passed on as -1, while a typed one is converted like the other numbers.
      devices.Misbehave(static_cast<uint8_t>(Number(a)), how,
                        c.empty() ? -1 : static_cast<int>(Number(c)));
    } else if (cmd == "stats") {
      out << "requests " << devices.Requests().size() << ", answers " << devices.Answers()
          << std::endl;
    } else if (cmd == "count") {
      std::string a, c;
      words >> a >> c;
      out << "count "
          << devices.CountRequests(static_cast<uint8_t>(Number(a)), static_cast<uint8_t>(Number(c)))
          << std::endl;
    } else if (cmd == "confirmations") {
      std::string a;
      words >> a;
      out << "confirmations " << devices.Confirmations(static_cast<uint8_t>(Number(a)))
          << std::endl;
    } else if (!cmd.empty()) {
      out << "commands: event, misbehave, stats, count, confirmations, quit" << std::endl;
    }
  }
}

}  // namespace linefakes
