// The five key templates of the Q715-2 from version 1.10: keys the device
// offers as patterns for new keys, kept in its configuration memory as
// 24-byte blocks and saved by the system in a templates stream of its own.
//
// Image block n (n = 0..4) at BaseAddress + 24n: 0..7 code bytes 1..8; 8 0x20
// when blocked, else 0; 9 access group; 10..15 start day, month, year, end
// day, month, year; 16..23 the eight template bytes in reverse order.
//
// Templates stream (1150 bytes, little-endian): the short-string header
// "Keys Q715-2 v.1.00" in 21 bytes, int32 count (5), five 217-byte key
// records (comment field of 201, code bytes, Status, access group, dates),
// then the template bytes of each template (8 each, template 0 first) from
// offset 1110. A stream is applied only once all of it was read.
//
// Templates belong to no key list, so their setters never mark them changed.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>

#include "devconf/KeyCodeQ715_2.h"

namespace kes::devconf {

class TDeviceConf;

class TKeyTemplate_Q715_2 : public TKeyCodeTM_Q715_2 {
 public:
  static constexpr int kTemplateBytes = 8;

  TKeyTemplate_Q715_2(uint8_t deviceType, uint16_t deviceVersion)
      : TKeyCodeTM_Q715_2(deviceType, deviceVersion) {}

  std::string ClassName() const override { return "TKeyTemplate_Q715_2"; }
  // n = 1..8, else "Range check error".
  uint8_t GetTemplateByte(int n) const;
  void SetTemplateByte(int n, uint8_t value);

 private:
  std::array<uint8_t, kTemplateBytes> templateBytes_{};
};

class TKeyTemplates_Q715_2 {
 public:
  static constexpr int kTemplateCount = 5;
  static constexpr int32_t kBlockSize = 24;      // image bytes per template
  static constexpr int kRecordSize = 217;        // stream bytes per template record
  static constexpr int kHeaderSize = 21;         // the short-string header field
  static constexpr int kTemplateBytesAt = 1110;  // offset of the template bytes
  static constexpr int kStreamSize = kTemplateBytesAt + kTemplateCount * 8;  // 1150

  // Five templates of device type 16, version 1.10, over the image of the
  // configuration (looked up at each use: the image may be remade).
  TKeyTemplates_Q715_2(TDeviceConf* configuration, int32_t baseAddress);
  virtual ~TKeyTemplates_Q715_2() = default;
  TKeyTemplates_Q715_2(const TKeyTemplates_Q715_2&) = delete;
  TKeyTemplates_Q715_2& operator=(const TKeyTemplates_Q715_2&) = delete;

  // Template n for n = 0..4; a larger n gives template 4, a negative one is
  // "Range check error".
  TKeyTemplate_Q715_2& GetTemplate(int n) const;
  int32_t BaseAddress() const { return baseAddress_; }
  void SetBaseAddress(int32_t address) { baseAddress_ = address; }
  TDeviceConf* Configuration() const { return configuration_; }

  // Template n (0..4; another n: nothing) from its image block, read whole
  // before any field is set. No image: an assertion failure.
  void ReadFromImage(int n);
  // Every template's block into the image through its byte setter.
  void WriteToImage() const;

  virtual void SaveToStream(std::ostream& stream) const;
  // Another header (or a stream shorter than it) changes nothing. A count
  // outside 0..5 is "Range check error"; a stream that ends before the
  // records and template bytes its count announces is "Stream read error".
  // In either case nothing is applied. Otherwise the templates take the
  // records and the image their blocks (no image: an assertion failure,
  // before anything is applied).
  virtual void LoadFromStream(std::istream& stream);

 private:
  TDeviceConf* configuration_;  // not owned; owns this set
  int32_t baseAddress_;
  std::array<std::unique_ptr<TKeyTemplate_Q715_2>, kTemplateCount> templates_;
};

class TKeyTemplates_Q715_2_Ex : public TKeyTemplates_Q715_2 {
 public:
  using TKeyTemplates_Q715_2::TKeyTemplates_Q715_2;
};

}  // namespace kes::devconf
