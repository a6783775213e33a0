/*
 * Creates a uniquely named temporary folder, throwing on failure, and deletes the whole tree on
 * destruction, dropping any error.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarn::testutil {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarn-test-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X's, so it needs this writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace tarn::testutil
