// The language texts of the configuration units: every user-visible text is
// looked up by its id ("UCN_19", "UCN_Q715_SP4" ...) in the translation file
// "Lang/trans1.ini" of the program folder: an INI file in Windows-1251 with
// one section per language, [Russian] and [English], keys the ids. Russian is
// the active language. A value in double quotes keeps its outer blanks.
//
// The module is shared: made and loaded once on first use, released at the
// end (or by a test that changes the program folder). A text from the file
// is data, never a printf format: format it only with FormatChecked.
//
// Made for the main thread; the shared module's creation and release are
// locked, so a stray call from another thread is safe.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kes::devconf {

class TDMLang {
 public:
  // The translation file's path is taken now (the program folder's
  // "Lang/trans1.ini") and the file loaded.
  TDMLang();

  // Loads the file when it exists and has not been loaded yet; a missing
  // file leaves the texts as they are.
  void LoadTranslation();
  bool Loaded() const { return loaded_; }
  const std::string& FileName() const { return fileName_; }
  static constexpr std::string_view ActiveLanguage() { return "Russian"; }

  // The text of the id in the active language, or the id itself.
  std::string Text(std::string_view id) const;

 private:
  std::string fileName_;
  bool loaded_ = false;
  std::map<std::string, std::string, std::less<>> texts_;  // ids upper-cased
};

// The shared module, made on the first call; nullptr when its creation
// failed (reported once through the message sink: "Error creating DMLang!").
TDMLang* DMLang();
// Frees the shared module; the next DMLang() makes a new one.
void ReleaseDMLang();

// The shared module's text for the id, or the id itself when the module,
// the file or the id is missing.
std::string LangText(std::string_view id);

}  // namespace kes::devconf
