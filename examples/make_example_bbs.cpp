// make_example_bbs DIR: write the example BBS files (example_bbs.h) under DIR.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "examples/example_bbs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_example_bbs DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  for (const example_bbs::File& file : example_bbs::Files()) {
    const std::filesystem::path path = dir / file.path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    if (!out.flush()) {
      std::cerr << "make_example_bbs: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
