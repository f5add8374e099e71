// Sound output through ALSA: the WAV reader and one player thread per sound.
#include "platform/SoundOutput.h"

#include <alsa/asoundlib.h>

#include <cstring>
#include <iostream>

#include "platform/Paths.h"

namespace kes::platform {

namespace {

// Sound files are short signals; a longer file is refused rather than held
// in memory whole.
constexpr std::size_t kMaxSoundFileBytes = 64u << 20;
// Frames written to the device per call: small enough that a stop request
// is seen within a few tens of milliseconds.
constexpr snd_pcm_uframes_t kChunkFrames = 1024;

// Each byte goes through uint8_t first, because a plain char may be signed and would spread its
// sign over the higher bits. The top byte is widened to uint32_t before its shift, so it never
// lands in an int's sign bit. Bytes 44 AC 00 00 give 0xAC44, that is 44100. The caller makes sure
// that four bytes exist at `at`.
uint32_t Le32(const std::string& b, std::size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// ALSA writes its own account of every failure on stderr; ours is the one
// line of Log, so its messages are silenced.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// Walks the chunks after the 12-byte RIFF header until the data chunk, which must come after "fmt
// " because its samples mean nothing without the format. Other chunks are skipped. On false, wav
// may already be partly filled.
bool ParseWav(const std::string& bytes, TWavData& wav) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return false;
  bool haveFormat = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = Le32(bytes, at + 4);
    const std::size_t body = at + 8;
    // The loop condition keeps body within the file, so this subtraction cannot wrap. A data chunk
    // that claims more than the file holds is cut to what is there; any other such chunk refuses
    // the file.
    if (size > bytes.size() - body) {
      if (id != "data") return false;
    }
    if (id == "fmt ") {
      if (size < 16) return false;
      if (Le16(bytes, body) != 1) return false;  // PCM only
      wav.channels = Le16(bytes, body + 2);
      wav.sampleRate = Le32(bytes, body + 4);
      wav.bitsPerSample = Le16(bytes, body + 14);
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return false;
      wav.samples = bytes.substr(body, std::min(size, bytes.size() - body));
      return wav.channels >= 1 && wav.channels <= 8 && wav.sampleRate > 0 &&
             (wav.bitsPerSample == 8 || wav.bitsPerSample == 16 || wav.bitsPerSample == 32);
    }
    // Chunks start at even offsets, so an odd size is followed by one pad byte: a 5-byte chunk
    // whose body is at 20 puts the next header at 26.
    at = body + size + (size & 1);
  }
  return false;
}

TAlsaSoundOutput::TAlsaSoundOutput(std::function<void(const std::string&)> log)
    : log_(std::move(log)) {
  static std::once_flag once;
  // The handler is process-wide, so one installation serves every object.
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
}

TAlsaSoundOutput::~TAlsaSoundOutput() {
  // The thread must be joined before the members go: destroying a joinable std::thread ends the
  // process.
  Stop();
}

void TAlsaSoundOutput::Log(const std::string& line) {
  if (log_)
    log_(line);
  else
    std::cerr << line << "\n";
}

void TAlsaSoundOutput::Stop() {
  std::thread old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) stop_->store(true);
    // The thread is moved out under the lock but joined after its release, so the lock is not held
    // while the player finishes its current write and closes the device. A sound that ended by
    // itself is also joined here.
    old = std::move(player_);
  }
  if (old.joinable()) old.join();
}

void TAlsaSoundOutput::Play(const std::string& fileName, bool loop) {
  Stop();
  std::string bytes;
  TWavData wav;
  if (ReadPlainFile(fileName, bytes, kMaxSoundFileBytes) != 0 || !ParseWav(bytes, wav)) {
    Log("sound: " + fileName + " is no PCM WAV file that can be read; nothing played");
    return;
  }
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    Log("sound: no sound device; " + fileName + " not played");
    return;
  }
  // 8-bit WAV samples are unsigned, wider ones signed; ParseWav has let through only 8, 16 and 32
  // bits.
  const snd_pcm_format_t format = wav.bitsPerSample == 8    ? SND_PCM_FORMAT_U8
                                  : wav.bitsPerSample == 16 ? SND_PCM_FORMAT_S16_LE
                                                            : SND_PCM_FORMAT_S32_LE;
  // The last two arguments let ALSA resample to a rate the device supports and ask for a latency
  // of 200000 microseconds.
  if (snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, wav.channels, wav.sampleRate,
                         1, 200000) < 0) {
    snd_pcm_close(pcm);
    Log("sound: the device does not take the format of " + fileName + "; not played");
    return;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> guard(lock_);
  stop_ = stop;
  // The thread owns the device handle, the samples and a share of its own stop flag, and uses
  // nothing of the object.
  player_ = std::thread([pcm, wav = std::move(wav), loop, stop] {
    const std::size_t frameBytes = wav.channels * wav.bitsPerSample / 8;
    // 16-bit stereo has 4-byte frames, so 10 bytes of samples make 2 frames and the odd 2 bytes
    // are not played.
    const std::size_t frames = wav.samples.size() / frameBytes;
    do {
      std::size_t done = 0;
      while (done < frames && !stop->load()) {
        const snd_pcm_uframes_t n = std::min<std::size_t>(kChunkFrames, frames - done);
        snd_pcm_sframes_t w = snd_pcm_writei(pcm, wav.samples.data() + done * frameBytes, n);
        // A successful recovery from an underrun or suspend returns 0, so done stays put and the
        // same chunk is written again.
        if (w < 0) w = snd_pcm_recover(pcm, static_cast<int>(w), 1);
        if (w < 0) return (void)snd_pcm_close(pcm);
        done += static_cast<std::size_t>(w);
      }
    } while (loop && !stop->load() && frames > 0);
    if (stop->load())
      snd_pcm_drop(pcm);
    else
      snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
  });
}

}  // namespace kes::platform
