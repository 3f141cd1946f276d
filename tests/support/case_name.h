// A parameterised test's name from its case's title.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace velmora::test {

// Every character but a letter or a digit becomes '_', as test names allow.
inline std::string CaseName(std::string_view title) {
    std::string n(title);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

}  // namespace velmora::test
