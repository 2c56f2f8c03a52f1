// One print server as a front end works on it: what the host list hands to the
// configuration dialog (the name and the address text as typed), and what the dialog's
// actions share while it is open (the socket address, the one control record buffer,
// which ports the server has, the last queue text shown per port). Each buffer is
// storage of its own; texts are zero-terminated within their buffers.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string_view>

#include "device/code_tables.h"
#include "device/control_record.h"
#include "device/port_number.h"
#include "device/time_limit.h"

namespace device {

struct Session {
    static constexpr std::size_t kNameBuffer = 128;
    static constexpr std::size_t kAddressBuffer = 20;
    static constexpr std::size_t kPortStatusBuffer = 200;

    /// The server's host name: at most 126 characters.
    char serverName[kNameBuffer] = {};
    /// The server's dotted address text: at most 18 characters as the dialogs read it.
    char serverAddress[kAddressBuffer] = {};
    /// The server's IPv4 address (family and address); each connection sets its own port
    /// on a copy.
    sockaddr_in socketAddress{};
    /// The one control record: every exchange sends from it and receives into it.
    ControlRecord record{};
    /// The last queue state text shown for each port (LPT1, LPT2, COM1, COM2).
    char portStatus[kPortCount][kPortStatusBuffer] = {};
    /// The last reading identified the server.
    bool serverFound = false;
    /// Which ports the server has, from its model code (LPT1 always).
    PortPresence ports;
    /// How long each network call may wait, and all of them together.
    TimeLimit timeLimit;

    /// A session for `name` at `address` (each cut to its buffer).
    static Session For(std::string_view name, std::string_view address);
    /// A session for `name` at a socket address already converted (family and address;
    /// each connection sets its own port), its address text in dotted form, every network
    /// call bounded by `limit`; a budget per server in it starts now (or runs on, when it
    /// was started already for this server's name lookup), and every exchange of the
    /// session shares it.
    static Session At(std::string_view name, const sockaddr_in& address, TimeLimit limit);

    /// Converts the address text with inet_addr into the socket address (family
    /// AF_INET, port CONTROL_PORT). False when inet_addr refuses it; the refused value
    /// (all ones) is stored all the same.
    bool StoreAddress();

    /// Empties the control record and every port's stored text.
    void ClearExchanges();

    /// Takes a port's (1 LPT1 ... 4 COM2) queue state reply text: true when it differs
    /// from the stored one, which it then replaces (at most 198 characters). False for an
    /// unchanged reply and for a port number out of range.
    bool TakePortStatus(int portNumber, const char* replyText);
    /// Forgets a port's stored text, so that its next reply counts as changed.
    void ForgetPortStatus(int portNumber);
};

}  // namespace device
