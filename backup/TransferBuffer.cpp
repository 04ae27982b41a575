/*
 * Defines the single program-wide transfer buffer in static storage, zero-filled.
 */
#include "backup/TransferBuffer.h"

std::uint8_t theTransferBuffer[TRANSFER_BUFFER_SIZE];
