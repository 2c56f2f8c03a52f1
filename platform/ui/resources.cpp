/*
 * Holds two process-wide tables keyed by resource number, each in a function-local static, so it
 * exists on first use whatever the order of static initialisation.
 */
#include "platform/ui/resources.h"

#include <map>

namespace platform::ui {
namespace {

std::map<int, const char* const*>& Icons() {
    static std::map<int, const char* const*> icons;
    return icons;
}

std::map<int, std::string>& Strings() {
    static std::map<int, std::string> strings;
    return strings;
}

}  // namespace

void RegisterIcon(int resourceId, const char* const* xpm) {
    // Registering a number again replaces its earlier entry.
    Icons()[resourceId] = xpm;
}

void RegisterString(int resourceId, const char* text) {
    // A null text is stored as an empty string, so lookups cannot tell it from an unregistered
    // number.
    Strings()[resourceId] = text != nullptr ? text : "";
}

std::string LoadResourceString(int resourceId) {
    const auto it = Strings().find(resourceId);
    return it != Strings().end() ? it->second : std::string();
}

Icon LoadIconResource(int resourceId) {
    // An unregistered number gives an Icon with null data, which tests false.
    return Icon{IconResourceData(resourceId)};
}

const char* const* IconResourceData(int resourceId) {
    const auto it = Icons().find(resourceId);
    return it != Icons().end() ? it->second : nullptr;
}

}  // namespace platform::ui
