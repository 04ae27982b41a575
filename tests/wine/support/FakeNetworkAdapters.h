#pragma once

#include <windows.h>

#include <array>
#include <deque>
#include <vector>

#include "ce/Network.h"

namespace testing_support {

// A scripted adapter list that answers as IP Helper does: ERROR_NO_DATA
// with no adapters, ERROR_BUFFER_OVERFLOW and the size needed when the
// buffer is missing or short, else the records linked in the caller's
// buffer. By default there are no adapters.
class FakeNetworkAdapters final : public ce::NetworkAdapters {
public:
    struct Adapter {
        std::array<BYTE, MAX_ADAPTER_ADDRESS_LENGTH> address{};
        UINT addressLength = 6;
    };
    struct Call {
        IP_ADAPTER_INFO* list;
        ULONG size;
        DWORD result;
    };

    DWORD GetAdaptersInfo(IP_ADAPTER_INFO* list, ULONG* size) override;
    ULONG SizeNeeded() const { return static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO)); }

    std::vector<Adapter> adapters;
    // Answers given at once, in order, before the list is consulted; the
    // caller's buffer and size are left alone.
    std::deque<DWORD> results;
    std::vector<Call> calls;
};

}  // namespace testing_support
