// "SoundConf.ini", where the sound server listens and the names of its
// methods: CConfigFile (an INI file that may be held read-only and resets
// itself to defaults) and CSoundConfig (its keys). The core only reads the
// file; the writes serve the tools that keep it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace kes::script {

class CConfigFile : public platform::TIniFile {
 public:
  // The file need not exist. Read-only when asked, or when the file exists
  // and has no write bit in its mode (the file system's read-only
  // attribute; asking access() would say "writable" to root).
  CConfigFile(std::string fileName, bool ReadOnly);
  virtual ~CConfigFile() = default;

  bool ReadOnly() const { return readOnly_; }
  // The file existed when the object was made, or a value was written since.
  bool Exists() const { return exists_; }

  // Every write is skipped when read-only. A write that the INI file cannot
  // keep on disk turns the object read-only for the rest of its life and
  // goes no further.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void EraseSection(std::string_view section);
  // Its failures pass to the caller.
  void DeleteKey(std::string_view section, std::string_view key);
  void UpdateFile();

  virtual bool NeedsDefaults() { return false; }
  virtual void ResetDefaults() {}
  // Unless read-only: erases every section, in file order.
  virtual void EraseAll();
  virtual void WriteDefaults() = 0;

  int32_t GetVersion() const { return ReadInteger("SYS", "version", 0); }
  void SetVersion(int32_t value) { WriteInteger("SYS", "version", value); }

 private:
  template <class Write>
  void Guarded(Write write, bool setsExists);

  bool readOnly_ = false;
  bool exists_ = false;
};

class CSoundConfig : public CConfigFile {
 public:
  // The sound server's port when the file names none (or a negative one).
  static constexpr int32_t kDefaultSoundPort = 8092;

  using CConfigFile::CConfigFile;

  // [SYS] version below 1.
  bool NeedsDefaults() override;
  void ResetDefaults() override;
  // EraseAll, then the six keys in the order the tools expect.
  void WriteDefaults() override;

  int32_t GetSoundPort() const;
  std::string GetPlayMessageMethod() const;
  std::string GetGetFileMethod() const;
  std::string GetSoundDisableMethod() const;
  std::string GetSoundEnableMethod() const;

  void SetShellPort(int32_t value) { WriteInteger("INTEGRATION", "ShellPort", value); }
  void SetSoundPort(int32_t value) { WriteInteger("SYS", "SoundPort", value); }
  void SetMaxItemCount(int32_t value) { WriteInteger("LOG", "MaxItemCount", value); }
  void SetPlayMessage(bool value) { WriteBool("RUN", "PlayMessage", value); }
  void SetMessage(std::string_view value) { WriteString("RUN", "Message", value); }
};

}  // namespace kes::script
