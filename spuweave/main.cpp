/*
 * Passes the command line to RunSpuweave and returns its exit code.
 */
#include "spuweave/spuweave_app.h"

int main(int argc, char** argv) { return velmora::RunSpuweave(argc, argv); }
