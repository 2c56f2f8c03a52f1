// The validator as this program carries it, with the program's own octet buffer.
#include "common/dotted_address.h"

#ifndef CORVANE_OCTET_BUFFER
#error "CORVANE_OCTET_BUFFER must name the program's octet buffer size"
#endif

int CheckDottedAddress(const char* text) {
    return dotted_address::Check<CORVANE_OCTET_BUFFER>(text);
}
