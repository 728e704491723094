#pragma once
// A host name's IPv4 address, looked up without holding up the GUI thread:
// the lookup answers from elsewhere, and the one who asks runs the GUI
// event loop while it waits, for a bounded time.
#include <netinet/in.h>

#include <functional>
#include <string>

#include "platform/Clock.h"

class IHostLookup {
 public:
  // Called at most once, from any thread, possibly after the asker has
  // stopped waiting; a lookup that never ends never calls it.
  using TAnswer = std::function<void(bool Ok, in_addr Addr)>;
  virtual ~IHostLookup() = default;
  virtual void Start(const std::string& Host, TAnswer Answer) = 0;
};

// The system's resolver, one short-lived thread per lookup: a lookup the
// asker gave up on ends by itself, and no exit waits for it.
class TSystemHostLookup final : public IHostLookup {
 public:
  void Start(const std::string& Host, TAnswer Answer) override;
  static TSystemHostLookup& Instance();
};

// Host's IPv4 address into Out: a dotted address at once; a host name
// through Lookup, waited for at most TimeoutMs of Clock. While it waits in
// the GUI thread the event loop runs (timers, clicks, hand-overs), so the
// caller must hold no lock the GUI thread may want. False when the text
// cannot be a host name, the lookup fails or the time runs out.
bool ResolveHost(IHostLookup& Lookup, IClock& Clock, const std::string& Host, int TimeoutMs,
                 in_addr* Out);
