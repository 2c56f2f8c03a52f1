/*
 * Builds control requests and judges replies, both in the 140-byte ControlRecord. ReplyOver lays
 * the received bytes over a copy of the request, as a blocking receive into the request's record
 * would.
 */
#include "device/control_record.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace device {

void BuildRequest(ControlRecord& record, std::uint8_t command, std::uint32_t param1,
                  std::uint32_t param2) {
    std::memset(&record, 0, sizeof record);
    record.bCommand = command;
    record.bStatus = REQUEST_STATUS;
    record.wMark = htons(CONTROL_MARK);
    // Address commands take param1 already in network order, so only the other commands go through
    // htonl. For example, param1 5 for CMD_SET_BAUD_RATE is stored as bytes 00 00 00 05.
    switch (command) {
        case CMD_SET_SUBNET_MASK:
            record.dwMaskParam = param1;
            break;
        case CMD_SET_GATEWAY:
            record.dwGatewayParam = param1;
            break;
        case CMD_SET_IP_ADDRESS:
            record.dwParam1 = param1;
            break;
        default:
            record.dwParam1 = htonl(param1);
            record.dwParam2 = htonl(param2);
            break;
    }
}

bool CommandSucceeded(int exchangeResult, const ControlRecord& reply) {
    return exchangeResult == 0 && reply.bStatus == 0;
}

ControlRecord ReplyOver(const ControlRecord& request, std::span<const char> reply) {
    ControlRecord record = request;
    // An empty reply may have no buffer at all, which memcpy must not be given.
    if (!reply.empty()) std::memcpy(&record, reply.data(), std::min(reply.size(), sizeof record));
    return record;
}

}  // namespace device
