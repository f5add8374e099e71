/*
 * Loads one language section into a map and serves its texts through a single shared module.
 * LangText and DMLang both obtain it from SharedLocked, which creates it on demand under g_lock,
 * and both report a failed creation only after letting the lock go. ReleaseDMLang drops the module
 * and its failure mark, so the next call tries again.
 */
#include "devconf/DMLang.h"

#include <memory>
#include <mutex>

#include "devconf/Sinks.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::devconf {

namespace {

std::mutex g_lock;
std::unique_ptr<TDMLang> g_module;
bool g_failed = false;  // creation failed and was reported; not retried

std::string Unquoted(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

// The shared module under g_lock, made when missing. A failure is reported
// by the caller once the lock is released, since the sink may want a text.
TDMLang* SharedLocked(bool& failedNow) {
  failedNow = false;
  if (!g_module && !g_failed) {
    try {
      g_module = std::make_unique<TDMLang>();
    } catch (...) {
      g_failed = failedNow = true;
    }
  }
  return g_module.get();
}

void ReportFailure() {
  ShowMessage("Error creating DMLang!", "Error");
}

}  // namespace

TDMLang::TDMLang() : fileName_(platform::ProgramFile("Lang/trans1.ini")) {
  LoadTranslation();
}

void TDMLang::LoadTranslation() {
  if (loaded_ || !platform::FileExists(fileName_)) return;
  platform::TIniFile ini(fileName_);
  // Of keys that are equal once upper-cased, emplace keeps the first.
  for (auto& [key, value] : ini.ReadSectionValues(ActiveLanguage()))
    texts_.emplace(platform::UpperCase(key), Unquoted(std::move(value)));
  loaded_ = true;
}

std::string TDMLang::Text(std::string_view id) const {
  auto it = texts_.find(platform::UpperCase(id));
  return it == texts_.end() ? std::string(id) : it->second;
}

TDMLang* DMLang() {
  bool failed;
  TDMLang* lang;
  {
    std::lock_guard guard(g_lock);
    lang = SharedLocked(failed);
  }
  if (failed) ReportFailure();
  return lang;
}

// Pointers handed out earlier by DMLang dangle after this.
void ReleaseDMLang() {
  std::lock_guard guard(g_lock);
  g_module.reset();
  g_failed = false;
}

std::string LangText(std::string_view id) {
  bool failed;
  std::string text(id);
  {
    std::lock_guard guard(g_lock);
    // The text is copied while the lock is held, so a release from another thread cannot free it
    // in between.
    if (TDMLang* lang = SharedLocked(failed)) text = lang->Text(id);
  }
  if (failed) ReportFailure();
  return text;
}

}  // namespace kes::devconf
