// The modes in which the test program runs as a second process. A static
// object at the end of this file picks the mode from the environment before
// the test framework starts, runs it and ends the process.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/UnixSocket.h"

using namespace kes::platform;
using namespace kes::platform::literals;

namespace {

// Prints the registry ($KESCORE_REGISTRY) as DumpRegistry gives it.
int RegistryDump() {
  std::cout << DumpRegistry(HKEY_LOCAL_MACHINE) << "--\n" << DumpRegistry(HKEY_CLASSES_ROOT);
  return 0;
}

// Writes one value of every kind under a Cyrillic key.
int RegistryWrite() {
  TRegistry reg;
  if (!reg.OpenKey("\\Software\\Дочерний\\Процесс"_w, true)) return 2;
  reg.WriteString("Имя"_w, "Значение ёЁ"_w);
  reg.WriteInteger("Число"_w, -123456);
  reg.WriteBinaryData("Двоичное"_w, std::string("\x00\x01\xFE\xFF", 4));
  reg.WriteString("", "по умолчанию"_w);
  return 0;
}

// Holds the mutex named by $KES_MUTEX_NAME until its input ends (or it is
// killed), after telling "held <valid> <already existed>".
int MutexHold() {
  const char* name = std::getenv("KES_MUTEX_NAME");
  if (name == nullptr) return 2;
  TNamedMutex mutex(name);
  std::cout << "held " << mutex.IsValid() << " " << mutex.AlreadyExisted() << std::endl;
  std::string rest;
  std::getline(std::cin, rest);
  return 0;
}

// Listens at $KES_SOCKET_PATH with one descriptor left to the process: the
// socket takes it, and the listener's wake-up descriptor finds none. Tells
// "refused <errno>" or "made".
int UnixListenShortOfDescriptors() {
  const char* path = std::getenv("KES_SOCKET_PATH");
  if (path == nullptr) return 2;
  constexpr rlim_t kDescriptors = 64;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
  limit.rlim_cur = kDescriptors;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  if (taken.empty()) return 4;
  ::close(taken.back());
  try {
    TUnixListener listener(path, 0600);
    std::cout << "made" << std::endl;
  } catch (const ESocketError& e) {
    std::cout << "refused " << e.ErrorCode() << std::endl;
  }
  return 0;
}

struct Mode {
  const char* name;
  int (*run)();
};

const Mode kModes[] = {
    {"registry-dump", RegistryDump},
    {"registry-write", RegistryWrite},
    {"mutex-hold", MutexHold},
    {"unix-listen-short-of-descriptors", UnixListenShortOfDescriptors},
};

struct ChildDispatch {
  ChildDispatch() {
    const char* mode = std::getenv(kChildModeVariable);
    if (mode == nullptr) return;
    int code = 126;
    try {
      for (const Mode& m : kModes)
        if (std::strcmp(m.name, mode) == 0) code = m.run();
    } catch (const std::exception& e) {
      std::cout << "exception: " << e.what() << "\n";
      code = 125;
    }
    std::cout.flush();
    std::exit(code);
  }
} childDispatch;

}  // namespace
