#pragma once

// What a folder holds, file by file, to show that an operation left it exactly
// as it was (or made it exactly what it should be).

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace testkit {

// Every regular file below `root` (links not followed) by its "/"-separated
// relative path, with its SHA-256 as `sha256sum` prints it. Files for which
// `skip` (given the relative path) is true are left out.
using TreeListing = std::map<std::string, std::string>;
TreeListing sha256_listing(const std::filesystem::path& root, const std::function<bool(const std::string&)>& skip = {});

}  // namespace testkit
