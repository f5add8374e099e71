/*
 * Owns the keys of one device configuration, creates them in the class that fits the device, and
 * finds, marks and removes duplicates. Keys are numbered from 1, so key n sits at place n - 1.
 * Growth and shrinking pass through SetCount, which checks the limit, and ResizeKeys, which
 * changes the vector and reports the new count. Removal has two steps: keys are first marked
 * deleted or to be killed, then Pack fills the gaps from the end and cuts the tail. The derived
 * lists add a linked second list, a halved capacity, move events and the text of a key.
 */
#include "devconf/KeyList.h"

#include <algorithm>
#include <set>

#include "devconf/CheckedFormat.h"
#include "devconf/DMLang.h"
#include "devconf/DeviceConf.h"
#include "devconf/DeviceTypes.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyCodeTrivon.h"
#include "devconf/Sinks.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::devconf {

using platform::Exception;

namespace {

constexpr uint32_t kAppend = 65535;  // SetKeyPackage: after the last key
constexpr std::string_view kLineEnd = "\r\n";

// Shows a progress control over 0..max and hides it at the end.
class TProgressScope {
 public:
  // A null control is accepted and makes the whole scope do nothing. Hiding is left to the
  // destructor, so the control also disappears when the work ends by an exception.
  TProgressScope(TProgressControl* control, int32_t max) : control_(control) {
    if (!control_) return;
    control_->SetRange(0, max);
    control_->SetPosition(0);
    control_->SetVisible(true);
  }
  ~TProgressScope() {
    if (control_) control_->SetVisible(false);
  }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;
  void Position(int32_t p) const {
    if (control_) control_->SetPosition(p);
  }

 private:
  TProgressControl* control_;
};

}  // namespace

// The former flag is kept and put back rather than cleared, so a nested scope does not end the
// loading state of the outer one.
TKeyListLoading::TKeyListLoading(TKeysTouchMemory& list) : list_(list), old_(list.Loading()) {
  list.SetLoading(true);
}
TKeyListLoading::~TKeyListLoading() {
  list_.SetLoading(old_);
}

// --- TKeysTouchMemory ---------------------------------------------------------

TKeysTouchMemory::TKeysTouchMemory(TDeviceConf* configuration) : configuration_(configuration) {}

// The keys go with the list; no count event while it is destroyed.
TKeysTouchMemory::~TKeysTouchMemory() = default;

uint8_t TKeysTouchMemory::DeviceAddress() const {
  return configuration_ ? configuration_->Address() : 0;
}

uint32_t TKeysTouchMemory::MaxKeyCount() const {
  // Without a configuration the limit is 0: AddKey answers -1 and SetCount raises for a count
  // above 0.
  return configuration_ ? configuration_->MaxKeyCount() : 0;
}

// The number is signed and 64 bits wide so that a negative value or a full uint32_t can be tested
// without wrapping; a number outside 1..count gives null.
TKeyCodeTM* TKeysTouchMemory::GetKey(int64_t n) const {
  if (n < 1 || n > static_cast<int64_t>(keys_.size())) return nullptr;
  return keys_[static_cast<std::size_t>(n - 1)].get();
}

uint32_t TKeysTouchMemory::CountLimit() const {
  return MaxKeyCount();
}

void TKeysTouchMemory::RaiseCountLimit(uint32_t limit) const {
  throw Exception(FormatChecked("%s %d %s", {LangText("UCN_19"), limit, LangText("UCN_20")}));
}

