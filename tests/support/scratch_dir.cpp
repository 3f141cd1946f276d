/*
 * Makes, fills and deletes a test's directory. The constructor either leaves path_ naming a new
 * directory or throws, so the other members need no check for an empty path.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <stdexcept>

#include "tests/support/test_files.h"

namespace velmora::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory " + pattern);
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // A test may have left read-only folders behind; removal must still work.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // A folder is visited before the iterator descends into it, so rights added here let the
        // walk go on inside. Symlinks are left out because permissions would follow them and
        // change a target that may lie elsewhere.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The walk yields only what lies below path_, so the root gets its rights separately.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string ScratchDir::Write(std::string_view name, std::string_view bytes) const {
    std::string p = File(name);
    WriteText(p, bytes);
    return p;
}

}  // namespace velmora::test
