#include "link/transports/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/GuiThread.h"

namespace {

// Lookups running at once, over all names. A resolver that never answers
// keeps its threads until the system's own time-out; past this many, a new
// name fails at once instead of adding one more.
constexpr int kMaxRunningLookups = 8;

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

bool SystemResolve(const std::string& Host, in_addr* Out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const bool ok = ::getaddrinfo(Host.c_str(), nullptr, &hints, &res) == 0 && res != nullptr;
  if (ok) *Out = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
  if (res != nullptr) ::freeaddrinfo(res);
  return ok;
}

}  // namespace

struct TSystemHostLookup::TShared {
  struct TName {
    bool Running = true;
    std::vector<TAnswer> Askers;  // while running
    in_addr Addr{};               // once found
    bool Dated = false;
    uint64_t FoundAtMs = 0;
  };
  TResolver Resolve;
  std::mutex Mu;
  // Names being looked up, and names found and kept.
  std::map<std::string, TName> Names;
  int Running = 0;
  uint64_t LastLookMs = 0;

  // The lookup of Host, on its own thread.
  static void Run(const std::shared_ptr<TShared>& S, const std::string& Host) {
    in_addr addr{};
    const bool ok = S->Resolve(Host, &addr);
    std::vector<TAnswer> askers;
    {
      std::lock_guard<std::mutex> lk(S->Mu);
      auto it = S->Names.find(Host);
      askers = std::move(it->second.Askers);
      if (ok) {
        it->second.Running = false;
        it->second.Addr = addr;
      } else {
        S->Names.erase(it);  // asked afresh next time: it may yet appear
      }
      --S->Running;
    }
    for (const TAnswer& a : askers) a(ok, addr);
  }
};

TSystemHostLookup::TSystemHostLookup(IClock& Clock, TResolver Resolver)
    : Clock_(Clock), Shared_(std::make_shared<TShared>()) {
  Shared_->Resolve = Resolver ? std::move(Resolver) : TResolver(SystemResolve);
}

void TSystemHostLookup::Start(const std::string& Host, TAnswer Answer) {
  TShared& s = *Shared_;
  const uint64_t now = Clock_.NowMs();
  std::unique_lock<std::mutex> lk(s.Mu);
  // The lookup threads read no clock (one may still run at exit, when the
  // clock is gone): an address is dated by the last ask before this one,
  // when it had not come yet, so it is never kept longer than meant.
  for (auto it = s.Names.begin(); it != s.Names.end();) {
    TShared::TName& n = it->second;
    if (!n.Running && !n.Dated) {
      n.Dated = true;
      n.FoundAtMs = s.LastLookMs;
    }
    if (!n.Running && (now < n.FoundAtMs || now - n.FoundAtMs >= kKeepMs))
      it = s.Names.erase(it);
    else
      ++it;
  }
  s.LastLookMs = now;
  auto it = s.Names.find(Host);
  if (it != s.Names.end()) {
    if (it->second.Running) {
      it->second.Askers.push_back(std::move(Answer));  // one lookup per name at a time
      return;
    }
    const in_addr addr = it->second.Addr;
    lk.unlock();
    Answer(true, addr);
    return;
  }
  if (s.Running >= kMaxRunningLookups) {
    lk.unlock();
    Answer(false, in_addr{});
    return;
  }
  s.Names[Host].Askers.push_back(std::move(Answer));
  ++s.Running;
  lk.unlock();
  try {
    // The thread holds what it writes into; nothing here need outlive it.
    std::thread([S = Shared_, Host] { TShared::Run(S, Host); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the name fails, for this asker and any joined.
    std::vector<TAnswer> askers;
    lk.lock();
    auto failed = s.Names.find(Host);
    askers = std::move(failed->second.Askers);
    s.Names.erase(failed);
    --s.Running;
    lk.unlock();
    for (const TAnswer& a : askers) a(false, in_addr{});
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
