// frqview FILE.frq [OUT.png]: draws a count-matrix file as a PNG heat map.
#include "stats/frqview/frqview_run.h"

#include "platform/output_file.h"

#include <cstdio>

int main(int argc, char** argv) {
    platform::removeOutputsOnInterrupt();
    return frqview::runFrqview(argc, argv, stdout, stderr);
}
