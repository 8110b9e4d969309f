// zemcost [zem options] FILE [PREFIX]: where zem's bits go in FILE.
#include "platform/output_file.h"
#include "stats/zemcost/zemcost_run.h"

#include <cstdio>

int main(int argc, char** argv) {
    platform::removeOutputsOnInterrupt();
    return zemcost::runZemcost(argc, argv, stdout, stderr);
}
