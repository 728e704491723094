#pragma once
// A host name's IPv4 address, looked up without holding up the GUI thread:
// the lookup answers from elsewhere, and the one who asks runs the GUI
// event loop while it waits, for a bounded time.
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"

class IHostLookup {
 public:
  // Called at most once, from any thread (the asker's own, before Start
  // returns, when the answer is at hand), possibly after the asker has
  // stopped waiting; a lookup that never ends never calls it.
  using TAnswer = std::function<void(bool Ok, in_addr Addr)>;
  virtual ~IHostLookup() = default;
  virtual void Start(const std::string& Host, TAnswer Answer) = 0;
};

// The system's resolver on a short-lived thread per name. A name's lookup
// goes on after its asker gave up: a later asker of the same name joins it
// rather than starting another, and an address found is kept for that
// name a while, so a resolver slower than the askers' patience still
// serves the next attempt. A name not found is asked afresh each time.
// No exit waits for a lookup.
class TSystemHostLookup final : public IHostLookup {
 public:
  // Host's address into Out; may take long. Runs on the lookup's thread.
  using TResolver = std::function<bool(const std::string& Host, in_addr* Out)>;
  // How long a found address serves further asks for its name.
  static constexpr uint64_t kKeepMs = 10000;

  // Clock dates the kept addresses; no Resolver: the system's resolver.
  explicit TSystemHostLookup(IClock& Clock = TSteadyClock::Instance(), TResolver Resolver = {});
  void Start(const std::string& Host, TAnswer Answer) override;
  static TSystemHostLookup& Instance();

 private:
  struct TShared;
  IClock& Clock_;
  // Shared with the lookup threads, which may outlive this object.
  std::shared_ptr<TShared> Shared_;
};

// Host's IPv4 address into Out: a dotted address at once; a host name
// through Lookup, waited for at most TimeoutMs of Clock. While it waits in
// the GUI thread the event loop runs (timers, clicks, hand-overs), so the
// caller must hold no lock the GUI thread may want. False when the text
// cannot be a host name, the lookup fails or the time runs out.
bool ResolveHost(IHostLookup& Lookup, IClock& Clock, const std::string& Host, int TimeoutMs,
                 in_addr* Out);
