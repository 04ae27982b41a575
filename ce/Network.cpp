/*
 * Forwards adapter queries to a replaceable NetworkAdapters, which is IP Helper by default; null
 * restores it.
 */
#include "ce/Network.h"

namespace ce {

namespace {

class IpHelper final : public NetworkAdapters {
public:
    // The qualified name calls the system function, not this member.
    DWORD GetAdaptersInfo(IP_ADAPTER_INFO* list, ULONG* size) override { return ::GetAdaptersInfo(list, size); }
};

IpHelper ipHelper;
NetworkAdapters* current = &ipHelper;

}  // namespace

void UseNetworkAdapters(NetworkAdapters* adapters) { current = adapters ? adapters : &ipHelper; }
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* list, ULONG* size) { return current->GetAdaptersInfo(list, size); }

}  // namespace ce
