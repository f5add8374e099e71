// The endpoints of the device-emulator program, in place of its automation
// objects: a UNIX stream socket per object, named after its ProgID
// ("Mimora.Mimorant", "Mimora.Mimora2") in the folder of the named mutexes,
// or at the path in the string value of that object's name ("Mimorant",
// "Mimora2") under "\Software\kescore\Emulator". One call is one request line
// (the frame as decimal numbers) and one answer line.
//
// One object is used by one thread at a time.
#pragma once

#include <string>

namespace kes::lines {

class TEmulatorEndpoint {
 public:
  static constexpr const char* kSettingsKey = "\\Software\\kescore\\Emulator";
  // How long one call waits for the emulator's answer line (ms).
  static constexpr int kAnswerWaitMs = 2000;
  // The longest answer line read (bytes); an emulator's answer is at most
  // 255 numbers of three digits and their blanks.
  static constexpr std::size_t kMaxLine = 2048;

  TEmulatorEndpoint() = default;
  ~TEmulatorEndpoint() { Close(); }
  TEmulatorEndpoint(const TEmulatorEndpoint&) = delete;
  TEmulatorEndpoint& operator=(const TEmulatorEndpoint&) = delete;

  // The socket path of an object: the registry value `valueName`, else the
  // ProgID in the named mutexes' folder.
  static std::string PathOf(const std::string& progId, const std::string& valueName);

  bool Connect(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Writes the request line and reads the answer line (without its line
  // end); false on any failure, with Error() saying what.
  bool Call(const std::string& request, std::string& answer);
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string buffer_;
  std::string error_;
};

}  // namespace kes::lines
