// Named mutexes between processes of the machine, as lock files.
//
// A name exists while some live process holds it (through a TNamedMutex
// object); the kernel frees the hold when that process ends, however it ends.
// The lock files live in $XDG_RUNTIME_DIR, else /tmp, and stay there: an
// unheld file means "no such mutex". Names are case-sensitive. Holding is
// shared: any number of holders in any processes, this one included, keep a
// name alive, and "already existed" tells a holder that it was not the first.
#pragma once

#include <string>
#include <string_view>

namespace kes::platform {

class TNamedMutex {
 public:
  // Creates the named mutex, or opens it when it exists, and holds it until
  // this object is destroyed.
  explicit TNamedMutex(std::string_view name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // False when the lock file could not be made or locked: the name is then
  // not held and AlreadyExisted() is false, as a failed creation reports.
  bool IsValid() const { return fd_ >= 0; }
  // The name was held by someone else when this object was made.
  bool AlreadyExisted() const { return existed_; }

  // Whether a mutex of that name exists now ("can it be opened"); holds
  // nothing.
  static bool Exists(std::string_view name);
  // The folder of the lock files, with a trailing '/'.
  static std::string LockFolder();
  // The lock file that stands for the name.
  static std::string LockFileName(std::string_view name);

 private:
  int fd_ = -1;
  bool existed_ = false;
};

}  // namespace kes::platform
