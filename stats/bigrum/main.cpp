// bigrum FILE: writes the byte-pair counts of FILE as "bigrum.frq".
#include "stats/bigrum/bigrum_run.h"

#include "platform/output_file.h"

#include <cstdio>

int main(int argc, char** argv) {
    platform::removeOutputsOnInterrupt();
    return bigrum::runBigrum(argc, argv, stdout, stderr);
}