// Gives null without a configuration, for a device type not listed here, and for type 24 below
// 2.10. Versions are compared in hundredths, so 2.10 is 210.
std::unique_ptr<TKeyCodeTM> TKeysTouchMemory::CreateKey(uint32_t place, TKeyState state) {
  if (!configuration_) return nullptr;
  const uint8_t type = configuration_->DeviceType();
  const uint16_t v = configuration_->DeviceVersion();
  std::unique_ptr<TKeyCodeTM> key;
  switch (type) {
    case kTypeQ715_4:
      if (v < 200)
        key = std::make_unique<TKeyCodeTM_Q715_4>(type, v);
      else if (v < 300)
        key = std::make_unique<TKeyCodeTM_Q715_4_200>(type, v);
      else
        key = std::make_unique<TKeyCodeTM_Q715_4_300>(type, v);
      break;
    case kTypeIT:
      key = std::make_unique<TKeyCodeTM>(type, v);
      break;
    case kTypeKDL:
    case kTypeQ715_2:
    case kType19:
      key = std::make_unique<TKeyCodeTM_Q715_2>(type, v);
      break;
    case kType24:
      if (v >= 210) key = std::make_unique<TKeyCodeTM_Q715_4_200>(type, v);
      break;
    case kTypeTrivon20M:
      if (configuration_->ExtVersion() < 102)
        key = std::make_unique<TKeyCodeTM_Trivon20_M>(type, v);
      else
        key = std::make_unique<TKeyCodeTM_Trivon20M_v102>(type, v);
      break;
    case kTypeTrivon10:
      key = std::make_unique<TKeyCodeTM_Trivon10>(type, v);
      break;
    case kType37:
      key = std::make_unique<TKeyCodeTM_Q715_4_200>(type, v);
      break;
    default:
      break;
  }
  // Tested before the counters below are touched, so a failed creation does not raise KeysToRead.
  if (!key) return nullptr;
  // An inserted key ignores `place` and is numbered behind the first list and the keys still to be
  // read: with 5 keys there and KeysToRead going from 0 to 1, it becomes key 6.
  if (state == kstInsert) {
    configuration_->SetKeysToRead(configuration_->KeysToRead() + 1);
    const TKeysTouchMemory* first = configuration_->KeyList();
    key->SetKeyNumber((first ? first->GetCount() : 0) +
                      static_cast<uint32_t>(configuration_->KeysToRead()));
  } else {
    key->SetKeyNumber(place);
  }
  key->SetOwnerList(this);
  key->SetState(state);
  return key;
}

// Shrinking destroys keys from the end, so pointers to them taken earlier become invalid. The
// limit is not checked here; that is the caller's part.
void TKeysTouchMemory::ResizeKeys(uint32_t n) {
  if (n < keys_.size()) {
    keys_.resize(n);
  } else if (n > keys_.size()) {
    // Made aside first: a device type without a key class raises before the
    // list changes (the design would have stored empty places).
    std::vector<std::unique_ptr<TKeyCodeTM>> added;
    added.reserve(n - keys_.size());
    for (std::size_t p = keys_.size(); p < n; ++p) {
      auto key = CreateKey(static_cast<uint32_t>(p), kstBrowse);
      if (!key)
        throw Exception("TKeysTouchMemory.SetCount: device type " +
                        std::to_string(configuration_ ? configuration_->DeviceType() : 0) +
                        " version " +
                        std::to_string(configuration_ ? configuration_->DeviceVersion() : 0) +
                        " has no key class");
      // Replaces the number p given by CreateKey: the key at place p has number p + 1.
      key->SetKeyNumber(static_cast<uint32_t>(p + 1));
      key->SetOwnerList(this);
      key->SetOnKeyCodeSet(OnKeyCodeSet);
      added.push_back(std::move(key));
    }
    for (auto& key : added) keys_.push_back(std::move(key));
  }
  // Sent for each call that gets here, even when n equals the old count.
  if (OnCountChange) OnCountChange(*this, n);
}

void TKeysTouchMemory::SetCount(uint32_t n) {
  if (n > MaxKeyCount()) RaiseCountLimit(MaxKeyCount());
  ResizeKeys(n);
}

void TKeysTouchMemory::GetListText(uint32_t, std::string&) const {}

int32_t TKeysTouchMemory::AddKey() {
  const uint32_t count = GetCount();
  // A full list does not grow; callers test for -1.
  if (count + 1 > CountLimit()) return -1;
  SetCount(count + 1);
  // SetCount has run the count handler by now, so the count is read again before the last key is
  // taken for the new one.
  if (GetCount() != count + 1) return -1;
  TKeyCodeTM* key = GetKey(GetCount());
  key->SetChanged(true);
  key->SetState(kstInsert);
  if (auto* trivon = dynamic_cast<TKeyCodeTM_Trivon10*>(key)) {
    std::set<int> taken;
    for (const auto& k : keys_)
      if (const auto* t = dynamic_cast<const TKeyCodeTM_Trivon10*>(k.get()))
        taken.insert(t->SlotNumber());
    for (int slot = 0; slot < static_cast<int>(MaxKeyCount()); ++slot)
      if (!taken.contains(slot)) {
        trivon->SetSlotNumber(slot);
        break;
      }
  }
  return static_cast<int32_t>(key->KeyNumber());
}

