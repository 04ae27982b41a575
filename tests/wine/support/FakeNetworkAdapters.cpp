/*
 * Answers adapter-list requests from a queue of forced results first, then from the adapter list.
 * Each call is recorded with the buffer and the size the caller passed in.
 */
#include "support/FakeNetworkAdapters.h"

#include <cstdio>
#include <cstring>

namespace testing_support {

DWORD FakeNetworkAdapters::GetAdaptersInfo(IP_ADAPTER_INFO* list, ULONG* size)
{
    const ULONG given = *size;
    DWORD result = ERROR_SUCCESS;
    if (!results.empty()) {
        result = results.front();
        results.pop_front();
    } else if (adapters.empty()) {
        result = ERROR_NO_DATA;
    } else if (list == nullptr || given < SizeNeeded()) {
        *size = SizeNeeded();
        result = ERROR_BUFFER_OVERFLOW;
    } else {
        std::memset(list, 0, SizeNeeded());
        for (size_t i = 0; i < adapters.size(); ++i) {
            IP_ADAPTER_INFO& record = list[i];
            // The records sit side by side in the caller's buffer as an array, so each Next points
            // at the following element and the last one ends the chain; indexes and names count
            // from 1.
            record.Next = i + 1 < adapters.size() ? &list[i + 1] : nullptr;
            record.Index = static_cast<DWORD>(i + 1);
            std::snprintf(record.AdapterName, sizeof(record.AdapterName), "adapter%zu", i + 1);
            record.AddressLength = adapters[i].addressLength;
            std::memcpy(record.Address, adapters[i].address.data(), MAX_ADAPTER_ADDRESS_LENGTH);
            record.Type = MIB_IF_TYPE_ETHERNET;
        }
    }
    calls.push_back({list, given, result});
    return result;
}

}  // namespace testing_support
