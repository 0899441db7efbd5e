// Windows implementation of the system services: GetCurrentThreadId, GetLocalTime,
// GetCurrentDirectoryA, CreateDirectoryA.
#include "platform/system.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/win32/win32.h"

namespace ovr::sys {

namespace {

// One mutex and condition variable for all words: the Windows program runs one thread, so
// nothing waits here in practice, and this needs nothing of a newer Windows.
std::mutex &WordMutex() {
  static std::mutex *mutex = new std::mutex;
  return *mutex;
}

std::condition_variable &WordWoken() {
  static std::condition_variable *woken = new std::condition_variable;
  return *woken;
}

}  // namespace

void WaitOnWord(std::atomic<uint32_t> *word, uint32_t expected) {
  std::unique_lock<std::mutex> hold(WordMutex());
  WordWoken().wait(hold, [&] { return word->load() != expected; });
}

void WakeWord(std::atomic<uint32_t> *) {
  { std::lock_guard<std::mutex> hold(WordMutex()); }
  WordWoken().notify_all();
}

long CurrentThreadId() {
  return static_cast<long>(GetCurrentThreadId());
}

LocalTime CurrentLocalTime() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

bool CurrentDirectory(std::string &out) {
  std::vector<char> buf(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return false;
    // Too small a buffer: the result is the size needed, terminator included.
    if (n >= buf.size()) {
      buf.resize(n + 1);
      continue;
    }
    out.assign(buf.data(), n);
    return true;
  }
}

DirResult MakeDirectory(const char *path) {
  if (path == nullptr) return {DirStatus::Failed, ERROR_INVALID_PARAMETER};
  if (CreateDirectoryA(path, nullptr)) return {DirStatus::Created, 0};
  int code = static_cast<int>(GetLastError());
  switch (code) {
    case ERROR_ALREADY_EXISTS:
      return {DirStatus::AlreadyExists, code};
    case ERROR_PATH_NOT_FOUND:
      return {DirStatus::ParentMissing, code};
    default:
      return {DirStatus::Failed, code};
  }
}

char PathSeparator() {
  return '\\';
}

std::string ErrorText(int code) {
  char buffer[512];
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace ovr::sys
