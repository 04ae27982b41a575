#pragma once

#include <windows.h>
#include <iphlpapi.h>

namespace ce {

// IP Helper's adapter list. Tests put a scripted list of adapters in its
// place, so the pages never depend on the network interfaces of the host.
class NetworkAdapters {
public:
    virtual ~NetworkAdapters() = default;
    // Answers as GetAdaptersInfo does: fills `list` when `size` bytes are
    // enough, else ERROR_BUFFER_OVERFLOW with the size needed.
    virtual DWORD GetAdaptersInfo(IP_ADAPTER_INFO* list, ULONG* size) = 0;
};

void UseNetworkAdapters(NetworkAdapters* adapters);  // null: IP Helper
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* list, ULONG* size);

}  // namespace ce
