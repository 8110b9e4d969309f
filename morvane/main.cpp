// morvane: compresses or decompresses one file with a carry range coder and an
// order-0 model. All the work is in the morvane library; see morvane_program.h.
#include "morvane/morvane_program.h"
#include "platform/output_file.h"

int main(int argc, char** argv) {
    platform::removeOutputsOnInterrupt();
    return morvane::runMorvane(argc, argv);
}
