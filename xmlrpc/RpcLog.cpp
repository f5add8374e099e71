#include "xmlrpc/RpcLog.h"

#include <atomic>

#include "platform/Base64.h"
#include "platform/LogAppender.h"
#include "platform/Md5.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kes::rpc {

using platform::AppendLogLine;
using platform::EncodeBase64;
using platform::Exception;
using platform::HKEY_LOCAL_MACHINE;
using platform::Md5Digest;
using platform::ProgramFile;
using platform::SameText;
using platform::TRegistry;
using platform::Trim;
using platform::UpperCase;

namespace {
std::atomic<bool> gLogging{false};
}

std::string TCalcMd5Class::CalcMd5(std::string_view text) {
  return EncodeBase64(Md5Digest(text), false);
}

void TLogFile::Write(std::string_view fileName, std::string_view text) {
  if (!gLogging || text.empty()) return;
  AppendLogLine(ProgramFile(fileName), text);
}

void TLogFile::ReadSettings() {
  try {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(kCoreRegistryKey, true)) return;
    gLogging = reg.ValueExists("CreateWriteFile");
  } catch (const Exception&) {
    // A key that cannot be opened or created leaves logging off.
  }
}

bool TLogFile::Enabled() {
  return gLogging;
}
void TLogFile::SetEnabled(bool on) {
  gLogging = on;
}

namespace {

// Member names whose values are secrets: any name with "password" in it, and
// the members of keys and readers that carry card codes, PINs and finger
// templates.
bool IsSecretName(std::string_view name) {
  std::string n = UpperCase(Trim(name));
  if (n.find("PASSWORD") != std::string::npos) return true;
  static const char* const kCodes[] = {"CODE",       "CODEP",         "CODEPADD", "ADDCODE",
                                       "ACCESSCODE", "KEYCODE",       "PIN",      "PINCODE",
                                       "CARDCODE",   "FINGERTEMPLATE"};
  for (const char* c : kCodes)
    if (n == c) return true;
  return false;
}

bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view what) {
  return text.size() - pos >= what.size() && SameText(text.substr(pos, what.size()), what);
}

}  // namespace

std::string MaskSecrets(std::string_view xml) {
  std::string out;
  std::size_t last = 0, pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    if (!StartsWithNoCase(xml, pos, "<name>")) {
      ++pos;
      continue;
    }
    std::size_t nameStart = pos + 6;
    std::size_t nameEnd = xml.find('<', nameStart);
    if (nameEnd == std::string_view::npos) break;
    pos = nameEnd;
    if (!IsSecretName(xml.substr(nameStart, nameEnd - nameStart))) continue;
    // The member's value: from its <value> to the matching </value>; every
    // text between two tags in it that is not blank is masked.
    std::size_t v = xml.find('<', nameEnd + 1);
    while (v != std::string_view::npos && !StartsWithNoCase(xml, v, "<value")) {
      if (StartsWithNoCase(xml, v, "</member")) break;
      v = xml.find('<', v + 1);
    }
    if (v == std::string_view::npos || !StartsWithNoCase(xml, v, "<value")) continue;
    int depth = 0;
    std::size_t i = v;
    while (i < xml.size()) {
      std::size_t tagEnd = xml.find('>', i);
      if (tagEnd == std::string_view::npos) break;
      bool empty = xml[tagEnd - 1] == '/';
      if (StartsWithNoCase(xml, i, "<value") && !empty)
        ++depth;
      else if (StartsWithNoCase(xml, i, "</value"))
        --depth;
      i = tagEnd + 1;
      if (depth == 0) break;
      // A text that runs to the end (a body cut off inside the value) is
      // masked too.
      std::size_t next = xml.find('<', i);
      std::size_t textEnd = next == std::string_view::npos ? xml.size() : next;
      if (!Trim(xml.substr(i, textEnd - i)).empty()) {
        out.append(xml, last, i - last);
        out += "***";
        last = textEnd;
      }
      i = textEnd;
      if (next == std::string_view::npos) break;
    }
    pos = i;
  }
  out.append(xml, last, std::string_view::npos);
  return out;
}

}  // namespace kes::rpc
