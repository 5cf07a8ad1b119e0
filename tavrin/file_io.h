// Reading small files whole (drop files and records), and writing all of some bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// Up to `most` bytes from `fd` (until end of file) into `bytes`; false on a read error.
bool ReadUpTo(int fd, std::size_t most, std::string& bytes);

// Up to `most` bytes of the file at `path`; false with `error` ("PATH: reason") when it cannot
// be opened or read.
bool ReadFileUpTo(const std::string& path, std::size_t most, std::string& bytes,
                  std::string& error);

// All of `bytes` to `fd`, however many writes it takes; false (errno set) when one fails or
// writes nothing.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace tavrin
