// tavrin: the sysop's tool beside the doors.
#include "tavrin/command.h"

int main(int argc, char** argv) {
  return tavrin::Main(argc, argv);
}
