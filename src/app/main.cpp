// The desktop program.
#include "app/application.h"

int main(int argc, char** argv) {
  return velmora::RunVelmora(argc, argv);
}