void TKeysTouchMemory::SetKeyPackage(uint32_t number, std::string_view record) {
  if (record.empty()) return;
  if (number == kAppend) number = GetCount() + 1;
  if (configuration_ && configuration_->DeviceType() == kTypeTrivon10) ++number;
  // Number 0 names no key (keys count from 1).
  if (number == 0) return;
  // Kept so that a failed read can undo the growth.
  const uint32_t before = GetCount();
  // Set before the list grows, so that both the new keys and the reader work under the loading
  // flag; it is restored on return and on an exception.
  const TKeyListLoading loading(*this);
  if (before < number) SetCount(number);
  try {
    TKeyCodeTM* key = GetKey(number);
    key->SetRSPackage(record);
    key->SetState(kstBrowse);
  } catch (...) {
    // Cuts off the keys added for this record and lets the error go on. If the key already
    // existed, the count is unchanged and nothing is cut.
    if (GetCount() != before) SetCount(before);
    throw;
  }
  // Counts down the pending reads after a successful one; the test for 0 keeps the counter from
  // going below it.
  if (configuration_ && configuration_->KeysToRead() != 0)
    configuration_->SetKeysToRead(configuration_->KeysToRead() - 1);
}

// The first live key with this code wins. A deleted one is remembered and returned only when no
// live key matches; -1 means neither was found. The first two characters are compared with CSByte
// to spare building the full text of keys that cannot match.
int32_t TKeysTouchMemory::FindKeyByHexCode(std::string_view code) const {
  const std::string_view check = code.substr(0, 2);
  int32_t deletedMatch = -1;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const TKeyCodeTM& key = *keys_[i];
    // CSByte is empty until byte 8 was written: such a key is never found.
    if (key.CSByte().empty() || key.CSByte() != check) continue;
    if (key.GetCodeHexStr() != code) continue;
    if (!key.GetDeleted()) return static_cast<int32_t>(i + 1);
    if (deletedMatch < 0) deletedMatch = static_cast<int32_t>(i + 1);
  }
  return deletedMatch;
}

// Walks from the end to the front. In codes A B A C, key 4 stays, key 3 finds key 1 and is
// overwritten by key 4, the count drops to 3, and A B C remains. Order is therefore not kept.
void TKeysTouchMemory::RemoveDuplicates() {
  if (GetCount() < 2) return;
  uint32_t i = GetCount();
  while (i >= 2) {
    const int32_t j = FindKeyByHexCode(GetKey(i)->GetCodeHexStr());
    if (j == -1 || static_cast<uint32_t>(j) == i) {
      --i;
      continue;
    }
    if (i == GetCount()) {
      SetCount(GetCount() - 1);
      i = GetCount();
    } else {
      // The last key must be copied before SetCount destroys it. It was tested earlier in this
      // walk, so i can move on without looking at it again.
      GetKey(i)->Assign(GetKey(GetCount()));
      SetCount(GetCount() - 1);
      --i;
    }
  }
}

// Closes gaps by moving the last live key into the first dead place, so order is not kept. n is
// the length still in use. With live, dead, live, dead: i = 2 skips key 4, takes key 3, and n ends
// at 2. `dead` must be false for a key just moved in, because place i is not tested again.
template <class Dead, class Move>
void TKeysTouchMemory::Pack(Dead dead, Move move, TProgressControl* progress,
                            TProgressControl* gauge) {
  const TProgressScope bar(progress, static_cast<int32_t>(GetCount()));
  const TProgressScope meter(gauge, static_cast<int32_t>(GetCount()));
  uint32_t n = GetCount();
  for (uint32_t i = 1; i <= n; ++i) {
    bar.Position(static_cast<int32_t>(i));
    meter.Position(static_cast<int32_t>(i));
    if (!dead(*GetKey(i))) continue;
    if (i == n) {
      // A dead key in last place has nothing to be replaced by; shortening n is enough, and the
      // loop ends.
      --n;
      continue;
    }
    bool moved = false;
    for (uint32_t j = n; j > i; --j) {
      if (dead(*GetKey(j))) {
        --n;
        continue;
      }
      move(i, j);
      --n;
      moved = true;
      break;
    }
    // The inner loop has brought n down to i here, so the result is i - 1; three dead keys end
    // with n = 0.
    if (!moved) --n;  // nothing live after it: key i goes too
  }
  // The list is cut once, after all moves, so places i and j stay valid during the loop and the
  // count event comes once, even if nothing was dead.
  SetCount(n);
}

