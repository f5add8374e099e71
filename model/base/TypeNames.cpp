// The four name tables, indexed by object type code.
#include "model/base/TypeNames.h"

#include <array>
#include <string_view>

#include "platform/Text.h"

namespace kes::model {

namespace {

// The rows below are filled by position, so reordering these fields would silently swap languages,
// or singulars with plurals.
struct TNames {
  std::string_view Russian, English, RussianPlural, EnglishPlural;
};

// The exact texts peers and the parameter document use: "camers", the plural
// of 17 equal to its singular, "group_access" beside "access_groups".
constexpr std::array<TNames, kTypeNameCount> kNames = [] {
  // Value-initialised, so a code with no row keeps four empty texts: 22 and 23, for instance, are
  // codes of the model but answer empty.
  std::array<TNames, kTypeNameCount> t{};
  t[0] = {"НЕИЗВЕСТНЫЙ_ТИП"_w, "unknown_type", "НЕИЗВЕСТНЫЙ_ТИП"_w, "unknown_type"};
  t[2] = {"РАЗДЕЛ"_w, "razdel", "РАЗДЕЛЫ"_w, "razdels"};
  t[3] = {"ШЛЕЙФ"_w, "shleif", "ШЛЕЙФЫ"_w, "shleifs"};
  t[4] = {"ПРИБОР"_w, "device", "ПРИБОРЫ"_w, "devices"};
  t[5] = {"КАМЕРА"_w, "camera", "КАМЕРЫ"_w, "camers"};
  t[6] = {"ПАРОЛЬ"_w, "password", "ПАРОЛИ"_w, "passwords"};
  t[7] = {"ГРУППАДОСТУПА"_w, "group_access", "ГРУППЫДОСТУПА"_w, "access_groups"};
  t[8] = {"СЧИТЫВАТЕЛЬ"_w, "reader", "СЧИТЫВАТЕЛИ"_w, "readers"};
  t[9] = {"ВЫХОД"_w, "outkey", "ВЫХОДЫ"_w, "outkeys"};
  t[11] = {"ЗОНА_ДОСТУПА"_w, "access_zone", "ЗОНЫ_ДОСТУПА"_w, "access_zones"};
  t[12] = {"ТОЧКА_ДОСТУПА"_w, "access_point", "ТОЧКИ_ДОСТУПА"_w, "access_points"};
  t[16] = {"ПОРТ"_w, "port", "ПОРТЫ"_w, "ports"};
  t[17] = {"ГРУППА_РАЗДЕЛОВ"_w, "group_razdel", "ГРУППЫ_РАЗДЕЛОВ"_w, "group_razdel"};
  t[20] = {"ПЕРСОНАЛ"_w, "personal", "ПЕРСОНАЛ_СИСТЕМЫ"_w, "personals"};
  t[25] = {"ЯДРО"_w, "core", "RS_ЯДРО"_w, "rs_core"};
  t[27] = {"ПКУ"_w, "pku", "ПУЛЬТЫ"_w, "pkus"};
  return t;
}();

// Guards each index into kNames: 27 is the last code inside, while 28, a negative code and
// otScenario (70) take the caller's default.
bool InTable(int32_t code) {
  return code >= 0 && code < kTypeNameCount;
}

}  // namespace

std::string TypeNameRussian(int32_t code) {
  // The default serves only codes outside the table; a gap inside it, such as 1, gives an empty
  // text instead.
  return std::string(InTable(code) ? kNames[code].Russian : "НЕИЗВЕСТНЫЙ_ТИП"_w);
}
std::string TypeNameRussianPlural(int32_t code) {
  return std::string(InTable(code) ? kNames[code].RussianPlural : "unknown_type");
}
std::string TypeNameEnglish(int32_t code) {
  return std::string(InTable(code) ? kNames[code].English : "unknown_type");
}
std::string TypeNameEnglishPlural(int32_t code) {
  // Here a gap and a code outside look the same to the caller: both give an empty text.
  return std::string(InTable(code) ? kNames[code].EnglishPlural : "");
}

}  // namespace kes::model
