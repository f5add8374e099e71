// Object type codes of the model and the four tables of their names. The
// English names double as the element and section names of each kind's
// command scripts in the parameter document.
#pragma once

#include <cstdint>
#include <string>

namespace kes::model {

// Codes given by the constructors of the model's classes.
enum : int32_t {
  otAuxiliary = 0,
  otPartition = 2,
  otLoop = 3,
  otDevice = 4,
  otCamera = 5,
  otKey = 6,
  otAccessLevel = 7,
  otReader = 8,
  otOutput = 9,
  otAccessZone = 11,
  otAccessPoint = 12,
  otPort = 16,
  otPartitionGroup = 17,
  otEmployee = 20,
  otDepartment = 22,
  otPhoneNumber = 23,
  otCore = 25,  // the core itself, and video systems
  otCentralPanel = 27,
  otScenario = 70,
};

// The tables cover the codes 0 .. kTypeNameCount-1; a code there with no
// name answers the empty text, a code outside answers the default.
inline constexpr int32_t kTypeNameCount = 28;

// Russian singular; "НЕИЗВЕСТНЫЙ_ТИП" outside the table.
std::string TypeNameRussian(int32_t code);
// Russian plural; "unknown_type" outside.
std::string TypeNameRussianPlural(int32_t code);
// English singular; "unknown_type" outside.
std::string TypeNameEnglish(int32_t code);
// English plural; empty outside.
std::string TypeNameEnglishPlural(int32_t code);

}  // namespace kes::model