void TKeysTouchMemory::PackDeleted(TProgressControl* progress, TProgressControl* gauge) {
  Pack([](const TKeyCodeTM& k) { return k.GetDeleted(); },
       [this](uint32_t i, uint32_t j) {
         TKeyCodeTM* target = GetKey(i);
         const TKeyCodeTM* source = GetKey(j);
         target->Assign(source);
         // The source is live, so this clears the deleted mark of the target whatever Assign
         // carried over.
         target->SetDeleted(source->GetDeleted());
       },
       progress, gauge);
}

// Copies field by field instead of using Assign. The window byte moves when both keys belong to
// the Q715-4 family.
void TKeysTouchMemory::MoveKilled(uint32_t destination, uint32_t source) {
  TKeyCodeTM* target = GetKey(destination);
  const TKeyCodeTM* from = GetKey(source);
  for (int n = 1; n <= TKeyCodeTM::kCodeSize; ++n) target->SetCodeByte(n, from->GetCodeByte(n));
  target->SetStatus(from->Status());
  if (auto* q = dynamic_cast<TKeyCodeTM_Q715_4*>(target))
    if (const auto* f = dynamic_cast<const TKeyCodeTM_Q715_4*>(from)) q->SetTimeWin(f->TimeWin());
  target->SetComments(from->Comments());
  // Pack moves a key that is not marked, so this takes the mark off the overwritten place.
  target->SetMustBeKilled(from->MustBeKilled());
}

void TKeysTouchMemory::PackKilled(TProgressControl* progress, TProgressControl* gauge) {
  Pack([](const TKeyCodeTM& k) { return k.MustBeKilled(); },
       [this](uint32_t i, uint32_t j) { MoveKilled(i, j); }, progress, gauge);
}

// Compares each live key with the live ones after it, so the time grows with the square of the
// count. The keys are changed although the method is const: Flag means already placed in a group,
// MustBeKilled marks a copy for PackKilled.
void TKeysTouchMemory::CheckDuplicateKeys(TProgressControl* progress, std::string& summary,
                                          std::string* log) const {
  summary.clear();
  if (log) log->clear();
  if (keys_.empty()) {
    summary = std::string("Идентичные ключи отсутствуют"_w);
    return;
  }
  bool logFull = false;
  // The first line that does not fit is replaced by one closing notice, and later lines are
  // dropped. The notice is added past the check, so the log can end slightly above the limit.
  const auto addLog = [&](std::string_view line) {
    if (!log || logFull) return;
    if (log->size() + line.size() + kLineEnd.size() > kMaxDuplicateLog) {
      logFull = true;
      *log += std::string("Журнал проверки обрезан: ограничение 1 МиБ"_w);
      *log += kLineEnd;
      return;
    }
    *log += line;
    *log += kLineEnd;
  };
  const uint32_t count = GetCount();
  const TProgressScope bar(progress, static_cast<int32_t>(count) - 1);
  addLog(std::string("Кол-во ключей:"_w) + std::to_string(count));
  for (const auto& key : keys_) key->SetFlag(false);
  int group = 1;
  for (uint32_t i = 1; i < count; ++i) {
    TKeyCodeTM& ki = *keys_[i - 1];
    if (ki.GetDeleted()) continue;
    // A flagged key was matched in an earlier pass, which also found its other copies.
    if (ki.Flag()) {
      addLog("Флаг сброшен у проверяемого пароля"_w);
      continue;
    }
    bar.Position(static_cast<int32_t>(i));
    const std::string codeI = ki.GetCodeHexStr();
    if (log) addLog(std::string("Ключ проверяемый:"_w) + codeI);
    std::string groupText;
    for (uint32_t j = i + 1; j <= count; ++j) {
      TKeyCodeTM& kj = *keys_[j - 1];
      if (kj.GetDeleted()) continue;
      if (log && !logFull) {
        addLog(codeI + std::string(" Ключ:"_w) + kj.GetCodeHexStr());
        addLog("CRC:" + ki.CSByte() + std::string(" CRC ключа:"_w) + kj.CSByte());
      }
      // This must stay ahead of the clearing of MustBeKilled below; otherwise a later key with the
      // same check byte but another code would remove a mark set for an earlier group.
      if (kj.Flag()) {
        addLog("Флаг сброшен у выбранного ключа"_w);
        continue;
      }
      // A cheap test before the code text is built. Two empty check bytes count as equal here and
      // leave the decision to the full code.
      if (ki.CSByte() != kj.CSByte()) continue;
      kj.SetMustBeKilled(false);
      if (kj.GetCodeHexStr() != codeI) continue;
      kj.SetMustBeKilled(true);
      // Opened at the first match. If keys 2, 5 and 7 are equal in the first group, the line ends
      // in "1: 2, 5, 7"; keys 5 and 7 get the kill mark here and key 2 does not.
      if (groupText.empty()) {
        addLog("дубликат!"_w);
        ki.SetFlag(true);
        groupText = std::string("Номера идентичных ключей "_w) + std::to_string(group) + ": " +
                    std::to_string(i);
        ++group;
      }
      groupText += ", " + std::to_string(j);
      kj.SetFlag(true);
    }
    if (!groupText.empty()) {
      summary += groupText;
      summary += kLineEnd;
    }
  }
}

