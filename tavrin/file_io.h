// Reading small files whole: drop files and records.
#pragma once

#include <cstddef>
#include <string>

namespace tavrin {

// Up to `most` bytes from `fd` (until end of file) into `bytes`; false on a read error.
bool ReadUpTo(int fd, std::size_t most, std::string& bytes);

// Up to `most` bytes of the file at `path`; false with `error` ("PATH: reason") when it cannot
// be opened or read.
bool ReadFileUpTo(const std::string& path, std::size_t most, std::string& bytes,
                  std::string& error);

}  // namespace tavrin
