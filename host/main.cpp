/*
 * Hands the process's arguments to runHost and returns its exit code.
 */
#include "hostmain.h"

int main(int argc, char** argv) {
    return kiv::runHost(argc, argv);
}