// --- TKeysTouchMemory_Q715_2 ---------------------------------------------------

uint32_t TKeysTouchMemory_Q715_2::CountLimit() const {
  // The division rounds down, so a capacity of 101 leaves 50 keys.
  return halfCapacity_ ? MaxKeyCount() / 2 : MaxKeyCount();
}

// The tighter limit is tested before the base tests the full capacity. The linked list then gets
// the same count; a second list passes nothing on.
void TKeysTouchMemory_Q715_2::SetCount(uint32_t n) {
  if (n > CountLimit()) RaiseCountLimit(CountLimit());
  TKeysTouchMemory::SetCount(n);
  if (!SecondList() && secondListLink_) secondListLink_->SetCount(n);
}

void TKeysTouchMemory_Q715_2::SetHalfCapacity(bool value) {
  // Switching off, or setting the value it already has, stores the flag and moves no keys.
  if (value == halfCapacity_ || !value) {
    halfCapacity_ = value;
    return;
  }
  const uint32_t half = MaxKeyCount() / 2;
  if (GetCount() <= half) {
    halfCapacity_ = true;
    // This list keeps its length; the call brings the linked second list to the same count.
    SetCount(GetCount());
    halfCapacity_ = true;
    return;
  }
  // The keys above half live in the second area from now on.
  if (secondListLink_) {
    // Must run before SetCount(half), which destroys these keys. With a capacity of 100 and 70
    // keys, keys 51..70 go to places 1..20 of the second list.
    for (uint32_t k = half + 1; k <= GetCount(); ++k) {
      TKeyCodeTM* target = secondListLink_->GetKey(k - half);
      if (!target) continue;
      target->SetCodeHexStr(GetKey(k)->GetCodeHexStr());
      target->SetStatus(2);
    }
  }
  SetCount(half);
  halfCapacity_ = true;
}

void TKeysTouchMemory_Q715_2::PackDeleted(TProgressControl* progress, TProgressControl* gauge) {
  Pack([](const TKeyCodeTM& k) { return k.GetDeleted(); },
       [this](uint32_t i, uint32_t j) {
         TKeyCodeTM* target = GetKey(i);
         TKeyCodeTM* source = GetKey(j);
         target->Assign(source);
         target->SetDeleted(source->GetDeleted());
         // The handler runs before the source is marked deleted and before the tail is cut, so it
         // still finds both keys in their places.
         if (OnKeyMovedDeleted) OnKeyMovedDeleted(*this, i, j);
         source->SetDeleted(true);
       },
       progress, gauge);
}

void TKeysTouchMemory_Q715_2::PackKilled(TProgressControl* progress, TProgressControl* gauge) {
  Pack(
      [](const TKeyCodeTM& k) {
        DebugText("Key " + std::to_string(k.KeyNumber()));
        return k.MustBeKilled();
      },
      [this](uint32_t i, uint32_t j) {
        TKeyCodeTM* target = GetKey(i);
        const TKeyCodeTM* source = GetKey(j);
        target->Assign(source);
        // Not every key class's Assign carries the mark.
        target->SetMustBeKilled(source->MustBeKilled());
        // Both places still exist when the handler runs, since Pack cuts the list only at its end.
        if (OnKeyMovedKilled) OnKeyMovedKilled(*this, i, j);
      },
      progress, gauge);
}

