/*
 * Turns a numeric error code into the texts and structs that a gateway answer carries. The rows
 * are loaded once into a collection of owned records, and lookups scan that collection by code.
 * ErrorRecord copies a row, falls back to another one when the code has none, and lays the
 * caller's text over the copy. The exception and the fault writer both build on such a copy, so
 * neither writes to the shared table.
 */
#include "services/gateway/GatewayErrors.h"

#include <cstdarg>

#include "platform/Text.h"
#include "services/SlotArray.h"

namespace kes::services {

using rpc::PRpcStruct;
using rpc::TRpcStruct;

// Built on the first call and kept for the whole run. Codes must stay unique: the collection keeps
// one record per code, so a repeated code would overwrite the texts of the earlier row.
const std::vector<TRpcErrBagList>& ErrorRows() {
  static const std::vector<TRpcErrBagList> rows = {
      {111, "Wrong parameters", "Ошибка переданных параметров"_w},
      {112, "Not enough rights", "Не достаточно полномочий"_w},
      {113, "Client has to be subscribed", "Клиент не подписан на указанную операцию"_w},
      {114, "Unknown method", "Неизвестный метод"_w},
      {115, "Unknown attribute type", "Неизвестный тип атрибута"_w},
      {116, "Range check error", "Значение за пределами допустимого"_w},
      {117, "Resource is not accessible", "Ресурс недоступен"_w},
      {118, "Authorization required", "Не авторизованный вызов метода"_w},
      {119, "Obligatory parameter required", "Нет обязательных тегов"_w},
      {120, "Client port or address is not initialized",
       "Не инициализирован порт или адрес клиента"_w},
      {121, "Port can not be open", "Порт не может быть открыт"_w},
      {122, "Server port and address unknown",
       "Не определен порт и адрес сервера для которого будет возвращен результат"_w},
      {123, "Device is unknown for HwServer", "Устройство не добавлено в сервер"_w},
      {124, "Port is not active", "Порт не активен"_w},
      {125, "Result method is undefined",
       "Не определен метод возврата результата для асинхронного вызова"_w},
      {126, "HWServer is not configured", "Опросчик не сконфигурирован"_w},
      {127, "Query can not be completed", "Запрос не может быть выполнен"_w},
      {128, "GUID is not correct", "Не верный жетон безопасности"_w},
      {129, "RsCommand parameters are not correct",
       "Параметры для команды устройству не корректны"_w},
      {130, "Answer type is not correct", "Не корректный тип ответа"_w},
      {131, "Unknown answer on command", "Не известный ответ на команду"_w},
      {132, "Wrong answer length", "Не верная длина ответа"_w},
      // The second letter of "connection" is the Cyrillic o (0xEE), as
      // clients that compare the text have always received it.
      {133,
       "No c\xEE"
       "nnection to device",
       "Нет связи с устройством"_w},
      {134, "Answer is too long", "Слишком большая длина ответа"_w},
      {135, "No answer from device", "Устройство не ответило на запрос"_w},
      {136, "Answer is not correct", "Не корректный ответ на команду"_w},
      {386, "Controlled device is not subscribed",
       "Управление на устройстве которое не подписано"_w},
      {387, "Address is not correct", "Не корректный адрес устройства"_w},
      {388, "Method can not be executed", "Метод не может быть выполнен"_w},
      {389, "Control word required", "Нет управляющего слова"_w},
      {256, "Device has to be subscribe", "Устройство не подписано для выполнения"_w},
      {257, "Key is was not found", "Ключ не найден"_w},
      {258, "Unknown error", "Неизвестная ошибка"_w},
  };
  return rows;
}

PRpcStruct TRPCObjError::BuildErrorStruct() const {
  // Both structs are made anew on each call, so a caller may append the result to an answer
  // without sharing it with another one.
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemInteger("CODEERROR", id_);
  data->AddItemString("NAMEERROR", nameError_);
  data->AddItemString("DESCRIPTIONERROR", descriptionError_);
  data->AddItemBase64("ERROREXECUTEMETHOD", errorExecuteMethod_);
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("RESULT", "METHOD IS ERROR");
  s->AddItemStruct("RESULTDATA", data);
  return s;
}

TCollectRPCError::TCollectRPCError() {
  const auto& rows = ErrorRows();
  // The empty slots come first, and ItemByCode then fills them from the front, which keeps the
  // table order: 111 lands at position 0, 136 at 25, 386 at 26 and 258 at 32.
  Grow(static_cast<int>(rows.size()));
  for (const auto& row : rows) {
    TRPCObjError& e = ItemByCode(row.Code);
    e.SetNameError(row.NameError);
    e.SetDescriptionError(row.DescriptionError);
  }
}

// A linear scan that steps over empty slots. The collection keeps ownership of the record, so the
// pointer must not outlive it.
TRPCObjError* TCollectRPCError::FindByCode(std::int32_t code) const {
  for (const auto& e : items_)
    if (e && e->ID() == code) return e.get();
  return nullptr;
}

int TCollectRPCError::AddByID(std::int32_t id) {
  return AddByIdSlot(items_, id);
}

// The reference points at a heap record, not into the vector, so a later Grow does not move it.
TRPCObjError& TCollectRPCError::ItemByCode(std::int32_t code) {
  return *items_[static_cast<std::size_t>(AddByID(code))];
}

TRPCObjError* TCollectRPCError::GetItem(int position) const {
  return SlotItem(items_, position);
}

const TCollectRPCError& GatewayErrorTable() {
  static const TCollectRPCError table;
  return table;
}

TRPCObjError ErrorRecord(std::int32_t code, std::string_view text) {
  const TCollectRPCError& table = GatewayErrorTable();
  const TRPCObjError* row = table.FindByCode(code);
  // Row 258 has to stay in the table, because the copy below dereferences this result unchecked.
  if (row == nullptr) row = table.FindByCode(258);
  TRPCObjError e = *row;
  // Matters for the fallback: code 500 with the text "x" copies row 258, then becomes ID 500 with
  // the name "Unknown error" and the description "x".
  e.SetID(code);
  if (!text.empty()) e.SetDescriptionError(text);
  return e;
}

// The base class is initialised before error_, so the message cannot be read from the member and
// the record is built twice. Both builds give the same texts, as they start from the same constant
// row.
EXmlRpcError::EXmlRpcError(std::int32_t code, std::string_view text)
    : Exception(ErrorRecord(code, text).DescriptionError()), error_(ErrorRecord(code, text)) {}

EXmlRpcError EXmlRpcError::CreateFmt(std::int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[1024];
  // Output beyond 1023 characters is cut, with the last byte kept for the terminator. If the
  // formatted text comes out empty, the row's own description is used.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return EXmlRpcError(code, buffer);
}

void SetGatewayFault(std::int32_t code, rpc::TRpcFunction& result, std::string_view text) {
  const TRPCObjError e = ErrorRecord(code, text);
  // The fault carries the code passed in, even when its name had to come from row 258.
  result.SetError(code, e.NameError());
  result.AddItemStruct(e.BuildErrorStruct());
}

}  // namespace kes::services
