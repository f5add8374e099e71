// linedriver: a remote line driver with simulated devices behind it, for
// trying lines of kind "ObmenXMLRPC" by hand.
//
//   linedriver [--host HOST] [--com-devices N] [--device ADDR:TYPE[:VERSION]]...
//
// Listens on HOST (127.0.0.1 by default) and a free port, prints
// "HOST:PORT" (set it as DriverIP under \SOFTWARE\TARVEL\Tunex), then takes
// the device commands of DeviceCommands.h on standard input, and also
//   push ADDR ANSWERBYTE DATA...    a frame the device sends on its own
//   state 0|1 ID                    OnDeviceState for a device id
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/linefakes/DeviceCommands.h"
#include "tools/linefakes/DriverFake.h"

namespace {

linefakes::TDriverFake* g_driver = nullptr;

bool DriverCommand(const std::string& line, std::ostream&) {
  std::istringstream words(line);
  std::string cmd;
  words >> cmd;
  if (cmd == "push") {
    std::string a, x;
    words >> a;
    std::vector<uint8_t> data;
    while (words >> x) data.push_back(static_cast<uint8_t>(std::strtol(x.c_str(), nullptr, 0)));
    g_driver->PushEvent(static_cast<uint8_t>(std::strtol(a.c_str(), nullptr, 0)), data);
    return true;
  }
  if (cmd == "state") {
    int state = 0;
    std::string id;
    words >> state >> id;
    g_driver->PushDeviceState(state, id);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  rs485sim::TSimulator devices;
  linefakes::TDriverOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--host" && i + 1 < argc) {
      options.host = argv[++i];
    } else if (a == "--com-devices" && i + 1 < argc) {
      options.comDevices = std::atoi(argv[++i]);
    } else if (a == "--device" && i + 1 < argc) {
      if (!linefakes::AddDeviceOption(devices, argv[++i])) {
        std::cerr << "linedriver: --device ADDR:TYPE[:VERSION]\n";
        return 2;
      }
    } else {
      std::cerr << "usage: linedriver [--host HOST] [--com-devices N] "
                   "[--device ADDR:TYPE[:VERSION]]...\n";
      return 2;
    }
  }
  linefakes::TDriverFake driver(devices, options);
  try {
    driver.Start();
  } catch (const std::exception& e) {
    std::cerr << "linedriver: " << e.what() << "\n";
    return 1;
  }
  g_driver = &driver;
  std::cout << driver.Host() << ":" << driver.Port() << std::endl;
  linefakes::RunDeviceCommands(devices, std::cin, std::cout, DriverCommand);
  driver.Stop();
  return 0;
}
