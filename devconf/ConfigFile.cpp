// The configuration cache file ".cnu": one device's image between runs. The
// core writes the INI form; it reads that form (and its older one) and an
// XML form. Every reader checks the whole file before the image changes, so
// a truncated or corrupted file leaves the image, and its changed bits, as
// they were.
#include <sys/stat.h>

#include <limits>

#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kes::devconf {

namespace {

// Addresses per INI row.
constexpr int32_t kRowAddresses = 32;
// Progress steps: the readers move the bar every 20th byte, the writer at
// row starts that are multiples of 10.
constexpr int32_t kReadProgressStep = 20;
constexpr int32_t kWriteProgressStep = 10;
// A cache file holds one image of at most 64 KiB written as text; anything
// beyond this is no cache file (bytes).
constexpr std::size_t kMaxCacheFileBytes = 16u << 20;
// Holds key memories and panel passwords: owner only.
constexpr mode_t kCacheFileMode = 0600;

// A byte as SetByteFromText takes it: EConvertError for no number,
// "Range check error" outside 0..255.
uint8_t ByteOfText(std::string_view text) {
  int32_t v = platform::StrToInt(text);
  if (v < 0 || v > 255) throw platform::ERangeError("Range check error");
  return static_cast<uint8_t>(v);
}

std::vector<std::string> SplitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The text of an element: its text children joined.
std::string TextOf(const TSimpleXMLNode& node) {
  std::string text;
  for (const auto& child : node.children)
    if (!child->element) text += child->name;
  return text;
}

class TCacheXML : public TSimpleXMLParser {
 public:
  static const TSimpleXMLNode* Find(const TSimpleXMLParser& doc, std::string_view path) {
    return static_cast<const TCacheXML&>(doc).FindNode(path, nullptr, nullptr);
  }
  static const TSimpleXMLNode* Root(const TSimpleXMLParser& doc) {
    return static_cast<const TCacheXML&>(doc).root_.get();
  }
};

void WriteBytes(TEEPROM& image, const std::vector<uint8_t>& bytes, TProgressBar* progress) {
  for (std::size_t a = 0; a < bytes.size(); ++a) {
    image.SetByte(static_cast<int32_t>(a), bytes[a]);
    if (progress != nullptr && (a + 1) % kReadProgressStep == 0)
      progress->position = static_cast<int32_t>(a + 1);
  }
}

TEEPROM& ImageOf(TEEPROM* image) {
  if (image == nullptr)
    throw platform::Exception("TDeviceConf: the configuration has no memory image to read into");
  return *image;
}

}  // namespace

void TDeviceConf::LoadConfigurationFile(const std::string& fileName, TProgressBar* progress,
                                        bool check, bool description, bool quiet) {
  std::string bytes;
  int rc = platform::ReadPlainFile(fileName, bytes, kMaxCacheFileBytes);
  if (rc != 0) throw platform::EOSError("Cannot open file \"" + fileName + "\"", rc);
  std::size_t eol = bytes.find('\n');
  std::string_view rest =
      std::string_view(bytes).substr(eol == std::string::npos ? bytes.size() : eol + 1);
  TSimpleXMLParser doc;
  // Plain INI text has no element; only a document with one is the XML form.
  if (doc.Parse(rest) && TCacheXML::Root(doc) != nullptr && TCacheXML::Root(doc)->element)
    ReadConfigurationXml(fileName, progress, quiet, doc);
  else
    ReadConfigurationIni(fileName, progress, check, description, quiet);
}

std::string TDeviceConf::FindVersionNode(uint8_t deviceType, uint16_t version,
                                         const TSimpleXMLParser& document) const {
  const std::string typeName = "DeviceType_" + std::to_string(deviceType);
  const TSimpleXMLNode* root = TCacheXML::Root(document);
  const bool typeIsRoot = root != nullptr && root->element && root->name == typeName;
  for (int32_t n = version; n >= 0; --n) {
    std::string element = n == 0 ? std::string("Version") : "Version_" + std::to_string(n);
    // The file's own shape: the type element is the root.
    if (typeIsRoot && TCacheXML::Find(document, "/" + element) != nullptr) return "/" + element;
    // A file wrapped in one more root element.
    std::string path = "/" + typeName + "/" + element;
    if (TCacheXML::Find(document, path) != nullptr) return path;
  }
  return {};
}

void TDeviceConf::ReadConfigurationXml(const std::string& /*fileName*/, TProgressBar* progress,
                                       bool /*quiet*/, TSimpleXMLParser& document) {
  std::string path = FindVersionNode(deviceType_, deviceVersion_, document);
  if (path.empty())
    throw platform::Exception(
        FormatChecked(LangText("UCN_51"), {int32_t{deviceType_}, int32_t{deviceVersion_}}));
  const TSimpleXMLNode* version = TCacheXML::Find(document, path);
  TEEPROM& image = ImageOf(image_.get());
  std::vector<uint8_t> bytes;
  for (const auto& line : version->children) {
    if (!line->element || line->name != "Line") continue;
    for (const std::string& part : SplitAt(ReplaceAll(TextOf(*line), "  ", " "), " "))
      bytes.push_back(ByteOfText(part));
  }
  WriteBytes(image, bytes, progress);
}

