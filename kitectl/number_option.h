// Number options (--timeout, --watch, --wait-limit, --warn-jobs, ...): one reading for
// all of them. A value is a plain decimal number ("5", "0.5", "2e1"; whole numbers with
// digits only) inside the option's range; "nan", "inf", hexadecimal ("0x1p-3"), a number
// too large for a double ("1e999"), anything with more after the number, and anything
// out of range are refused with a message that names the option and what it takes. The
// check runs while the command line is read, so a bad value never reaches a connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class Validator;
}

namespace kitectl {

struct NumberRule {
    double min = 0;
    double max = 0;
    bool whole = false;     ///< integers only
    const char* unit = "";  ///< "seconds", "jobs"
};

/// The number `text` gives under `rule`, or nothing.
std::optional<double> ReadNumber(std::string_view text, const NumberRule& rule);

/// What the option takes: "a number of seconds from 0.01 to 3600", "a whole number of
/// jobs from 0 to 1000000".
std::string NumberExpected(const NumberRule& rule);

/// The check to give a number option (`->check(NumberCheck(rule))`): an error reads
/// "--timeout: a number of seconds from 0.01 to 3600, not 'abc'".
CLI::Validator NumberCheck(const NumberRule& rule);

}  // namespace kitectl
