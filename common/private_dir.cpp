/*
 * Makes the directory in the constructor and deletes it in the destructor, with path_ as the sign
 * that there is something to delete.
 */
#include "common/private_dir.h"

#include <stdlib.h>

#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

PrivateDir::PrivateDir(const fs::path& parent, const std::string& prefix) {
    std::error_code ec;
    fs::path base = parent;
    if (base.empty()) {
        base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    base = fs::absolute(base, ec).lexically_normal();
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the X characters in place, hence the writable string.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

PrivateDir::~PrivateDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace velmora
