/*
 * Holds the constant method table, turns it into the gateway's catalogue of entries and packs that
 * catalogue, or the error table, into RPC answers. The collection's constructor reads the rows and
 * gives each one an entry found by its number; name lookups and the method list then work on those
 * entries and no longer on the rows. Both list builders walk positions, pass over empty ones and
 * wrap their result in the same envelope, so the outer shape of an answer is changed in one place.
 */
#include "services/gateway/GatewayMethods.h"

#include "platform/Text.h"
#include "services/gateway/GatewayErrors.h"
#include "services/SlotArray.h"

namespace kes::services {

using platform::SameText;
using platform::UpperCase;
using rpc::PRpcArray;
using rpc::PRpcStruct;
using rpc::TRpcArray;
using rpc::TRpcStruct;

// The vector is built on the first call and the same one is handed out on later calls, so callers
// may keep the reference instead of copying the rows.
const std::vector<TRpcMethods>& MethodRows() {
  static const std::vector<TRpcMethods> rows = {
      {1, "GetListDevice", "Получить список устройств"_w, 0,
       "Получить список подключенных устройств"_w},
      {2, "SetSubscribe", "Установить подпись"_w, 0, "Подпись сервера и клиента"_w},
      {3, "OnRSEvent", "Событие на сервере"_w, 1, "Событие считанное с интерфейса"_w},
      {4, "SetConfigurationHwSrv", "Установка конфигурации сервера"_w, 0,
       "Установить конфигурацию для Модуля опроса"_w},
      {5, "GetListError", "Получить список ошибок"_w, 0, "Получить список ошибок"_w},
      {6, "GetListMethods", "Получить список методов"_w, 0, "Получить список методов"_w},
      {7, "GetConfigurationHwServer", "Получить конфигурацию сервера"_w, 0,
       "Получить конфигурацию Модуля опроса"_w},
      {8, "GetDevice", "Узнать состояние ус-ва"_w, 2, "Узнать(запросить) состояние устройства"_w},
      {9, "GetStateElements", "Узнать состояние элемента"_w, 0,
       "Узнать(запросить) состояние зоны, устройства, считывателя, выхода"_w},
      {10, "RsCommand", "RS команды:"_w, 3, "Команда по на устройство"_w},
      {11, "ReadConfiguration",
       "Чтение конфигурации:1.RPCGETSTATEELEMENT-запрос состояния элементов"_w, 2, ""},
      {12, "CloseScribe", "Отписаться"_w, 0, "Отписать клиента"_w},
      {13, "ONCHANGESTATEELEMENTS", "Изменение состояния элемента"_w, 1,
       "Событие об изменении состояния элемента"_w},
      {14, "SetKey", "Записать ключ в прибор"_w, 3, "Не поддерживается"_w},
      {15, "ONINITIATIVE", "Инициатива управления"_w, 1, "Инициатива управления"_w},
      {16, "TranslateRightsObjects", "Передача на считыватель полномочий управления"_w, 0,
       "Трансляция полномочий на считыватель при управлении"_w},
      {17, "TranslateStatusObjects",
       "Передача на считыватель состояния раздела и других объектов"_w, 0,
       "Трансляция состояния объектов на считыватель"_w},
      {18, "ControlObjects", "Управление объектом"_w, 0, "Управление объектами"_w},
      {19, "GetInfo", "Запрос информации о сервере"_w, 0, "Информация о Модуле управления"_w},
      {20, "ONNEWDEVICE", "Найдено новое устройство"_w, 1, "Событие об обнаружении устройства"_w},
      // The short text ends with a blank, as clients have always received it.
      {21, "ONRESULTCOMMAND", "Ответ на команду "_w, 1, "Ответ на команду"_w},
      {22, "OnCloseScribe", "Отписаться с генерацией события"_w, 0,
       "Отписать и сгенерировать событие"_w},
      // "c" before "которыми" is the Latin letter (0x63), as clients have
      // always received it.
      {23, "GetListDevices", "Получить список устройств c которыми работает HWServer"_w, 0,
       "Получить список устройств с которыми работает модуль"_w},
      {24, "GetListRsCommand", "Получить шаблоны RS команд"_w, 0, "Шаблоны RS команд"_w},
      {25, "TranslateRSEvent", "Трансляция события на устройство"_w, 0,
       "Трансляция событий на устройства"_w},
      {26, "SearchDevice", "Поиск устройств на интерфейсе"_w, 0,
       "Трансляция событий на устройства"_w},
      {27, "VideoCamEvent", "Событие от видеосистемы"_w, 0, "Новое событие от видеосистемы"_w},
      {28, "GetKeyListFromDevice", "Получить список ключей из устройства"_w, 0,
       "Получить список ключей из устройства"_w},
  };
  return rows;
}

// The two exceptions are matched with exact case, so "readconfiguration" would be stored as
// "READCONFIGURATION". The stored case shows in Name() and in the list sent to clients, while
// FindByName ignores it. For example, "GetListDevice" is stored as "GETLISTDEVICE".
void TRPCMethod::SetName(std::string_view name) {
  // Two names keep their case: clients call them as written.
  if (name == "ReadConfiguration" || name == "ReadKeyCodeFromReader")
    name_ = name;
  else
    name_ = UpperCase(name);
}

PRpcStruct TRPCMethod::ToStruct() const {
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemInteger("METHODSID", id_);
  s->AddItemString("METHODSNAME", name_);
  // The longer Description stays in the entry and is not sent.
  s->AddItemString("METHODSDESCRIPTION", ShortText);
  s->AddItemInteger("METHODSTYPES", Kind);
  return s;
}

TCollectRPCMethods::TCollectRPCMethods() {
  const auto& rows = MethodRows();
  // Makes one empty slot per row first. ItemByNumber then fills the first empty slot, so the row
  // with number 1 lands at position 0 and number 28 at position 27. A number used twice would
  // overwrite the earlier entry and leave an empty slot at the end.
  Grow(static_cast<int>(rows.size()));
  for (const auto& row : rows) {
    TRPCMethod& m = ItemByNumber(row.Number);
    m.SetName(row.Name);
    m.ShortText = row.ShortText;
    m.Kind = row.Kind;
    m.Description = row.Description;
  }
}

TRPCMethod* TCollectRPCMethods::FindByName(std::string_view name) const {
  // Slots made by Grow may still be empty, hence the null test. The first match in position order
  // wins. The collection keeps ownership of the entry, and because entries sit behind unique_ptr,
  // the pointer survives growth of the vector.
  for (const auto& m : items_)
    if (m && SameText(m->Name(), name)) return m.get();
  return nullptr;
}

int TCollectRPCMethods::AddByID(std::int32_t id) {
  return AddByIdSlot(items_, id);
}

TRPCMethod& TCollectRPCMethods::ItemByNumber(std::int32_t number) {
  // AddByID answers the position of an entry that exists by then, which is what makes the
  // dereference valid.
  return *items_[static_cast<std::size_t>(AddByID(number))];
}

TRPCMethod* TCollectRPCMethods::GetItem(int position) const {
  return SlotItem(items_, position);
}

namespace {

// Builds the inner struct first and nests it under RESULTDATA. Only listName and the list differ
// between the callers. The RESULT text is fixed, so an empty table still answers as executed, with
// an empty list.
PRpcStruct ExecutedAnswer(std::string_view methodName, std::string_view listName, PRpcArray list) {
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemString("METHODNAME", methodName);
  data->AddItemArray(listName, std::move(list));
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("RESULT", "METHOD IS EXECUTE");
  s->AddItemStruct("RESULTDATA", data);
  return s;
}

}  // namespace

PRpcStruct BuildMethodList(const TCollectRPCMethods& methods, std::string_view methodName) {
  auto list = std::make_shared<TRpcArray>();
  // The list follows position order, and an empty slot adds nothing, so the answer can be shorter
  // than Count().
  for (int i = 0; i < methods.Count(); ++i)
    if (const TRPCMethod* m = methods.GetItem(i)) list->AddItemStruct(m->ToStruct());
  return ExecutedAnswer(methodName, "METHODS", list);
}

PRpcStruct BuildErrorList(const TCollectRPCError& errors, std::string_view methodName) {
  auto list = std::make_shared<TRpcArray>();
  for (int i = 0; i < errors.Count(); ++i) {
    const TRPCObjError* e = errors.GetItem(i);
    // Empty positions are passed over here as in BuildMethodList.
    if (e == nullptr) continue;
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemInteger("CODEERROR", e->ID());
    s->AddItemString("NAMEERROR", e->NameError());
    s->AddItemString("DESCRIPTIONERROR", e->DescriptionError());
    list->AddItemStruct(s);
  }
  return ExecutedAnswer(methodName, "ERRORS", list);
}

}  // namespace kes::services
