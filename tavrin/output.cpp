#include "tavrin/output.h"

#include <unistd.h>

#include "tavrin/file_io.h"

namespace tavrin {

bool PrintOut(std::string_view text) {
  return WriteAll(STDOUT_FILENO, text);
}

}  // namespace tavrin
