#include "link/transports/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/GuiThread.h"

namespace {

// Lookups still running (given up on or not). A resolver that never
// answers leaves its threads behind until the system's own time-out; past
// this many, a new lookup fails at once instead of adding one more.
constexpr int kMaxRunningLookups = 8;
std::atomic<int> RunningLookups{0};

// The longest the waiting side sleeps between looks at the answer.
constexpr int kWaitStepMs = 5;

bool IsHostNameText(const std::string& Host) {
  if (Host.empty()) return false;
  for (const char ch : Host) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void TSystemHostLookup::Start(const std::string& Host, TAnswer Answer) {
  if (RunningLookups.fetch_add(1) >= kMaxRunningLookups) {
    --RunningLookups;
    Answer(false, in_addr{});
    return;
  }
  try {
    std::thread([Host, Answer] {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* res = nullptr;
      in_addr addr{};
      bool ok = ::getaddrinfo(Host.c_str(), nullptr, &hints, &res) == 0 && res != nullptr;
      if (ok) addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
      if (res != nullptr) ::freeaddrinfo(res);
      Answer(ok, addr);
      --RunningLookups;
    }).detach();
  } catch (const std::system_error&) {
    --RunningLookups;  // no thread to be had
    Answer(false, in_addr{});
  }
}

TSystemHostLookup& TSystemHostLookup::Instance() {
  static TSystemHostLookup lookup;
  return lookup;
}

bool ResolveHost(IHostLookup& Lookup, IClock& Clock, const std::string& Host, int TimeoutMs,
                 in_addr* Out) {
  if (::inet_pton(AF_INET, Host.c_str(), Out) == 1) return true;
  // Only what a host name can hold goes to the resolver.
  if (!IsHostNameText(Host)) return false;
  struct TState {
    std::mutex Mu;
    bool Done = false;
    bool Ok = false;
    in_addr Addr{};
  };
  // Shared with the answer, which may come after this call has returned.
  auto state = std::make_shared<TState>();
  Lookup.Start(Host, [state](bool Ok, in_addr Addr) {
    std::lock_guard<std::mutex> lk(state->Mu);
    state->Done = true;
    state->Ok = Ok;
    state->Addr = Addr;
  });
  const bool gui = GuiThread::IsGuiThread();
  const uint64_t end = Clock.NowMs() + static_cast<uint64_t>(std::max(TimeoutMs, 0));
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(state->Mu);
      if (state->Done) {
        if (state->Ok) *Out = state->Addr;
        return state->Ok;
      }
    }
    const uint64_t now = Clock.NowMs();
    if (now >= end) return false;
    const int step = static_cast<int>(std::min<uint64_t>(end - now, kWaitStepMs));
    if (gui)
      GuiThread::WaitForEvents(step);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
