// colrank MATRIXFILE: writes the column ranking of a count-matrix file as
// "colrank.ord" and the matrix in rank order as "colrank.frq".
#include "stats/colrank/colrank_run.h"

#include "platform/output_file.h"

#include <cstdio>

int main(int argc, char** argv) {
    platform::removeOutputsOnInterrupt();
    return colrank::runColrank(argc, argv, stdout, stderr);
}
