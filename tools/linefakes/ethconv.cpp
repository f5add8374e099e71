// ethconv: an Ethernet-to-RS-485 converter with simulated devices behind it,
// for trying a line of kind "ObmenEthernet" by hand.
//
//   ethconv [--listen HOST:PORT] [--share] [--other-port] [--device ADDR:TYPE[:VERSION]]...
//
// Listens on HOST:PORT (127.0.0.2:2048 by default; --share lets a line on
// the same machine bind the same port number on every address), prints the
// address, then takes the device commands of DeviceCommands.h on standard
// input. Set the line's converter under the port's key, for example
//   [...\RS\PORT1\ETHERNETIP]  "IPETHERNET1"="127.0.0.2:2048"
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/linefakes/ConverterFake.h"
#include "tools/linefakes/DeviceCommands.h"

int main(int argc, char** argv) {
  rs485sim::TSimulator devices;
  std::string host = "127.0.0.2";
  unsigned long port = 2048;
  bool share = false;
  linefakes::TConverterOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--listen" && i + 1 < argc) {
      const std::string v = argv[++i];
      const auto colon = v.rfind(':');
      if (colon == std::string::npos) {
        std::cerr << "ethconv: --listen HOST:PORT\n";
        return 2;
      }
      host = v.substr(0, colon);
      char* end = nullptr;
      const std::string digits = v.substr(colon + 1);
      port = std::strtoul(digits.c_str(), &end, 10);
      if (digits.empty() || *end != '\0') port = 65536;
    } else if (a == "--share") {
      share = true;
    } else if (a == "--other-port") {
      options.answerFromOtherPort = true;
    } else if (a == "--device" && i + 1 < argc) {
      if (!linefakes::AddDeviceOption(devices, argv[++i])) {
        std::cerr << "ethconv: --device ADDR:TYPE[:VERSION]\n";
        return 2;
      }
    } else {
      std::cerr << "usage: ethconv [--listen HOST:PORT] [--share] [--other-port] "
                   "[--device ADDR:TYPE[:VERSION]]...\n";
      return 2;
    }
  }
  if (port > 65535) {
    std::cerr << "ethconv: port outside 0..65535\n";
    return 2;
  }
  linefakes::TConverterFake converter(devices);
  converter.SetOptions(options);
  try {
    converter.Start(host, static_cast<uint16_t>(port), share);
  } catch (const std::exception& e) {
    std::cerr << "ethconv: " << e.what() << "\n";
    return 1;
  }
  std::cout << host << ":" << converter.Port() << std::endl;
  linefakes::RunDeviceCommands(devices, std::cin, std::cout);
  converter.Stop();
  return 0;
}
