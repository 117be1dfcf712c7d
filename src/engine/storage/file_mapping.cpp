#include "engine/storage/file_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {

// The handler may run at any moment on any thread: the table it reads is a
// fixed array of atomics, never allocated or locked.
struct MappedRange {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> damaged{false};
};

constexpr int kMaxMappings = 1024;
std::array<MappedRange, kMaxMappings> mappedRanges;
std::mutex claimLock;  // claims and releases of slots (not the handler)
struct sigaction previousAction {};

void PassOn(int signal, siginfo_t* info, void* context) {
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler == SIG_IGN) return;
  if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != nullptr) {
    previousAction.sa_handler(signal);
    return;
  }
  // The default action: the faulting access runs again and ends the process.
  ::signal(signal, SIG_DFL);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (MappedRange& range : mappedRanges) {
    const std::uintptr_t start = range.start.load(std::memory_order_acquire);
    if (start == 0 || address < start || address >= range.end.load(std::memory_order_acquire)) {
      continue;
    }
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
    // A zero page in place of the vanished one; the access then succeeds.
    if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      range.damaged.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  PassOn(signal, info, context);
}

void InstallHandlerOnce() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousAction);
  });
}

int ClaimSlot(std::uintptr_t start, std::uintptr_t end) {
  std::lock_guard guard(claimLock);
  for (int i = 0; i < kMaxMappings; ++i) {
    MappedRange& range = mappedRanges[static_cast<std::size_t>(i)];
    if (range.start.load(std::memory_order_relaxed) != 0) continue;
    range.damaged.store(false, std::memory_order_relaxed);
    range.end.store(end, std::memory_order_release);
    range.start.store(start, std::memory_order_release);
    return i;
  }
  return -1;
}

}  // namespace

std::unique_ptr<TFileMapping> TFileMapping::Map(int fd, std::int64_t length) {
  if (fd < 0 || length <= 0) return nullptr;
  InstallHandlerOnce();
  void* data = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const int slot = ClaimSlot(start, start + static_cast<std::uintptr_t>(length));
  if (slot < 0) {
    ::munmap(data, static_cast<std::size_t>(length));
    return nullptr;
  }
  return std::unique_ptr<TFileMapping>(
      new TFileMapping(static_cast<std::uint8_t*>(data), length, slot));
}

TFileMapping::~TFileMapping() {
  {
    std::lock_guard guard(claimLock);
    MappedRange& range = mappedRanges[static_cast<std::size_t>(slot_)];
    range.start.store(0, std::memory_order_release);
    range.end.store(0, std::memory_order_release);
  }
  ::munmap(data_, static_cast<std::size_t>(length_));
}

bool TFileMapping::Damaged() const {
  return mappedRanges[static_cast<std::size_t>(slot_)].damaged.load(std::memory_order_acquire);
}

}  // namespace velmora
