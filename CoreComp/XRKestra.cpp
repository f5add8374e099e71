// The remote line-driver transport.
#include "CoreComp/XRKestra.h"

#include <algorithm>

#include "CoreComp/Crc8.h"
#include "CoreComp/rssess.h"

namespace kes::lines {

namespace {
constexpr uint8_t kCipherBit = 0x80;
constexpr uint32_t kNotRelayed = 4;  // frames this short carry nothing to relay
}  // namespace

TXRKestra::TXRKestra(TRSSession* owner) : TNetworkKestra(owner), link_(std::make_unique<TfrRPC>()) {
  // A search probe of an address the session does not know must not be
  // answered as if a device were there.
  if (owner)
    link_->SetAddressInService(
        [owner](uint8_t a) { return owner->Addresses().Weight(a) != kWeightUnknown; });
}

TXRKestra::~TXRKestra() {
  Close();
}

void TXRKestra::Close() {
  try {
    link_->CloseXRSession();
  } catch (const std::exception&) {
  }
  Handle = -1;
}

intptr_t TXRKestra::Open(const std::string&) {
  in_.Clear();
  served_ = true;
  key_ = 0;
  link_->InitXRSession();
  Handle = link_->Active() ? 0 : -1;
  return Handle;
}

bool TXRKestra::WriteFile(const void* data, uint32_t count, uint32_t& written) {
  written = 0;
  if (link_->IsBusy()) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  TFrame out(p, count);
  if (count <= kNotRelayed) {
    written = count;  // a check byte written on its own, say: nothing to relay
    return true;
  }
  const uint8_t L = out[1];
  if (L > count) return true;  // not a whole frame: nothing relayed, nothing written
  // The session ciphers a frame only when it marks the address and salts
  // it; a plain frame is relayed and answered plain, whatever key is agreed.
  const bool ciphered = (out[0] & kCipherBit) && out[2] != 0;
  key_ = ciphered ? static_cast<uint8_t>(Owner->SessionKey(out[0] & 0x7F) ^ out[2]) : 0;
  out.Set(0, out[0] & 0x7F);
  for (std::size_t i = 3; i < L; ++i) out.Set(i, out[i] ^ key_);
  out.Resize(L);
  in_.Clear();
  served_ = false;
  written = link_->SendData(out) ? count : 0;
  return true;
}

bool TXRKestra::ReadFile(void* data, uint32_t count, uint32_t& read) {
  read = 0;
  if (in_.Empty()) {
    if (served_ || !link_->HasAnswer()) return false;
    served_ = true;
    const TFrame answer = link_->GetAnswer();
    TFrame f;
    for (std::size_t i = 0; i < answer.Length() && i + 1 < TFrame::kMaxLength; ++i)
      f.Append(i >= 2 ? answer[i] ^ key_ : answer[i]);
    f.Append(Crc8Direct(f.Data(), f.Length()));
    in_ = f;
  }
  read = static_cast<uint32_t>(std::min<std::size_t>(count, in_.Length()));
  std::copy_n(in_.Data(), read, static_cast<uint8_t*>(data));
  in_ = TFrame(in_.Data() + read, in_.Length() - read);
  return true;
}

}  // namespace kes::lines
