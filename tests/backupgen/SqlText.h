// Values written into the fixtures' own SQL: a text as a quoted literal.
#pragma once

#include <string>

namespace backupgen {

// 'text' with every quote doubled.
inline std::string SqlText(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

}  // namespace backupgen
