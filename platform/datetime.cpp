/*
 * Converts both ways between host time and one 32-bit word, with 0 as the "no date" value: packing
 * yields it for times outside 1980 to 2107, and unpacking returns nothing for it.
 */
#include "platform/datetime.h"

namespace qv::platform {
namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::uint32_t PackDateTime(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return 0;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  // For 2024-03-15 13:45:31 the date half is 44<<9 | 3<<5 | 15 = 0x586F and the time half 13<<11 |
  // 45<<5 | 15 = 0x6DAF; tm_mon counts from 0, hence the + 1.
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second counts as 59
  const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
  return (date << 16) | time;
}

std::optional<std::time_t> UnpackDateTime(std::uint32_t packed) {
  if (packed == 0) return std::nullopt;
  const int year = 1980 + static_cast<int>(packed >> 25);
  const int month = static_cast<int>((packed >> 21) & 0x0F);
  const int day = static_cast<int>((packed >> 16) & 0x1F);
  const int hour = static_cast<int>((packed >> 11) & 0x1F);
  const int minute = static_cast<int>((packed >> 5) & 0x3F);
  const int seconds = static_cast<int>(packed & 0x1F) * 2;
  // The month is checked before the day because DaysInMonth indexes its table with month - 1.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  // The five-bit seconds field doubles to at most 62, so 60 and 62 are refused here.
  if (hour > 23 || minute > 59 || seconds > 58) return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = seconds;
  local.tm_isdst = -1;  // let the host decide whether summer time applies
  const std::time_t when = std::mktime(&local);
  // From 1980 on no real time equals -1, so here it can only mean failure.
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return when;
}

}  // namespace qv::platform
