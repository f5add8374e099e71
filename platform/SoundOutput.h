// The system's sound output: a PCM WAV file played once or in a loop, without
// the caller waiting, or the sound being played stopped. One sound at a time:
// a new one replaces the one playing. Through ALSA's default device; on a
// machine without a sound device (or with a file that is no PCM WAV) playing
// is a logged no-op.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kes::platform {

class ISoundOutput {
 public:
  virtual ~ISoundOutput() = default;
  // Returns at once; the sound plays on its own.
  virtual void Play(const std::string& fileName, bool loop) = 0;
  virtual void Stop() = 0;
};

class TAlsaSoundOutput : public ISoundOutput {
 public:
  // `log` receives one line per sound that cannot be played; stderr when
  // not given.
  explicit TAlsaSoundOutput(std::function<void(const std::string&)> log = {});
  ~TAlsaSoundOutput() override;

  void Play(const std::string& fileName, bool loop) override;
  void Stop() override;

 private:
  void Log(const std::string& line);
  void PlayOn(std::string fileName, bool loop);

  std::function<void(const std::string&)> log_;
  std::mutex lock_;
  std::thread player_;
  std::shared_ptr<std::atomic<bool>> stop_;  // of the sound playing now
};

// The audio of a PCM WAV file; false when the bytes are no such file.
struct TWavData {
  unsigned channels = 0;
  unsigned sampleRate = 0;
  unsigned bitsPerSample = 0;
  std::string samples;
};
bool ParseWav(const std::string& bytes, TWavData& wav);

}  // namespace kes::platform
