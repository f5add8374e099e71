// What the fake programs share: the simulated devices named on the command
// line ("--device ADDR:TYPE[:VERSION]") and the commands a person types to
// them on standard input:
//   event ADDR ANSWERBYTE DATA...   queue an event answer (decimal or 0x..)
//   misbehave ADDR KIND [COUNT]     none silent badcrc wrongaddr short long
//                                   truncated late garbage false
//   stats                           requests and answers so far
//   count ADDR COMMAND              prints "count N": the requests with that
//                                   command byte the address was sent
//   confirmations ADDR              prints "confirmations N"
//   quit
#pragma once

#include <iosfwd>
#include <string>

#include "tools/rs485sim/Rs485Sim.h"

namespace linefakes {

// Adds the device that "ADDR:TYPE[:VERSION]" describes; false when the text
// is not of that form.
bool AddDeviceOption(rs485sim::TSimulator& devices, const std::string& text);

// Reads commands until "quit" or the end of the input; `extra` gets every
// line whose command is not one of the above first (true: it was handled).
void RunDeviceCommands(rs485sim::TSimulator& devices, std::istream& in, std::ostream& out,
                       bool (*extra)(const std::string& line, std::ostream& out) = nullptr);

}  // namespace linefakes