void TDeviceConf::ReadConfigurationIni(const std::string& fileName, TProgressBar* progress,
                                       bool check, bool description, bool /*quiet*/) {
  // Headless: where the user would be asked, the reader refuses as when
  // quiet.
  platform::TIniFile ini(fileName);
  std::string section = FindIniSectionByVersion(ini, std::to_string(deviceType_));
  // Without its section the file holds nothing for this device: reading on
  // would write zeros over the whole image.
  if (section.empty()) throw platform::Exception(LangText("UCN_52"));

  int32_t fileVersion = StrToIntOrZero(ini.ReadString(section, "DeviceVersion", ""));
  bool reload = false;
  int32_t targetLength = configLength_;
  int32_t targetSize = image_ ? image_->Size() : 0;
  if (check && fileVersion != deviceVersion_) {
    if (descriptionFileName_.empty())
      throw platform::Exception(LangText("UCN_56") + std::to_string(fileVersion) + " !");
    if (fileVersion < 0 || fileVersion > std::numeric_limits<uint16_t>::max())
      throw platform::ERangeError("Range check error");
    // Proved on a fresh configuration first; this one changes only once it
    // loaded.
    try {
      TDeviceConf fresh;
      fresh.SetDeviceType(deviceType_);
      fresh.SetDeviceVersion(static_cast<uint16_t>(fileVersion));
      fresh.SetAddress(address_);
      if (!fresh.LoadDeviceDescription(descriptionFileName_, deviceType_,
                                       static_cast<uint16_t>(fileVersion), 0, description))
        throw platform::Exception(
            FormatChecked(LangText("UCN_54"), {int32_t{deviceType_}, fileVersion}));
      targetLength = fresh.ConfigLength();
      targetSize = fresh.EEPROM()->Size();
    } catch (const std::exception& e) {
      throw platform::Exception(LangText("UCN_55") + e.what());
    }
    reload = true;
  } else if (!image_) {
    ImageOf(nullptr);
  }

  std::vector<uint8_t> bytes;
  if (ini.ReadBool(section, "NewConfiguration", false)) {
    int32_t row = 0;
    for (const auto& [key, value] : ini.ReadSectionValues(section)) {
      if (platform::SameText(key, "LineCount") || key.find("Line") == std::string::npos) continue;
      ++row;
      try {
        for (const std::string& part : SplitAt(value, "  ")) {
          if (static_cast<int32_t>(bytes.size()) >= targetSize) break;
          bytes.push_back(ByteOfText(part));
        }
      } catch (const std::exception&) {
        throw platform::Exception(FormatChecked(LangText("UCN_58"), {row}));
      }
    }
  } else {
    for (int32_t a = 0; a <= targetLength; ++a) {
      std::string text = ini.ReadString(section, "Address" + std::to_string(a), "");
      int32_t v = 0;
      if (!text.empty() && text != "?") {
        if (!platform::TryStrToInt(text, v) || v > 255)
          throw platform::Exception(FormatChecked(LangText("UCN_58"), {a + 1}));
        if (v < 0) v = 255;
      }
      bytes.push_back(static_cast<uint8_t>(v));
    }
  }

  if (reload) {
    Clear();
    SetDeviceVersion(static_cast<uint16_t>(fileVersion));
    SetExtVersion(static_cast<uint32_t>(fileVersion));
    SetExtVersion2(0);
    try {
      if (!LoadDeviceDescription(descriptionFileName_, deviceType_,
                                 static_cast<uint16_t>(fileVersion), 0, description))
        throw platform::Exception(
            FormatChecked(LangText("UCN_54"), {int32_t{deviceType_}, fileVersion}));
    } catch (const std::exception& e) {
      throw platform::Exception(LangText("UCN_55") + e.what());
    }
  }
  TEEPROM& image = ImageOf(image_.get());
  if (progress != nullptr) {
    progress->max = configLength_;
    progress->position = 0;
  }
  WriteBytes(image, bytes, progress);
}

bool TDeviceConf::SaveConfigurationIni(const std::string& fileName, TProgressBar* progress) {
  struct stat st {};
  // A read-only file is kept; its mode is asked, not access(), which lets
  // root write anything.
  if (::stat(fileName.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) return false;
  try {
    if (!image_) return false;
    const int32_t last = std::min(configLength_, image_->Size() - 1);
    if (progress != nullptr) {
      progress->min = 0;
      progress->max = configLength_;
      progress->position = 0;
    }
    std::string text;
    auto line = [&](const std::string& s) { text += s + "\r\n"; };
    line("[" + std::to_string(deviceType_) + "]");
    line("DeviceType=" + std::to_string(deviceType_));
    line("DeviceVersion=" + std::to_string(deviceVersion_));
    line("NewConfiguration=1");
    line("LengthConfiguration=" + std::to_string(configLength_));
    int32_t rows = 0;
    for (int32_t start = 0; start <= last; start += kRowAddresses) {
      if (progress != nullptr && start % kWriteProgressStep == 0) progress->position = start;
      std::string row = "Line" + std::to_string(++rows) + "=";
      for (int32_t a = start; a <= last && a < start + kRowAddresses; ++a)
        row += std::to_string(image_->IsReserved(a) ? 0 : image_->GetByte(a)) + "  ";
      line(row);
    }
    line("LineCount=" + std::to_string(rows));
    return platform::WriteFileAtomically(fileName, text, kCacheFileMode) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kes::devconf
