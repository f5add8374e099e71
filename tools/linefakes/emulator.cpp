// mimora: the device emulator's two endpoints with simulated devices behind
// them, for trying a core in emulator mode by hand (the core's sessions use
// the emulator while some process holds the named mutex "MIMORA"; this
// program holds it).
//
//   mimora [--device ADDR:TYPE[:VERSION]]...
//
// Listens at the sockets named "Mimora.Mimorant" and "Mimora.Mimora2" in the
// folder of the named mutexes ($XDG_RUNTIME_DIR, else /tmp), or at the paths
// given under \Software\kescore\Emulator; then takes the device commands of
// DeviceCommands.h on standard input.
#include <iostream>

#include "CoreComp/EmulatorLink.h"
#include "platform/NamedMutex.h"
#include "tools/linefakes/DeviceCommands.h"
#include "tools/linefakes/EmulatorFake.h"

int main(int argc, char** argv) {
  rs485sim::TSimulator devices;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--device" && i + 1 < argc && linefakes::AddDeviceOption(devices, argv[i + 1])) {
      ++i;
      continue;
    }
    std::cerr << "usage: mimora [--device ADDR:TYPE[:VERSION]]...\n";
    return 2;
  }
  linefakes::TEmulatorFake mimorant(devices), mimora2(devices);
  const std::string p1 = kes::lines::TEmulatorEndpoint::PathOf("Mimora.Mimorant", "Mimorant");
  const std::string p2 = kes::lines::TEmulatorEndpoint::PathOf("Mimora.Mimora2", "Mimora2");
  try {
    mimorant.Start(p1);
    mimora2.Start(p2);
  } catch (const std::exception& e) {
    std::cerr << "mimora: " << e.what() << "\n";
    return 1;
  }
  kes::platform::TNamedMutex held("MIMORA");
  std::cout << p1 << "\n" << p2 << std::endl;
  linefakes::RunDeviceCommands(devices, std::cin, std::cout);
  return 0;
}
