// The sound-server configuration file: the read-only guard over the INI
// writes and the sound server's keys with their defaults.
#include "script/SoundConfig.h"

#include <sys/stat.h>

#include "platform/Paths.h"

namespace kes::script {

namespace {

// Keeps the sound server's INI settings behind a read-only flag. The constructor sets the flag
// from the caller's wish and the file's mode; writes other than DeleteKey then pass through
// Guarded, which raises the flag at the first INI failure, so the rest of a sequence such as
// WriteDefaults does nothing. In the mode test 0444 & 0222 is 0, hence no write bit, while 0644
// leaves 0200. A failed stat counts as writable.
bool HasNoWriteBits(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

CConfigFile::CConfigFile(std::string fileName, bool ReadOnly) : TIniFile(std::move(fileName)) {
  // FileName() is used because the parameter has already been moved into the base.
  exists_ = platform::FileExists(FileName());
  readOnly_ = ReadOnly || (exists_ && HasNoWriteBits(FileName()));
}

template <class Write>
void CConfigFile::Guarded(Write write, bool setsExists) {
  if (readOnly_) return;
  try {
    write();
  } catch (const platform::EIniFileException&) {
    readOnly_ = true;
    return;
  }
  // Reached only when the write did not throw. EraseSection passes false, since removing a section
  // stores no value.
  if (setsExists) exists_ = true;
}

void CConfigFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  Guarded([&] { TIniFile::WriteString(section, key, value); }, true);
}

void CConfigFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  Guarded([&] { TIniFile::WriteInteger(section, key, value); }, true);
}

void CConfigFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  Guarded([&] { TIniFile::WriteBool(section, key, value); }, true);
}

void CConfigFile::EraseSection(std::string_view section) {
  Guarded([&] { TIniFile::EraseSection(section); }, false);
}

void CConfigFile::DeleteKey(std::string_view section, std::string_view key) {
  if (!readOnly_) TIniFile::DeleteKey(section, key);
}

void CConfigFile::UpdateFile() {
  Guarded([&] { TIniFile::UpdateFile(); }, true);
}

void CConfigFile::EraseAll() {
  if (readOnly_) return;
  // Once an erase fails the object is read-only, and the remaining calls return at once.
  for (const std::string& section : ReadSections()) EraseSection(section);
}

bool CSoundConfig::NeedsDefaults() {
  return GetVersion() < 1;
}

void CSoundConfig::ResetDefaults() {
  CConfigFile::ResetDefaults();
  WriteDefaults();
}

void CSoundConfig::WriteDefaults() {
  EraseAll();
  SetShellPort(8082);
  SetSoundPort(kDefaultSoundPort);
  SetPlayMessage(false);
  SetMessage("");
  SetMaxItemCount(1000);
  // The version goes last: if an earlier write fails, the guard skips this one too, so version 1
  // is not recorded for a partial set.
  SetVersion(1);
}

int32_t CSoundConfig::GetSoundPort() const {
  const int32_t port = ReadInteger("SYS", "SoundPort", kDefaultSoundPort);
  // -1 in the file gives 8092; 0 is returned as it stands.
  return port < 0 ? kDefaultSoundPort : port;
}

std::string CSoundConfig::GetPlayMessageMethod() const {
  return ReadString("INTEGRATION", "RPCPlayMessage", "PlayMessage");
}
std::string CSoundConfig::GetGetFileMethod() const {
  return ReadString("INTEGRATION", "RPCGetFile", "GetFile");
}
std::string CSoundConfig::GetSoundDisableMethod() const {
  return ReadString("INTEGRATION", "RPCSoundDisable", "SoundDisable");
}
std::string CSoundConfig::GetSoundEnableMethod() const {
  return ReadString("INTEGRATION", "RPCSoundEnable", "SoundEnable");
}

}  // namespace kes::script