// The text is emptied first, so an unknown number or a key of another class leaves it empty.
void TKeysTouchMemory_Q715_2::GetListText(uint32_t number, std::string& text) const {
  text.clear();
  const auto* key = dynamic_cast<const TKeyCodeTM_Q715_2*>(GetKey(number));
  if (!key) return;
  const std::string end(kLineEnd);
  const int kind = key->GetKeyCodeType();
  const std::string code = kind == 1 ? key->GetCodePINStr() : key->GetCodeHexStr();
  // Other device types get three lines: comment, code and access group.
  if (key->DeviceType() != kTypeQ715_2) {
    text = FormatChecked(LangText("UCN_39") + end, {key->Comments()}) +
           FormatChecked(LangText("UCN_33") + end, {code}) +
           FormatChecked(LangText("UCN_42") + end, {key->AccessGroup()});
    return;
  }
  text = FormatChecked(
      LangText("UCN_39") + end + LangText(key->GetBlocked() ? "UCN_37" : "UCN_38") + end,
      {key->Comments()});
  const std::string format =
      LangText("UCN_31") + end + LangText("UCN_32") + end + LangText("UCN_33") + end;
  // One format is joined from three language texts, so the arguments must stay in the order of
  // those texts.
  text += FormatChecked(format, {TKeyCodeTM_Q715_2::KeyTypeName(key->GetKeyType()),
                                 TKeyCodeTM_Q715_2::CodeKindName(kind), code});
  if (key->GetWithoutAddCode()) {
    text += LangText("UCN_34") + end;
  } else {
    const TKeyCodeTM& additional = key->AdditionalKey();
    // The kind is taken from the first code byte: F0 opens the PIN form, anything else is shown in
    // hex.
    const int addKind = additional.GetCodeByte(1) == 0xF0 ? 1 : 0;
    const std::string addCode =
        addKind == 1 ? additional.GetCodePINStr() : additional.GetCodeHexStr();
    text += FormatChecked(
        LangText("UCN_35") + end + LangText("UCN_40") + end + LangText("UCN_41") + end,
        {TKeyCodeTM_Q715_2::CodeKindName(addKind), addCode});
  }
  text += FormatChecked(LangText("UCN_42") + end, {key->AccessGroup()});
  if (key->TimeLimitation())
    text += FormatChecked(LangText("UCN_43") + end,
                          {platform::FormatDateTime("dd/mm/yyyy", key->GetDateStart()),
                           platform::FormatDateTime("dd/mm/yyyy", key->GetDateFinish())});
  else
    text += LangText("UCN_44") + end;
}

// --- TKeysTouchMemory_Q715_4_300 -------------------------------------------------

uint32_t TKeysTouchMemory_Q715_4_300::CountLimit() const {
  // Leaves out the halving of the parent class: the full capacity applies here.
  return MaxKeyCount();
}

void TKeysTouchMemory_Q715_4_300::SetCount(uint32_t n) {
  // Calls the base list directly and so passes over the parent's step that resizes the linked
  // second list.
  TKeysTouchMemory::SetCount(n);
}

void TKeysTouchMemory_Q715_4_300::PackDeleted(TProgressControl* progress, TProgressControl* gauge) {
  TKeysTouchMemory_Q715_2::PackDeleted(progress, gauge);
  // Looks at the keys that remain after packing; one in the modifying state is enough. The flag is
  // set here and not cleared, so it outlasts this call.
  for (uint32_t k = 1; k <= GetCount(); ++k)
    if (GetKey(k)->State() == kstModifying) {
      hasModifying_ = true;
      break;
    }
}

int32_t TKeysTouchMemory_Q715_4_300::AddKey() {
  const int32_t number = TKeysTouchMemory_Q715_2::AddKey();
  // The inherited AddKey leaves the new key in the insert state; once hasModifying_ is set, that
  // is replaced. A result of -1 means there is no new key to touch.
  if (number >= 0 && hasModifying_) GetKey(GetCount())->SetState(kstModifying);
  return number;
}

}  // namespace kes::devconf
