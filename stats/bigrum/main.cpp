// bigrum FILE: writes the byte-pair counts of FILE as "bigrum.frq".
#include "stats/bigrum/bigrum_run.h"

#include <cstdio>

int main(int argc, char** argv) {
    return bigrum::runBigrum(argc, argv, stderr);
}
