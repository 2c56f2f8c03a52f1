// What an identity reply tells: the serial number, and from its model code (the serial's
// second and third characters) which ports the server has.
#pragma once

#include <array>
#include <string>

#include "device/code_tables.h"
#include "device/control_record.h"

namespace device {

struct Identity {
    /// The reply's eight serial bytes as they came (no terminator among them).
    std::array<char, 8> serial{};
    /// The ports of the model; LPT1 is always present.
    PortPresence ports;

    /// The serial bytes as text, up to the first zero byte.
    [[nodiscard]] std::string SerialText() const;
    /// The model code: the serial's second and third characters, as they came.
    [[nodiscard]] std::string ModelCode() const;
};

Identity ReadIdentity(const ControlRecord& reply);

}  // namespace device
