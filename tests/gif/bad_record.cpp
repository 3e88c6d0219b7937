// A library named gif89a.fne whose GetNewInf gives an unusable record, chosen by the variable
// VELDRIN_BAD_RECORD at the time of the call:
//   "null"      no record at all
//   "no_table"  a record without a command table
//   "no_save"   a command table whose Save entry (command 4) is empty
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gif/component/abi.h"

namespace {

namespace abi = veldrin::gifabi;

void Command(abi::ArgRecord*, std::int32_t, abi::ArgRecord*) {}
std::int32_t Notify(std::int32_t, std::intptr_t, std::intptr_t) { return 0; }

abi::CommandRoutine g_table[abi::kProgramCommandCount];
alignas(8) std::uint8_t g_record[abi::kInfoRecordSize];

}  // namespace

extern "C" VELDRIN_EXPORT const void* GetNewInf() {
  const char* what = std::getenv("VELDRIN_BAD_RECORD");
  if (what == nullptr || std::strcmp(what, "null") == 0) return nullptr;
  for (auto& entry : g_table) entry = &Command;
  if (std::strcmp(what, "no_save") == 0) g_table[abi::kCmdSave] = nullptr;
  const abi::CommandRoutine* table = std::strcmp(what, "no_table") == 0 ? nullptr : g_table;
  const abi::NotifyRoutine notify = &Notify;
  std::memcpy(g_record + abi::kInfoCommandTableOffset, &table, sizeof table);
  std::memcpy(g_record + abi::kInfoNotifyOffset, &notify, sizeof notify);
  return g_record;
}
